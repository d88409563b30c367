#!/usr/bin/env python3
"""Levels of WAV files and how they differ.

  levels.py input.wav out.wav...      peak and RMS of each file, how far each differs from
                                      the first (the dry input), and the level of what
                                      follows the input's length (the effect's tail)
  levels.py --compare a.wav b.wav     largest sample difference between two files, over the
                                      shorter length, and the level of that difference

Reads any format ffmpeg reads, as 32-bit float stereo.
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


def compare(path_a, path_b):
    a, b = read(path_a), read(path_b)
    n = min(len(a), len(b))
    diff = [x - y for x, y in zip(a[:n], b[:n])]
    peak, rms = levels(diff)
    first = next((i // 2 for i, d in enumerate(diff) if d != 0), None)
    print("%s vs %s: frames %d/%d, identical=%s, max diff=%s dB, diff rms=%s dB, first differing frame=%s"
          % (path_a.rsplit("/", 1)[-1], path_b.rsplit("/", 1)[-1], len(a) // 2, len(b) // 2,
             peak == 0 and len(a) == len(b), db(peak), db(rms), first))


def main():
    if sys.argv[1] == "--compare":
        compare(sys.argv[2], sys.argv[3])
        return

    reference = read(sys.argv[1])
    ref_frames = len(reference) // 2
    head = len(reference) // 10
    peak, rms = levels(reference)
    print("%-28s frames=%-7d peak=%s dBFS rms=%s dBFS" % ("input", ref_frames, db(peak), db(rms)))

    for path in sys.argv[2:]:
        out = read(path)
        frames = len(out) // 2
        peak, rms = levels(out)
        diff = [a - b for a, b in zip(out[: len(reference)], reference)]
        _, diff_rms = levels(diff)
        _, head_diff_rms = levels(diff[:head])
        _, tail_rms = levels(out[len(reference):])
        finite = all(math.isfinite(s) for s in out)
        name = path.rsplit("/", 1)[-1]
        print("%-22s frames=%-7d peak=%s rms=%s | differs from input by rms=%s (first tenth %s) | tail rms=%s | finite=%s silent=%s"
              % (name, frames, db(peak), db(rms), db(diff_rms), db(head_diff_rms), db(tail_rms), finite, peak == 0))


if __name__ == "__main__":
    main()
