// Parses arbitrary text as JSON; whatever is accepted must print, both ways, to text that parses
// back to an equal value, and go through the binary form and print the same.
#include "FuzzCheck.h"

#include <vesper/json.h>

namespace value = vesper::value;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string_view input (reinterpret_cast<const char*> (data), size);
    value::Value v;

    try
    {
        v = vesper::json::parse (input);
    }
    catch (const vesper::json::ParseError&)
    {
        return 0;
    }

    auto compact = vesper::json::toString (v);
    auto multiLine = vesper::json::toString (v, true);

    auto reparsed = vesper::json::parse (compact);
    FUZZ_CHECK (vesper::json::toString (reparsed) == compact);
    FUZZ_CHECK (vesper::json::parse (multiLine) == reparsed);

    auto bytes = v.serialise().data;
    auto copy = value::Value::deserialise (bytes.data(), bytes.size());
    FUZZ_CHECK (copy == v);
    FUZZ_CHECK (vesper::json::toString (copy) == compact);
    FUZZ_CHECK (vesper::json::toString (copy, true) == multiLine);
    return 0;
}
