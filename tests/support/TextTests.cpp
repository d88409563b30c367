/*
 * Tests the text helpers: trimming, UTF-8 validation with the offset of the first bad byte, line
 * and column lookup, leading-integer parsing, substring replacement and float formatting. Most
 * tests walk a table of inputs and expected results and stream the input with each failure, so the
 * failing row shows in the output. The last test formats many random bit patterns and parses them
 * back with std::from_chars to prove the text round-trips bit for bit.
 */
#include <gtest/gtest.h>
#include <vesper/text.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

namespace text = vesper::text;

namespace
{
    TEST (Text, Trim)
    {
        // Each row gives the expected result of trimming both ends, only the start, and only the
        // end.
        struct Case { const char* input; const char* both; const char* start; const char* end; };

        const Case cases[] =
        {
            { "",                "",      "",           "" },
            { "   ",             "",      "",           "" },
            { " \t a b \r\n",    "a b",   "a b \r\n",   " \t a b" },
            { "x",               "x",     "x",          "x" },
        };

        for (auto& c : cases)
        {
            // Wrapping the input in std::string_view tests the view form, while the last check
            // passes a temporary std::string.
            EXPECT_EQ (text::trim (std::string_view (c.input)), c.both) << "input: '" << c.input << "'";
            EXPECT_EQ (text::trimStart (c.input), c.start) << "input: '" << c.input << "'";
            EXPECT_EQ (text::trimEnd (c.input), c.end) << "input: '" << c.input << "'";
        }

        EXPECT_EQ (text::trim (std::string ("  owned  ")), "owned");
    }

    TEST (Text, UTF8Validity)
    {
        // badOffset is the index of the first byte reported as invalid.
        struct Case { std::string input; long badOffset; };   // -1: valid

        const Case cases[] =
        {
            { "",                                  -1 },
            { "plain ascii",                       -1 },
            { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", -1 },
            { "\xf4\x8f\xbf\xbf",                  -1 },   // U+10FFFF
            { std::string ("a\0b", 3),             -1 },
            { "ab\xff",                            2 },
            { "\x80",                              0 },    // stray continuation byte
            { "\xc3",                              0 },    // truncated
            { "x\xe2\x82",                         1 },
            { "\xc0\xaf",                          0 },    // overlong '/'
            { "\xe0\x80\xaf",                      0 },    // overlong
            { "\xed\xa0\x80",                      0 },    // surrogate
            { "\xf4\x90\x80\x80",                  0 },    // above U+10FFFF
            { "\xc3\x28",                          0 },    // bad continuation
            { "\xf8\x88\x80\x80\x80",              0 },    // five-byte form
        };

        for (auto& c : cases)
        {
            auto* bad = text::findInvalidUTF8Data (c.input.data(), c.input.size());
            // A null result means no bad byte was found and maps to -1. Otherwise the pointer
            // difference from the start of the buffer is the offset compared with the table.
            auto offset = bad == nullptr ? -1L : static_cast<long> (bad - c.input.data());
            EXPECT_EQ (offset, c.badOffset) << "input bytes: " << c.input.size();
            // isValidUTF8 must agree with the pointer search: the input is valid exactly when no
            // bad byte was reported.
            EXPECT_EQ (text::isValidUTF8 (c.input), c.badOffset < 0);
        }
    }

    TEST (Text, LineAndColumn)
    {
        std::string_view s = "ab\n\xc3\xa9x\n\nz";

        struct Case { size_t position; const char* expected; };
        const Case cases[] = { { 0, "1:1" }, { 2, "1:3" }, { 3, "2:1" }, { 5, "2:2" }, { 6, "2:3" }, { 8, "4:1" }, { 100, "4:2" } };

        for (auto& c : cases)
            EXPECT_EQ (text::findLineAndColumn (s, c.position).toString(), c.expected) << "position " << c.position;

        EXPECT_FALSE (text::LineAndColumn().isValid());
    }

    TEST (Text, ParseLeadingInteger)
    {
        // The table shows the rules: leading whitespace is skipped, at most one sign is taken,
        // reading stops at the first non-digit, and values outside int64 are clamped to its
        // limits. An input with no digits gives the fallback, which is 0 by default.
        struct Case { const char* input; int64_t expected; };

        const Case cases[] =
        {
            { "12abc",                  12 },
            { "  -7 apples",            -7 },
            { "+3",                     3 },
            { "",                       0 },
            { "abc",                    0 },
            { "-",                      0 },
            { "+-5",                    0 },
            { "-+5",                    0 },
            { "3.9",                    3 },
            { "9223372036854775807",    std::numeric_limits<int64_t>::max() },
            { "9223372036854775808",    std::numeric_limits<int64_t>::max() },
            { "-9223372036854775808",   std::numeric_limits<int64_t>::min() },
            { "-99999999999999999999",  std::numeric_limits<int64_t>::min() },
        };

        for (auto& c : cases)
            EXPECT_EQ (text::parseLeadingInteger (c.input), c.expected) << "input: '" << c.input << "'";

        // The second argument is the result used when no integer can be read.
        EXPECT_EQ (text::parseLeadingInteger ("none", -1), -1);
    }

    TEST (Text, Replace)
    {
        EXPECT_EQ (text::replace ("a-b-c", "-", "--"), "a--b--c");
        // Inserted text is not rescanned: each of the three a's becomes aa once, giving six a's
        // rather than an endless loop.
        EXPECT_EQ (text::replace ("aaa", "a", "aa"), "aaaaaa");
        // An empty search string leaves the input unchanged.
        EXPECT_EQ (text::replace ("abc", "", "x"), "abc");
        EXPECT_EQ (text::replace ("Hello NAME, from PLACE", "NAME", "World", "PLACE", "here"), "Hello World, from here");
        // Pairs are applied in order to the whole string: $A first becomes $B, making "$B$B", and
        // then both $B become x.
        EXPECT_EQ (text::replace ("$A$B", "$A", "$B", "$B", "x"), "xx");
    }

    TEST (Text, FloatToStringIsShortestAndKeepsTheDecimalPoint)
    {
        struct Case { double input; const char* expected; };

        // Whole numbers in plain notation get ".0". Values far from 1, such as 1e21 and 1e-7,
        // switch to exponent form with no decimal point. 1.2e17 still prints in full.
        const Case cases[] =
        {
            { 1.0,          "1.0" },
            { 0.25,         "0.25" },
            { -3.0,         "-3.0" },
            { 0.0,          "0.0" },
            { -0.0,         "-0.0" },
            { 0.1,          "0.1" },
            { 1e-7,         "1e-7" },
            { 1.5e300,      "1.5e300" },
            { 48000.0,      "48000.0" },
            { 1e21,         "1e21" },
            { 123456789012345680.0, "123456789012345680.0" },
            { std::numeric_limits<double>::quiet_NaN(), "nan" },
            { -std::numeric_limits<double>::infinity(), "-inf" },
        };

        for (auto& c : cases)
            EXPECT_EQ (text::floatToString (c.input), c.expected) << "input: " << c.input;

        // Float arguments are formatted at float precision, so 0.1f gives "0.1" rather than the
        // longer digits of its widened double.
        EXPECT_EQ (text::floatToString (0.1f), "0.1");
        EXPECT_EQ (text::floatToString (16777216.0f), "16777216.0");
        EXPECT_EQ (text::floatToString (1e-7f), "1e-7");
    }

    TEST (Text, FloatToStringReadsBackExactly)
    {
        // A fixed seed makes the inputs the same on every run.
        std::mt19937_64 random (1234);

        for (int i = 0; i < 10000; ++i)
        {
            auto bits = random();
            double d;
            // memcpy reinterprets the 64 random bits as a double, which reaches subnormals,
            // negative zero and extreme exponents. NaN and infinity are skipped.
            std::memcpy (&d, &bits, sizeof (d));

            if (! std::isfinite (d))
                continue;

            auto s = text::floatToString (d);
            double back = 0;
            auto result = std::from_chars (s.data(), s.data() + s.size(), back);
            ASSERT_TRUE (result.ec == std::errc() && result.ptr == s.data() + s.size()) << s;
            // Comparing bytes rather than using == also tells -0.0 apart from 0.0.
            ASSERT_EQ (std::memcmp (&back, &d, sizeof (d)), 0) << s;
        }
    }
}
