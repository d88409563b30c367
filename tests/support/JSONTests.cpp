/*
 * Checks the JSON reader and writer with tables of cases. Each input goes through json::parse and
 * is then either printed back with json::toString and compared as text, or expected to throw a
 * ParseError whose message and line:column are compared. The cases cover how numbers are typed and
 * rounded, string escapes and UTF-8, member order and duplicates, nesting and element limits,
 * multi-line layout, printing of non-finite and typed values, and getEscapedQuotedString. Several
 * checks also feed printed text back into the parser, or send the deepest parsable value through
 * serialise and deserialise, and expect an equal value.
 */
#include <gtest/gtest.h>
#include <vesper/json.h>

#include <cmath>
#include <limits>

namespace json = vesper::json;
namespace value = vesper::value;

namespace
{
    TEST (JSON, RoundTripsToCompactText)
    {
        struct Case { const char* input; const char* expected; };

        const Case cases[] =
        {
            { "null",                                      "null" },
            { " true ",                                    "true" },
            { "false",                                     "false" },
            { "0",                                         "0" },
            { "-0",                                        "0" },
            { "42",                                        "42" },
            { "-9223372036854775808",                      "-9223372036854775808" },
            { "9223372036854775808",                       "9223372036854775808.0" },
            { "1.0",                                       "1.0" },
            { "0.25",                                      "0.25" },
            { "-0.0",                                      "-0.0" },
            { "1e-7",                                      "1e-7" },
            { "2.5E+3",                                    "2500.0" },
            { "1e400",                                     "\"Infinity\"" },
            { "-1e400",                                    "\"-Infinity\"" },
            { "1e-400",                                    "0.0" },
            { "\"\"",                                      "\"\"" },
            { R"("a\"b\\c\/d\b\f\n\r\t")",                 R"("a\"b\\c/d\b\f\n\r\t")" },
            { R"("\u0041\u00e9\u20ac\ud83d\ude00")",       "\"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"" },
            { R"("\u0001\u001f\u007f")",                   R"("\u0001\u001f\u007f")" },
            { "\"\xe2\x82\xac\"",                          "\"\xe2\x82\xac\"" },
            { "[]",                                        "[]" },
            { "{}",                                        "{}" },
            { "[1, 2.5, \"x\", null, [true]]",             "[1, 2.5, \"x\", null, [true]]" },
            { "{\"b\":1,\"a\":{\"c\":[]}}",                 "{\"b\": 1, \"a\": {\"c\": []}}" },
            { "{\"a\": 1, \"a\": 2, \"b\": 3}",            "{\"a\": 1, \"b\": 3}" },
            { "\t\r\n[ 1 ,\n2 ]\n",                        "[1, 2]" },
        };

        for (auto& c : cases)
        {
            std::string output;

            // A rejected input is folded into the output text instead of leaving the loop, so it
            // fails as a mismatch that shows its message, and the remaining cases still run.
            try
            {
                output = json::toString (json::parse (c.input));
            }
            catch (const json::ParseError& e)
            {
                output = std::string ("ParseError: ") + e.what();
            }

            EXPECT_EQ (output, c.expected) << "input: " << c.input;
        }
    }

    TEST (JSON, NumberKinds)
    {
        // A number written without a point or exponent becomes int64. A point or exponent makes it
        // float64 even when it is whole, and a whole number too big for int64, like the 20-digit
        // one here, also becomes float64 instead of failing.
        EXPECT_TRUE (json::parse ("48000").isInt64());
        EXPECT_TRUE (json::parse ("48000.0").isFloat64());
        EXPECT_TRUE (json::parse ("1e2").isFloat64());
        EXPECT_TRUE (json::parse ("99999999999999999999").isFloat64());
        EXPECT_EQ (json::parse ("0.1").getFloat64(), 0.1);
        EXPECT_EQ (json::parse ("-12").getInt64(), -12);
    }

    // Exponents far beyond int64 range must neither wrap nor fail: the result is the correctly
    // rounded double, or zero or infinity with the input's sign. The fraction's digits count
    // against the exponent, so "0.00001e310" is 1e-5 times 1e310, which is 1e305 and finite; "0e"
    // with any exponent is zero. The last four cases differ in their final digit across the
    // rounding points at the top of the range and at half the smallest subnormal.
    TEST (JSON, OutOfRangeExponentsGiveTheCorrectlyRoundedResult)
    {
        struct Case { const char* input; double expected; };

        constexpr auto infinity = std::numeric_limits<double>::infinity();

        const Case cases[] =
        {
            { "0.01e-9999999999999999999",                 0.0 },         // saturated exponent below a number under 1
            { "-0.01e-9999999999999999999",                -0.0 },
            { "0.0001e-9223372036854775808",               0.0 },
            { "123456e-99999999999999999999",              0.0 },
            { "1e99999999999999999999",                    infinity },
            { "-1e99999999999999999999",                   -infinity },
            { "0.000000001e9223372036854775807",           infinity },
            { "100000e9223372036854775807",                infinity },
            { "0e99999999999999999999",                    0.0 },
            { "0.0000000000000000000000000000000000001e-290", 0.0 },
            { "0.00001e310",                               1e305 },        // in range only with the fraction counted
            { "1.7976931348623158e308",                    std::numeric_limits<double>::max() },
            { "1.7976931348623159e308",                    infinity },     // past the rounding boundary
            { "2.4703282292062328e-324",                   std::numeric_limits<double>::denorm_min() },
            { "2.4703282292062327e-324",                   0.0 },          // just under half the smallest step
        };

        for (auto& c : cases)
        {
            auto v = json::parse (c.input);
            ASSERT_TRUE (v.isFloat64()) << c.input;
            EXPECT_EQ (v.getFloat64(), c.expected) << c.input;
            // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared on its own to catch
            // a zero or infinity with the wrong sign.
            EXPECT_EQ (std::signbit (v.getFloat64()), std::signbit (c.expected)) << c.input;
        }
    }

    // Lines and columns are 1-based, and a column counts characters rather than bytes. In
    // "\"\xc3\xa9\" x" the trailing x is reported at column 5 although it is the sixth byte,
    // because the two-byte é counts once. The position is where reading stopped: "   " fails at
    // column 4, just past the spaces. The three NUL cases report the column of the closing '}' or
    // ']' of the enclosing container, not that of the escape.
    TEST (JSON, ParseErrorsCarryMessageLineAndColumn)
    {
        struct Case { const char* input; const char* message; size_t line, column; };

        const Case cases[] =
        {
            { "",                        "Expected a value",                                   1, 1 },
            { "   ",                     "Expected a value",                                   1, 4 },
            { "{",                       "Expected a member name",                             1, 2 },
            { "{\"a\" 1}",               "Expected ':'",                                       1, 6 },
            { "{\"a\": 1,}",             "Expected a member name",                             1, 9 },
            { "{\"a\": 1 \"b\": 2}",     "Expected ',' or '}'",                                1, 9 },
            { "[1,\n 2\n 3]",            "Expected ',' or ']'",                                3, 2 },
            { "[1,]",                    "Expected a value",                                   1, 4 },
            { "tru",                     "Expected a value",                                   1, 1 },
            { "NaN",                     "Expected a value",                                   1, 1 },
            { "01",                      "Unexpected characters after the end of the value",   1, 2 },
            { "1.",                      "Expected a digit",                                   1, 3 },
            { "1e",                      "Expected a digit",                                   1, 3 },
            { "-",                       "Expected a value",                                   1, 2 },
            { "+1",                      "Expected a value",                                   1, 1 },
            { "[1] 2",                   "Unexpected characters after the end of the value",   1, 5 },
            { "\"abc",                   "Unterminated string",                                1, 5 },
            { "\"a\tb\"",                "Illegal character in string",                        1, 3 },
            { "\"\\x\"",                 "Illegal escape sequence",                            1, 3 },
            { "\"\\u12g4\"",             "Illegal escape sequence",                            1, 6 },
            { "\"\\ud800\"",             "Illegal escape sequence",                            1, 8 },
            { "\"\\udc00\"",             "Illegal escape sequence",                            1, 8 },
            { "\"\\ud800\\u0041\"",      "Illegal escape sequence",                            1, 14 },
            { "\"\xc3\xa9\" x",          "Unexpected characters after the end of the value",   1, 5 },
            { "[\n\"\xc3\xa9\xff\"]",    "Illegal UTF8 data",                                  2, 3 },
            { "\"\xc0\xaf\"",            "Illegal UTF8 data",                                  1, 2 },
            { "\"\xed\xa0\x80\"",        "Illegal UTF8 data",                                  1, 2 },
            { "{\"a\\u0000b\": 1}",      "Invalid object member or class name",                1, 15 },
            { "{\"k\": \"a\\u0000b\"}",   "String contains a NUL character",                    1, 17 },
            { "[\"\\u0000\"]",            "String contains a NUL character",                    1, 10 },
        };

        for (auto& c : cases)
        {
            try
            {
                auto v = json::parse (c.input);
                ADD_FAILURE() << "input: " << c.input << " parsed as " << json::toString (v);
            }
            catch (const json::ParseError& e)
            {
                EXPECT_STREQ (e.what(), c.message) << "input: " << c.input;
                EXPECT_EQ (e.lineAndColumn.toString(), std::to_string (c.line) + ":" + std::to_string (c.column)) << "input: " << c.input;
            }
        }
    }

    TEST (JSON, NestingIsLimited)
    {
        // Exactly maxNestingDepth opening and closing brackets is the deepest text accepted; the
        // outer array then holds one element, the next level down.
        std::string deep (json::maxNestingDepth, '[');
        deep += std::string (json::maxNestingDepth, ']');
        EXPECT_EQ (json::parse (deep).size(), 1u);

        std::string tooDeep (json::maxNestingDepth + 1, '[');
        tooDeep += std::string (json::maxNestingDepth + 1, ']');
        EXPECT_THROW (json::parse (tooDeep), json::ParseError);

        // A million opening brackets with no closers must also end in a ParseError, like any other
        // over-deep text.
        std::string hostile (1000000, '[');
        EXPECT_THROW (json::parse (hostile), json::ParseError);

        // The same limit as the binary form's, so the deepest text that parses serialises and reads back.
        EXPECT_EQ (json::maxNestingDepth, value::maxTypeNestingDepth);
        // The deepest accepted text must also survive the binary form: it is serialised, the bytes
        // are deserialised, and the result is compared with the parsed value.
        auto deepest = json::parse (deep);
        auto data = deepest.serialise().data;
        EXPECT_TRUE (value::Value::deserialise (data.data(), data.size()) == deepest);
    }

    TEST (JSON, TextPastTheValueLimitsIsAParseError)
    {
        // Empty arrays are fine as text, but the outer array and its elements hold no data, so
        // past 65,536 of them the value limit is reached, at the end of the element that did it.
        auto emptyArrays = [] (uint64_t count)
        {
            // For a count of 3 this builds "[[],[],[]]". The first element is written along with
            // the opening bracket, so the loop adds count - 1 more.
            std::string text = "[[]";

            for (uint64_t i = 1; i < count; ++i)
                text += ",[]";

            return text + "]";
        };

        EXPECT_EQ (json::parse (emptyArrays (value::maxEmptyElements - 1)).size(), value::maxEmptyElements - 1);
        auto manyEmpty = emptyArrays (value::maxEmptyElements);

        try
        {
            (void) json::parse (manyEmpty);
            ADD_FAILURE() << "parsed";
        }
        catch (const json::ParseError& e)
        {
            EXPECT_STREQ (e.what(), "Value has too many elements");
            // The text is one line, so its last column equals its length. The error therefore
            // points at the outer closing ']', just past the final "[]" that crossed the limit.
            EXPECT_EQ (e.lineAndColumn.column, manyEmpty.size());
        }
    }

    TEST (JSON, MultiLineOutputUsesTwoSpaceIndents)
    {
        auto v = json::parse (R"({"mainProcessor": "Tarnwell2", "inputs": [{"endpointID": "audioIn", "dataType": {"type": "vector", "size": 2}}, 1], "empty": [], "none": {}})");

        // Each level adds a two-space indent and each member or element gets its own line. Empty
        // arrays and objects stay as "[]" and "{}" on one line, and member order follows the
        // input.
        EXPECT_EQ (json::toString (v, true),
                   "{\n"
                   "  \"mainProcessor\": \"Tarnwell2\",\n"
                   "  \"inputs\": [\n"
                   "    {\n"
                   "      \"endpointID\": \"audioIn\",\n"
                   "      \"dataType\": {\n"
                   "        \"type\": \"vector\",\n"
                   "        \"size\": 2\n"
                   "      }\n"
                   "    },\n"
                   "    1\n"
                   "  ],\n"
                   "  \"empty\": [],\n"
                   "  \"none\": {}\n"
                   "}");

        // Multi-line text must parse back to an equal value, so the layout adds nothing but
        // whitespace.
        EXPECT_EQ (json::parse (json::toString (v, true)), v);
    }

    // These values are built directly, so they have types that JSON text can't produce. Non-finite
    // floats print as quoted strings because JSON has no literal for them. A float32 of 0.1 prints
    // as "0.1", the shortest text for that float, rather than the digits of its widened double.
    // Vectors and fixed-size arrays print as JSON arrays, a default array of bools prints as
    // falses, and an object loses its class name.
    TEST (JSON, PrintingIsAlwaysValidJavaScript)
    {
        struct Case { value::Value input; const char* expected; };

        const Case cases[] =
        {
            { value::createFloat64 (std::numeric_limits<double>::quiet_NaN()),    "\"NaN\"" },
            { value::createFloat64 (std::numeric_limits<double>::infinity()),     "\"Infinity\"" },
            { value::createFloat32 (-std::numeric_limits<float>::infinity()),     "\"-Infinity\"" },
            { value::createFloat32 (0.1f),                                        "0.1" },
            { value::createFloat32 (3.0f),                                        "3.0" },
            { value::createFloat64 (1e21),                                        "1e21" },
            { value::createInt32 (-5),                                            "-5" },
            { value::createString ("a\x01" "b"),                                  "\"a\\u0001b\"" },
            { value::createVector<int32_t> (std::vector<int32_t> { 1, 2 }.data(), 2), "[1, 2]" },
            { value::createObject ("Named", "x", true),                           "{\"x\": true}" },
            { value::Value (value::Type::createArray<bool> (2)),                  "[false, false]" },
        };

        for (auto& c : cases)
            EXPECT_EQ (json::toString (c.input), c.expected) << json::toString (c.input.getType().toValue());
    }

    // Only the quote, the backslash and control characters, 0x7f included, are escaped; '/' in
    // "</script>" and UTF-8 bytes pass through unchanged. Each escaped string must also parse back
    // to exactly its input.
    TEST (JSON, EscapedQuotedString)
    {
        struct Case { std::string input; const char* expected; };

        const Case cases[] =
        {
            { "",                          "\"\"" },
            { "plain text",                "\"plain text\"" },
            { "quote \" backslash \\",     "\"quote \\\" backslash \\\\\"" },
            { "line\nfeed\ttab\r",         "\"line\\nfeed\\ttab\\r\"" },
            { std::string ("\x1b\x7f", 2),  "\"\\u001b\\u007f\"" },
            { "</script>",                 "\"</script>\"" },
            { "\xe2\x82\xac",              "\"\xe2\x82\xac\"" },
        };

        // Texts with a NUL can be escaped, but no string value can hold one: parsing it back is
        // refused rather than cut short at the NUL.
        EXPECT_EQ (json::getEscapedQuotedString (std::string ("a\0b", 3)), "\"a\\u0000b\"");
        EXPECT_THROW (json::parse ("\"a\\u0000b\""), json::ParseError);

        for (auto& c : cases)
        {
            EXPECT_EQ (json::getEscapedQuotedString (c.input), c.expected) << "input: " << c.input;
            EXPECT_EQ (json::parse (json::getEscapedQuotedString (c.input)).getString(), c.input) << "input: " << c.input;
        }
    }
}
