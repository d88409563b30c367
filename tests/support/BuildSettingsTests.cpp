/*
 * Checks that settings parse from JSON, serialise back and are changed by chained setters. Input
 * that does not parse leaves a void value that serialises to an empty string and raises nothing.
 * setMaxBlockSize turns any value that is not an object into an object holding that one key.
 * Reading a member as a number converts between integer and floating kinds, and it throws a
 * runtime_error for text, arrays and malformed signs.
 */
#include <gtest/gtest.h>
#include <vesper/BuildSettings.h>

namespace
{
    struct MaxBlockSizeCase
    {
        const char* input;
        const char* expected;
    };

    TEST (BuildSettings, SetMaxBlockSizeMakesOrKeepsAnObject)
    {
        // Anything other than a sound object ends as that one key, whether it is text, a number,
        // an array or a string holding a byte that is not valid UTF-8. An object keeps its other
        // keys in their order and has its own maxBlockSize replaced; a duplicated key ends as one.
        const MaxBlockSizeCase cases[] =
        {
            { "not json",                                  R"({"maxBlockSize": 512})" },
            { "",                                          R"({"maxBlockSize": 512})" },
            { "42",                                        R"({"maxBlockSize": 512})" },
            { "[1, 2]",                                    R"({"maxBlockSize": 512})" },
            { "\"text\"",                                  R"({"maxBlockSize": 512})" },
            { "{\"a\": \"\xff\"}",                         R"({"maxBlockSize": 512})" },
            { "{}",                                        R"({"maxBlockSize": 512})" },
            { R"({"maxBlockSize": 64, "frequency": 48000})", R"({"maxBlockSize": 512, "frequency": 48000})" },
            { R"({"frequency": 44100.0, "maxBlockSize": "big"})", R"({"frequency": 44100.0, "maxBlockSize": 512})" },
            { R"({"maxBlockSize": 1, "maxBlockSize": 2})",  R"({"maxBlockSize": 512})" },
        };

        for (auto& c : cases)
        {
            auto settings = vesper::BuildSettings::fromJSON (c.input);
            settings.setMaxBlockSize (512);
            EXPECT_EQ (settings.toJSON(), c.expected) << "input: " << c.input;
            // The block size is written as a 32-bit integer even where the input held text such as
            // "big".
            EXPECT_TRUE (settings.getValue()["maxBlockSize"].isInt32()) << "input: " << c.input;
        }
    }

    TEST (BuildSettings, FromJSONKeepsAnyKindOfValueAndSwallowsErrors)
    {
        // A bare number is kept as a 64-bit integer, but only an object serialises: the result is
        // an empty string, as it is for a void value.
        auto number = vesper::BuildSettings::fromJSON ("42");
        EXPECT_TRUE (number.getValue().isInt64());
        EXPECT_EQ (number.getValue().getInt64(), 42);
        EXPECT_EQ (number.toJSON(), "");

        // The inputs are an unclosed object, a cut literal, a trailing comma, an invalid UTF-8
        // pair and text after a complete value.
        for (auto bad : { "{", "nul", "{\"a\": 1,}", "\xc3\x28", "[1] 2" })
        {
            vesper::BuildSettings settings;
            EXPECT_NO_THROW (settings = vesper::BuildSettings::fromJSON (bad)) << "input: " << bad;
            EXPECT_TRUE (settings.getValue().isVoid()) << "input: " << bad;
            EXPECT_EQ (settings.toJSON(), "") << "input: " << bad;
        }
    }

    TEST (BuildSettings, SettersWriteTheirTypesAndReadBackConverted)
    {
        vesper::BuildSettings settings;
        // A second setFrequency replaces the value in place, so frequency stays the first key. The
        // integer given to it is stored as a float and written with ".0".
        settings.setFrequency (48000).setSessionID (7).setMainProcessor ("Tarnwell2").setMaxBlockSize (512).setFrequency (96000);

        EXPECT_EQ (settings.toJSON(), R"({"frequency": 96000.0, "sessionID": 7, "mainProcessor": "Tarnwell2", "maxBlockSize": 512})");
        EXPECT_TRUE (settings.getValue()["frequency"].isFloat64());
        // Conversions go both ways: the float 96000.0 reads as int32, and the integer sessionID
        // reads as double 7.0.
        EXPECT_EQ (settings.getValue()["frequency"].get<int32_t>(), 96000);
        EXPECT_EQ (settings.getValue()["sessionID"].get<double>(), 7.0);

        auto reparsed = vesper::BuildSettings::fromJSON (settings.toJSON());
        EXPECT_EQ (reparsed.getValue()["frequency"].get<double>(), 96000.0);
        EXPECT_EQ (reparsed.getValue()["mainProcessor"].getString(), "Tarnwell2");
    }

    TEST (BuildSettings, ReadingAMemberOfAnotherKindRaisesTheConversionError)
    {
        // Each value is of a kind that get<int32_t> refuses: text, an array, or a number string
        // with two signs.
        auto settings = vesper::BuildSettings::fromJSON (R"({"sessionID": "seven", "frequency": [1], "maxBlockSize": "+-512", "transformTimeout": "-+3"})");

        for (auto key : { "sessionID", "frequency", "maxBlockSize", "transformTimeout" })
        {
            try
            {
                (void) settings.getValue()[key].get<int32_t>();
                ADD_FAILURE() << key << " did not throw";
            }
            catch (const std::runtime_error& e)
            {
                // The exact message is compared, so a change to its wording fails this test.
                EXPECT_STREQ (e.what(), "Cannot convert this value to a numeric type") << key;
            }
        }
    }
}
