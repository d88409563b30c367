#!/usr/bin/env python3
"""Peak and RMS of WAV files, and how far each differs from the first (the dry input).

Reads any format ffmpeg reads, as 32-bit float stereo. Usage: levels.py input.wav out.wav...
"""
import array
import math
import subprocess
import sys


def read(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def db(x):
    return "-inf" if x <= 0 else "%.1f" % (20 * math.log10(x))


def levels(samples):
    if not samples:
        return 0.0, 0.0
    peak = max(abs(s) for s in samples)
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    return peak, rms


def main():
    reference = read(sys.argv[1])
    ref_frames = len(reference) // 2
    peak, rms = levels(reference)
    print("%-28s frames=%-7d peak=%s dBFS rms=%s dBFS" % ("input", ref_frames, db(peak), db(rms)))

    for path in sys.argv[2:]:
        out = read(path)
        frames = len(out) // 2
        peak, rms = levels(out)
        body = out[: len(reference)]
        diff = [a - b for a, b in zip(body, reference)]
        _, diff_rms = levels(diff)
        _, tail_rms = levels(out[len(reference):])
        finite = all(math.isfinite(s) for s in out)
        name = path.rsplit("/", 1)[-1]
        print("%-28s frames=%-7d peak=%s rms=%s diff-from-input rms=%s tail rms=%s finite=%s silent=%s"
              % (name, frames, db(peak), db(rms), db(diff_rms), db(tail_rms), finite, peak == 0))


if __name__ == "__main__":
    main()
