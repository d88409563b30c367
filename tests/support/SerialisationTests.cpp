/*
 * Tests the binary form that Value::serialise writes and Value::deserialise reads. sampleValues
 * supplies a shared set of values, from scalars and strings through objects and nested arrays to
 * zero-sized, void-filled and maximally nested ones. The tests round-trip these values, truncate
 * them at every length and corrupt them at random. Fixed byte layouts are pinned for a few small
 * cases, and hand-forged bytes must be refused. Corrupt and forged input that is refused throws
 * value::Error with the message "Invalid serialised value data", and a failed read through
 * InputData must leave its position unchanged.
 */
#include <gtest/gtest.h>
#include <vesper/json.h>
#include <vesper/value.h>

#include <random>

namespace value = vesper::value;

namespace
{
    std::vector<value::Value> sampleValues()
    {
        auto message = value::createObject ("Message", "message", int32_t (0x900000));
        auto frames = value::Value (value::Type::createArray (value::Type::createVector<float> (2), 3));
        // One element of the second float pair is set, so the round trip must keep a non-zero
        // value in the middle of the data.
        frames.getViewReference()[1][0].set (0.5f);

        auto strings = value::Value (value::Type::createArray (value::Type::createString(), 3));
        strings.getViewReference()[0].setString ("one");
        strings.getViewReference()[2].setString ("three");

        // Values that hold no data, or repeat what holds none, are written in a few bytes
        // however many elements they have.
        auto emptyArrays = value::createArray (1000, [] (uint32_t) { return value::createEmptyArray(); });
        auto deepest = value::createEmptyArray();

        // Starting from one empty array and wrapping it maxTypeNestingDepth - 1 times gives
        // exactly the deepest nesting the format takes, the same depth as the deepest JSON text
        // the parser accepts.
        for (uint32_t i = 1; i < value::maxTypeNestingDepth; ++i)
            deepest = value::createArray (1, [&] (uint32_t) { return deepest; });

        // The void members sit on either side of an int32, and the object is repeated 300 times
        // below, so voids inside repeated objects must keep their places.
        auto objectWithVoids = value::createObject ("Sparse", "a", value::Value(), "n", int32_t (5), "b", value::Value());
        auto bools = value::createVector (5, [] (uint32_t i) { return i % 2 == 0; });

        // Several of these hold no data at all: an array of 1000 voids, zero arrays of 1000-float
        // vectors, three empty vectors and 60,000 empty objects. The list ends with a JSON-parsed
        // object that has an empty key and arrays mixing types.
        return
        {
            value::Value(),
            value::createBool (true),
            value::createInt32 (-123456),
            value::createInt64 (1LL << 50),
            value::createFloat32 (0.1f),
            value::createFloat64 (1.5),
            value::createString (""),
            value::createString ("uiScale"),
            message,
            frames,
            strings,
            value::createEmptyArray(),
            value::createObject (""),
            value::Value (value::Type::createArray (value::Type(), 1000)),
            value::Value (value::Type::createArray (value::Type::createVector<float> (1000), 0)),
            value::Value (value::Type::createArray (value::Type::createVector<float> (0), 3)),
            value::Value (value::Type::createVector<double> (0)),
            value::Value (value::Type::createArray (value::Type::createObject ("E"), 60000)),
            emptyArrays,
            deepest,
            value::createArray (300, [&] (uint32_t) { return objectWithVoids; }),
            bools,
            vesper::json::parse (R"({"parameters": [{"name": "mix", "value": 0.3}, {"name": "program", "value": 7}],
                                     "values": {"uiScale": "1.5", "": "empty key", "nested": [[], [1, "mix"], {"a": null}]}})"),
        };
    }

    std::string describe (const value::ValueView& v)
    {
        // Prints a value and its type as JSON, so a failure names both.
        return vesper::json::toString (v) + " of type " + vesper::json::toString (v.getType().toValue());
    }

    TEST (Serialisation, RoundTripsKeepTypeAndContent)
    {
        for (auto& original : sampleValues())
        {
            auto data = original.serialise().data;
            auto copy = value::Value::deserialise (data.data(), data.size());

            EXPECT_TRUE (copy == original) << describe (original) << " came back as " << describe (copy);
            // Type and class name are compared as well as content.
            EXPECT_TRUE (copy.getType() == original.getType()) << describe (original);

            if (original.isObject())
            {
                EXPECT_EQ (copy.getObjectClassName(), original.getObjectClassName());
            }
        }
    }

    TEST (Serialisation, JSONThroughTheBinaryFormPrintsTheSame)
    {
        // The texts cover the deepest accepted nesting, an array of 5,001 nulls, signed zero, a
        // subnormal, an overflowing number, an empty key and arrays mixing member types. Their
        // printed text, compact and multi-line, must not change after the binary round trip.
        std::string deepest (value::maxTypeNestingDepth, '[');
        deepest += std::string (value::maxTypeNestingDepth, ']');

        std::string nulls = "[null";

        for (int i = 0; i < 5000; ++i)
            nulls += ", null";

        nulls += "]";

        for (std::string text : { std::string ("[1, \"two\", 3.5, true, null, [], {}, [[]], {\"a\": {}}]"),
                                  std::string (R"({"uiScale": "1.5", "": "", "k\u00e9y": ["\ud83d\ude00", -0.0, 1e-320, 1e400]})"),
                                  std::string (R"([{"a": 1}, {"a": 2}, {"a": "x"}, {"b": 1}, [1, 2], [1, "2"]])"),
                                  deepest, nulls })
        {
            auto parsed = vesper::json::parse (text);
            auto data = parsed.serialise().data;
            auto copy = value::Value::deserialise (data.data(), data.size());

            EXPECT_EQ (vesper::json::toString (copy), vesper::json::toString (parsed)) << text;
            EXPECT_EQ (vesper::json::toString (copy, true), vesper::json::toString (parsed, true)) << text;
        }
    }

    TEST (Serialisation, KnownBytesOfASmallValue)
    {
        // Pins the exact bytes, so any change to the layout shows up here. The type description
        // comes first, then the data size and the data, with the int32 stored low byte first and
        // the string held as a handle into the trailing dictionary.
        auto data = value::createObject ("M", "m", int32_t (0x900000), "s", "ab").serialise().data;

        const std::vector<uint8_t> expected
        {
            10, 1, 'M', 2,          // object "M" with 2 members
            1, 'm', 2,              // "m": int32
            1, 's', 6,              // "s": string
            8,                      // 8 data bytes
            0x00, 0x00, 0x90, 0x00, // 0x900000
            0x01, 0x00, 0x00, 0x00, // handle of "ab"
            3, 'a', 'b', 0          // dictionary
        };

        EXPECT_EQ (data, expected);
    }

    TEST (Serialisation, StreamsAndInputPositions)
    {
        // Two values back to back: each read advances past exactly its own bytes.
        struct Stream
        {
            std::vector<uint8_t> bytes;
            // serialise (stream) writes through this write method, and the bytes simply accumulate
            // in order.
            void write (const void* d, size_t n)   { bytes.insert (bytes.end(), static_cast<const uint8_t*> (d), static_cast<const uint8_t*> (d) + n); }
        } stream;

        value::createString ("first").serialise (stream);
        value::createInt32 (2).serialise (stream);

        value::InputData input { stream.bytes.data(), stream.bytes.data() + stream.bytes.size() };
        // The InputData overload moves input.start past each value it reads, so the second read
        // starts at the int32 and the last check finds nothing left.
        EXPECT_EQ (value::Value::deserialise (input).getString(), "first");
        EXPECT_EQ (value::Value::deserialise (input).getInt32(), 2);
        EXPECT_EQ (input.start, input.end);

        // Trailing bytes are not allowed when the block should hold exactly one value.
        EXPECT_THROW (value::Value::deserialise (stream.bytes.data(), stream.bytes.size()), value::Error);
    }

    TEST (Serialisation, ViewsWithTheirOwnDictionary)
    {
        // A view over foreign bytes serialises with only the strings it uses.
        value::SimpleStringDictionary dictionary;
        (void) dictionary.getHandleForString ("unused");
        // Two strings go into the dictionary, but the view's data is only the handle of "used", so
        // "unused" must not appear in the output.
        auto handle = dictionary.getHandleForString ("used").handle;

        value::ValueView view (value::Type::createString(), &handle, &dictionary);
        auto data = view.serialise().data;

        EXPECT_EQ (data, (std::vector<uint8_t> { 6, 4, 1, 0, 0, 0, 5, 'u', 's', 'e', 'd', 0 }));
        EXPECT_EQ (value::Value::deserialise (data.data(), data.size()).getString(), "used");
    }

    TEST (Serialisation, SplitArrayGroupsReadBackAsOneArrayType)
    {
        // Two groups of one int32 each, and an empty group: the same type as an array of two int32.
        const std::vector<uint8_t> bytes { 9, 3, 1, 2, 0, 5, 1, 2, 8, 1, 0, 0, 0, 2, 0, 0, 0, 0 };
        auto v = value::Value::deserialise (bytes.data(), bytes.size());

        // The reader joins the groups into one array, so its type equals a plain two-element int32
        // array and it prints as one.
        EXPECT_TRUE (v.getType() == value::Type::createArray<int32_t> (2)) << describe (v);
        EXPECT_EQ (vesper::json::toString (v), "[1, 2]");
    }

    TEST (Serialisation, TruncationAtEveryByteIsRejected)
    {
        for (auto& original : sampleValues())
        {
            auto data = original.serialise().data;

            // Every prefix shorter than the full data, down to zero bytes, must be refused.
            for (size_t length = 0; length < data.size(); ++length)
            {
                // A copy of exactly that length, so that any read past its end is caught by sanitisers.
                std::vector<uint8_t> truncated (data.begin(), data.begin() + static_cast<std::ptrdiff_t> (length));
                value::InputData input { truncated.data(), truncated.data() + truncated.size() };
                auto before = input;

                EXPECT_THROW (value::Value::deserialise (input), value::Error) << describe (original) << " cut to " << length << " bytes";
                EXPECT_EQ (input.start, before.start) << "a failed read must not move the input";
            }
        }
    }

    TEST (Serialisation, RandomCorruptionNeverCrashes)
    {
        // A fixed seed makes every run corrupt the same bytes, so a failure can be repeated.
        std::mt19937 random (20261214);
        size_t rejected = 0, accepted = 0;

        for (auto& original : sampleValues())
        {
            auto data = original.serialise().data;

            // Skipping empty data keeps random() % corrupt.size() from dividing by zero.
            if (data.empty())
                continue;

            for (int trial = 0; trial < 2000; ++trial)
            {
                auto corrupt = data;
                // Each trial overwrites one to four bytes with random values at random indices,
                // possibly the same index twice.
                auto numChanges = 1 + random() % 4;

                for (uint32_t i = 0; i < numChanges; ++i)
                    corrupt[random() % corrupt.size()] = static_cast<uint8_t> (random());

                try
                {
                    auto v = value::Value::deserialise (corrupt.data(), corrupt.size());

                    // Whatever was accepted must be a usable value.
                    auto again = v.serialise().data;
                    // An accepted value must serialise again to bytes that read back equal, and
                    // must print as JSON.
                    EXPECT_TRUE (value::Value::deserialise (again.data(), again.size()) == v);
                    (void) vesper::json::toString (v);
                    ++accepted;
                }
                catch (const value::Error& e)
                {
                    EXPECT_STREQ (e.what(), "Invalid serialised value data");
                    ++rejected;
                }
            }
        }

        // Both counters must be non-zero, so the corruption is neither always caught nor always
        // let through.
        EXPECT_GT (rejected, 0u);
        EXPECT_GT (accepted, 0u);
    }

    TEST (Serialisation, ForgedInputIsRejected)
    {
        // Each case is built to hit one check; whatever the cause, the error carries the same
        // message.
        struct Case { const char* what; std::vector<uint8_t> bytes; };

        std::vector<uint8_t> deeplyNested;

        // This makes maxTypeNestingDepth + 1 levels, one past the deepest value that sampleValues
        // round-trips.
        for (uint32_t i = 0; i < value::maxTypeNestingDepth + 1; ++i)
            deeplyNested.insert (deeplyNested.end(), { 9, 1, 1 });   // an array of one array of...

        deeplyNested.insert (deeplyNested.end(), { 0, 0, 0 });

        // A run of arrays, each of 100 repetitions of the next, around a void: a few bytes that
        // would describe 10^16 elements.
        std::vector<uint8_t> voidsMultiplied;

        for (int i = 0; i < 8; ++i)
            voidsMultiplied.insert (voidsMultiplied.end(), { 9, 1, 100 });

        voidsMultiplied.insert (voidsMultiplied.end(), { 0, 0, 0 });

        // Two int64 vectors of 2^16 elements in 2^16 arrays in 2^29 arrays: exactly 2^64 bytes.
        const std::vector<uint8_t> sizeWrapsTo0 { 9, 1, 0x80, 0x80, 0x80, 0x80, 0x02, 8, 7, 3, 0x80, 0x80, 0x04, 0x80, 0x80, 0x04, 0, 0 };

        const Case cases[] =
        {
            { "empty input",                           {} },
            { "bool byte 2",                           { 1, 1, 2, 0 } },
            { "bool byte 255 in a vector",             { 7, 1, 2, 2, 1, 255, 0 } },
            { "bool byte 2 in an object",              { 10, 0, 2, 1, 'n', 2, 1, 'b', 1, 5, 0, 0, 0, 0, 2, 0 } },
            { "dictionary string not UTF-8",           { 6, 4, 1, 0, 0, 0, 2, 0xff, 0 } },
            { "dictionary string a lone surrogate",    { 6, 4, 1, 0, 0, 0, 4, 0xed, 0xa0, 0x80, 0 } },
            { "unused dictionary string not UTF-8",    { 6, 4, 1, 0, 0, 0, 4, 'a', 0, 0xc0, 0 } },
            { "class name with a NUL",                 { 10, 2, 'a', 0, 0, 0, 0 } },
            { "member name with a NUL",                { 10, 0, 1, 1, 0, 1, 1, 1, 0 } },
            { "member name not UTF-8",                 { 10, 0, 1, 2, 0xc3, '(', 1, 1, 0, 0 } },
            { "voids multiplied by nesting",           voidsMultiplied },
            { "empty objects repeated",                { 9, 1, 0x81, 0x80, 0x40, 10, 0, 0, 0, 0 } },
            { "empty vectors repeated",                { 9, 1, 0xba, 0xff, 0x2c, 7, 5, 0, 0, 0 } },   // 737,210 of them in ten bytes
            { "data size wraps to 0",                  sizeWrapsTo0 },
            { "array of vectors of no elements",       { 8, 7, 4, 0, 3, 0, 0 } },
            { "unknown tag",                           { 11, 0, 0 } },
            { "vector of strings",                     { 7, 6, 1, 4, 0, 0, 0, 0, 0 } },
            { "vector of objects",                     { 7, 10, 1, 0, 0 } },
            { "huge vector count",                     { 7, 2, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0 } },
            { "varint over 32 bits",                   { 7, 2, 0xff, 0xff, 0xff, 0xff, 0x7f, 0, 0 } },
            { "varint too long",                       { 2, 0x84, 0x80, 0x80, 0x80, 0x80, 0x00, 0, 0, 0, 0, 0 } },
            { "data size disagrees with the type",     { 2, 3, 1, 2, 3, 0 } },
            { "object name past the end",              { 10, 200, 'M' } },
            { "huge array of huge arrays",             { 9, 1, 0xff, 0xff, 0xff, 0xff, 0x0f, 8, 2, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0 } },
            { "handle past the dictionary",            { 6, 4, 9, 0, 0, 0, 2, 'a', 0 } },
            { "handle inside a string",                { 6, 4, 2, 0, 0, 0, 3, 'a', 'b', 0 } },
            { "dictionary not NUL-terminated",         { 6, 4, 1, 0, 0, 0, 2, 'a', 'b' } },
            { "nesting too deep",                      deeplyNested },
        };

        for (auto& c : cases)
        {
            try
            {
                // Any case that reads successfully is reported as a failure, along with the value
                // it produced.
                auto v = value::Value::deserialise (c.bytes.data(), c.bytes.size());
                ADD_FAILURE() << c.what << " was accepted as " << describe (v);
            }
            catch (const value::Error& e)
            {
                EXPECT_STREQ (e.what(), "Invalid serialised value data") << c.what;
            }
        }
    }
}
