// Deserialises arbitrary bytes; whatever is accepted must serialise and read back equal, print
// as JSON that parses, and print the same after the trip.
#include "FuzzCheck.h"

#include <vesper/json.h>
#include <vesper/value.h>

namespace value = vesper::value;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    value::Value v;

    try
    {
        v = value::Value::deserialise (data, size);
    }
    catch (const value::Error&)
    {
        return 0;
    }

    auto bytes = v.serialise().data;
    auto copy = value::Value::deserialise (bytes.data(), bytes.size());
    FUZZ_CHECK (copy == v);
    FUZZ_CHECK (copy.getType() == v.getType());
    FUZZ_CHECK (copy.serialise().data == bytes);

    auto text = vesper::json::toString (v);
    FUZZ_CHECK (vesper::json::toString (copy) == text);

    // Printed JSON always parses; a parsed value prints stably from then on.
    auto parsed = vesper::json::parse (text);
    auto multiLine = vesper::json::parse (vesper::json::toString (v, true));
    FUZZ_CHECK (multiLine == parsed);
    FUZZ_CHECK (vesper::json::toString (vesper::json::parse (vesper::json::toString (parsed))) == vesper::json::toString (parsed));
    return 0;
}
