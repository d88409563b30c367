// Speed of the support library on a large document: about 1 MB of JSON holding an object of
// 50,000 members and an array of 50,000 elements whose types change at every element (so one
// group per element). Parsing, printing and comparing it must each take well under a second.
#include <benchmark/benchmark.h>
#include <vesper/json.h>
#include <vesper/value.h>

#include <string>

namespace
{
    constexpr int itemsPerHalf = 50000;

    const std::string& largeDocument()
    {
        static const std::string text = []
        {
            std::string s = "{\"members\": {";

            for (int i = 0; i < itemsPerHalf; ++i)
                s += (i == 0 ? "\"m" : ", \"m") + std::to_string (i) + "\": " + std::to_string (i * 7);

            s += "}, \"elements\": [";

            for (int i = 0; i < itemsPerHalf; ++i)
            {
                if (i != 0)
                    s += ", ";

                switch (i % 4)
                {
                    case 0:   s += std::to_string (i); break;
                    case 1:   s += "\"s" + std::to_string (i) + "\""; break;
                    case 2:   s += std::to_string (i) + ".5"; break;
                    default:  s += i % 8 == 3 ? "true" : "null"; break;
                }
            }

            return s + "]}";
        }();

        return text;
    }

    void parseLargeJSON (benchmark::State& state)
    {
        auto& text = largeDocument();

        for (auto _ : state)
            benchmark::DoNotOptimize (vesper::json::parse (text));

        state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));
        state.counters["bytes"] = static_cast<double> (text.size());
    }

    void printLargeJSON (benchmark::State& state)
    {
        auto v = vesper::json::parse (largeDocument());

        for (auto _ : state)
            benchmark::DoNotOptimize (vesper::json::toString (v));
    }

    void compareLargeValues (benchmark::State& state)
    {
        // Separately parsed, so the two hold their strings under their own dictionaries.
        auto a = vesper::json::parse (largeDocument());
        auto b = vesper::json::parse (largeDocument());

        for (auto _ : state)
            benchmark::DoNotOptimize (a == b);
    }

    void binaryRoundTripOfLargeValue (benchmark::State& state)
    {
        auto v = vesper::json::parse (largeDocument());

        for (auto _ : state)
        {
            auto data = v.serialise().data;
            benchmark::DoNotOptimize (vesper::value::Value::deserialise (data.data(), data.size()));
        }
    }
}

BENCHMARK (parseLargeJSON)->Unit (benchmark::kMillisecond);
BENCHMARK (printLargeJSON)->Unit (benchmark::kMillisecond);
BENCHMARK (compareLargeValues)->Unit (benchmark::kMillisecond);
BENCHMARK (binaryRoundTripOfLargeValue)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
