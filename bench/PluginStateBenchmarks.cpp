// Reading the plug-in's state chunk: one like those a host saves, and chunks of many megabytes
// built to cost a reader as much as they can (a million nodes, a node claiming a million
// properties, parameters of a type and a property name each of their own, one huge stored
// value). The host waits on this read inside its restore call, so each must run at well
// over a megabyte a second, at every size: the time per byte must not grow with the size.
//
// Argument: the chunk's size in megabytes. Target: at least 10 MB/s for every case, and
// the same speed at 16 MB as at 1 MB.
#include <benchmark/benchmark.h>

#include "plugin/PluginState.h"

#include <cstdint>
#include <string>

namespace
{
    namespace plugin = vesper::plugin;

    /// Writes the framework's binary value-tree format byte by byte, so that a chunk holds
    /// exactly what a hostile writer would put there.
    struct RawChunk
    {
        std::string bytes;

        void compressedInt (int n)
        {
            auto magnitude = static_cast<uint32_t> (n);
            std::string digits;

            for (; magnitude != 0; magnitude >>= 8)
                digits += static_cast<char> (magnitude & 0xff);

            bytes += static_cast<char> (digits.size());
            bytes += digits;
        }

        void text (const std::string& t)            { bytes += t; bytes += '\0'; }
        void intVar (int32_t v)                     { compressedInt (5); bytes += '\1'; bytes.append (reinterpret_cast<const char*> (&v), 4); }
        void textVar (const std::string& t)         { compressedInt (static_cast<int> (t.size()) + 2); bytes += '\5'; text (t); }
        void binaryVar (const std::string& data)    { compressedInt (static_cast<int> (data.size()) + 1); bytes += '\x08'; bytes += data; }

        void node (const std::string& type, int numProperties)
        {
            text (type);
            compressedInt (numProperties);
        }
    };

    size_t megabytes (const benchmark::State& state)    { return static_cast<size_t> (state.range (0)) << 20; }

    void readChunk (benchmark::State& state, const std::string& chunk, bool expectValid)
    {
        if (plugin::readStateTree (chunk.data(), chunk.size()).isValid() != expectValid)
        {
            state.SkipWithError ("the chunk did not read as expected");
            return;
        }

        for (auto _ : state)
            benchmark::DoNotOptimize (plugin::readRestoredState (plugin::readStateTree (chunk.data(), chunk.size())));

        state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (chunk.size()));
    }

    void typicalChunk (benchmark::State& state)
    {
        plugin::PluginState saved;

        for (auto* id : { "program", "mix", "inputLevel", "outputLevel", "bypass", "vintageMode" })
            saved.parameters.push_back ({ id, 0.5 });

        saved.storedValues.push_back ({ "uiScale", vesper::value::Value ("1.5") });
        saved.storedValues.push_back ({ "purpleKnobsEnabled", vesper::value::Value ("false") });
        auto chunk = plugin::writeStateChunk (saved);
        readChunk (state, std::string (static_cast<const char*> (chunk.getData()), chunk.getSize()), true);
    }

    void millionsOfUnknownNodes (benchmark::State& state)
    {
        RawChunk c;
        c.node ("Vesper", 0);
        c.compressedInt (1);
        c.node ("PARAMS", 0);
        const auto count = static_cast<int> (megabytes (state) / 4);
        c.compressedInt (count);

        for (int i = 0; i < count; ++i)
        {
            c.node ("x", 0);
            c.compressedInt (0);
        }

        readChunk (state, c.bytes, true);
    }

    void aMillionPropertiesClaimed (benchmark::State& state)
    {
        RawChunk c;
        const auto count = static_cast<int> (megabytes (state) / 8);
        c.node ("Vesper", count);

        for (int i = 0; i < count; ++i)
        {
            c.text ("p" + std::to_string (i % 100000));
            c.intVar (i);
        }

        c.compressedInt (0);
        readChunk (state, c.bytes, false);
    }

    void parametersWithNamesOfTheirOwn (benchmark::State& state)
    {
        RawChunk c;
        c.node ("Vesper", 0);
        c.compressedInt (1);
        c.node ("PARAMS", 0);
        const auto count = static_cast<int> (megabytes (state) / 48);
        c.compressedInt (count);

        for (int i = 0; i < count; ++i)
        {
            c.node ("T" + std::to_string (i), 2);
            c.text ("ID");
            c.textVar ("p" + std::to_string (i));
            c.text ("N" + std::to_string (i));
            c.intVar (i);
            c.compressedInt (0);
        }

        readChunk (state, c.bytes, true);
    }

    void oneHugeStoredValue (benchmark::State& state)
    {
        auto serialised = vesper::value::Value (std::string (megabytes (state), 'x')).serialise().data;

        RawChunk c;
        c.node ("Vesper", 0);
        c.compressedInt (1);
        c.node ("STATE", 0);
        c.compressedInt (1);
        c.node ("VALUE", 2);
        c.text ("key");
        c.textVar ("big");
        c.text ("value");
        c.binaryVar (std::string (serialised.begin(), serialised.end()));
        c.compressedInt (0);
        readChunk (state, c.bytes, true);
    }
}

BENCHMARK (typicalChunk)->Unit (benchmark::kMicrosecond);
BENCHMARK (millionsOfUnknownNodes)->Arg (1)->Arg (4)->Arg (16)->Unit (benchmark::kMillisecond);
BENCHMARK (aMillionPropertiesClaimed)->Arg (1)->Arg (4)->Arg (16)->Unit (benchmark::kMillisecond);
BENCHMARK (parametersWithNamesOfTheirOwn)->Arg (1)->Arg (4)->Arg (16)->Unit (benchmark::kMillisecond);
BENCHMARK (oneHugeStoredValue)->Arg (1)->Arg (4)->Arg (16)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
