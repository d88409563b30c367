// The tail list that the processor's endpoint description carries for the program parameter
// against the programs themselves: every program is played with full-scale input until its
// output is steady, then with silence, and its tail (until the output stays below 3e-5) must
// fit the list, without the list claiming much more than the program rings.

#include <gtest/gtest.h>
#include "dsp/Tarnwell2.h"
#include <vesper/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using performer::Tarnwell2;

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr double burstSeconds = 5.0;     // long enough for the longest reverbs to fill up
    constexpr float silenceThreshold = 3.0e-5f;
    constexpr double allowedExcess = 1.0;    // how much longer than measured the list may say

    /// The kinds of full-scale input; which rings longest depends on the program.
    enum class Excitation { whiteNoise, lowNoise, square50Hz, square200Hz };
    constexpr std::array excitations { Excitation::whiteNoise, Excitation::lowNoise, Excitation::square50Hz, Excitation::square200Hz };

    const char* describe (Excitation e)
    {
        switch (e)
        {
            case Excitation::whiteNoise:   return "white noise";
            case Excitation::lowNoise:     return "low-pass noise";
            case Excitation::square50Hz:   return "50 Hz square";
            case Excitation::square200Hz:  return "200 Hz square";
        }

        return "?";
    }

    std::vector<double> readTailList()
    {
        auto details = vesper::json::parse (Tarnwell2::getEndpointDescription());
        std::vector<double> tails;

        for (auto seconds : details["inputs"][1]["annotation"]["tailSeconds"])
            tails.push_back (seconds.get<double>());

        return tails;
    }

    /// Plays the excitation for the burst, then silence for up to the given time, and returns
    /// the seconds from the burst's end until the output stays below the threshold.
    double measureTail (int32_t program, Excitation excitation, double silenceSeconds)
    {
        auto unit = std::make_unique<Tarnwell2>();
        unit->initialise (1, sampleRate);

        const float one = 1.0f;
        unit->setInputValue (Tarnwell2::programHandle, &program, 0);
        unit->setInputValue (Tarnwell2::mixHandle, &one, 0);
        unit->setInputValue (Tarnwell2::inputLevelHandle, &one, 0);
        unit->setInputValue (Tarnwell2::outputLevelHandle, &one, 0);

        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto lowPass = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * 150.0 / sampleRate));
        std::array<float, 2> low {};

        auto input = [&] (uint64_t frame, size_t channel) -> float
        {
            auto square = [frame] (double frequency) { return std::sin (2.0 * M_PI * frequency * static_cast<double> (frame) / sampleRate) >= 0 ? 1.0f : -1.0f; };

            switch (excitation)
            {
                case Excitation::whiteNoise:   return noise (random);
                case Excitation::lowNoise:     low[channel] += lowPass * (noise (random) - low[channel]);
                                               return std::clamp (low[channel] * 30.0f, -1.0f, 1.0f);
                case Excitation::square50Hz:   return square (50.0);
                case Excitation::square200Hz:  return square (200.0);
            }

            return 0.0f;
        };

        const auto burstFrames = static_cast<uint64_t> (burstSeconds * sampleRate);
        const auto totalFrames = burstFrames + static_cast<uint64_t> (silenceSeconds * sampleRate);
        float in[Tarnwell2::maxFramesPerBlock][2], out[Tarnwell2::maxFramesPerBlock][2];
        int64_t lastAudible = -1;

        for (uint64_t start = 0; start < totalFrames; start += Tarnwell2::maxFramesPerBlock)
        {
            const auto n = static_cast<uint32_t> (std::min<uint64_t> (Tarnwell2::maxFramesPerBlock, totalFrames - start));

            for (uint32_t i = 0; i < n; ++i)
                for (size_t channel = 0; channel < 2; ++channel)
                    in[i][channel] = start + i < burstFrames ? input (start + i, channel) : 0.0f;

            unit->setBlockSize (n);
            unit->setInputFrames (Tarnwell2::audioInHandle, in, n);
            unit->advance();
            unit->copyOutputFrames (Tarnwell2::audioOutHandle, out, n);

            for (uint32_t i = 0; i < n; ++i)
                if (std::abs (out[i][0]) >= silenceThreshold || std::abs (out[i][1]) >= silenceThreshold)
                    lastAudible = static_cast<int64_t> (start + i);
        }

        return std::max (0.0, static_cast<double> (lastAudible + 1 - static_cast<int64_t> (burstFrames)) / sampleRate);
    }
}

TEST (ProgramTails, OneEntryPerProgramAndOnlyTheRegeneratingDelaysRingOn)
{
    const auto tails = readTailList();
    ASSERT_EQ (tails.size(), 100u);

    for (size_t program = 0; program < tails.size(); ++program)
        EXPECT_EQ (tails[program] < 0, program >= 97) << "program " << program << ": " << tails[program];

    EXPECT_EQ (tails[0], 0.0) << "Defeat has no effect output";
}

TEST (ProgramTails, EveryProgramsTailFitsItsEntry)
{
    const auto tails = readTailList();
    ASSERT_EQ (tails.size(), 100u);

    // One thread per kind of input: each plays every program.
    std::array<std::array<double, 100>, excitations.size()> measured {};
    std::vector<std::thread> threads;

    for (size_t kind = 0; kind < excitations.size(); ++kind)
    {
        threads.emplace_back ([&, kind]
        {
            for (int32_t program = 0; program < 100; ++program)
                if (tails[static_cast<size_t> (program)] >= 0)
                    measured[kind][static_cast<size_t> (program)] = measureTail (program, excitations[kind],
                                                                                tails[static_cast<size_t> (program)] + 0.5);
        });
    }

    for (auto& t : threads)
        t.join();

    for (size_t program = 0; program < 100; ++program)
    {
        if (tails[program] < 0)
            continue;

        std::ostringstream report;
        double longest = 0;

        for (size_t kind = 0; kind < excitations.size(); ++kind)
        {
            report << describe (excitations[kind]) << " " << measured[kind][program] << " s; ";
            longest = std::max (longest, measured[kind][program]);
        }

        EXPECT_LE (longest, tails[program]) << "program " << program << ": " << report.str() << "entry " << tails[program] << " s";
        EXPECT_LE (tails[program] - longest, allowedExcess) << "program " << program << ": " << report.str() << "entry " << tails[program] << " s";
    }
}
