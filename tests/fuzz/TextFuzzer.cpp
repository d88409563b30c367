// The text helpers and number text on arbitrary input, each checked against what it promises.
#include "FuzzCheck.h"

#include <vesper/text.h>
#include <vesper/value.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace text = vesper::text;
namespace value = vesper::value;

namespace
{
    template <typename Float>
    void checkFloatText (const uint8_t* data, size_t size)
    {
        if (size < sizeof (Float))
            return;

        Float f;
        std::memcpy (&f, data, sizeof (Float));
        auto s = text::floatToString (f);

        if (! std::isfinite (f))
            return;

        // Reads back bit for bit, and keeps a point or an exponent so it never reads as an integer.
        Float back = 0;
        auto result = std::from_chars (s.data(), s.data() + s.size(), back);
        FUZZ_CHECK (result.ec == std::errc() && result.ptr == s.data() + s.size());
        FUZZ_CHECK (std::memcmp (&back, &f, sizeof (Float)) == 0);
        FUZZ_CHECK (s.find_first_of (".e") != std::string::npos);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string_view input (reinterpret_cast<const char*> (data), size);

    auto trimmed = text::trim (input);
    FUZZ_CHECK (trimmed.size() <= input.size());
    FUZZ_CHECK (text::trim (trimmed) == trimmed);

    // The first invalid byte is inside the input and everything before it is valid.
    if (auto* bad = text::findInvalidUTF8Data (data, size))
    {
        auto offset = static_cast<size_t> (bad - input.data());
        FUZZ_CHECK (offset < size);
        FUZZ_CHECK (text::isValidUTF8 (input.substr (0, offset)));
    }

    auto position = text::findLineAndColumn (input, size / 2);
    FUZZ_CHECK (position.isValid() && position.line <= size + 1 && position.column <= size + 1);

    // The leading integer agrees with from_chars on the same digits, saturating where it cannot.
    auto leading = text::trimStart (input);
    auto n = text::parseLeadingInteger (input, 12345);
    auto digits = leading.substr (! leading.empty() && (leading[0] == '+' || leading[0] == '-') ? 1 : 0);

    if (digits.empty() || digits[0] < '0' || digits[0] > '9')
    {
        FUZZ_CHECK (n == 12345);
    }
    else
    {
        bool negative = leading[0] == '-';
        auto signedDigits = negative ? leading : digits;
        int64_t expected = 0;
        auto result = std::from_chars (signedDigits.data(), signedDigits.data() + signedDigits.size(), expected);

        if (result.ec == std::errc::result_out_of_range)
            expected = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();

        FUZZ_CHECK (n == expected);
    }

    // A numeric text has one sign at most, then a digit or point.
    value::detail::NumberText number;

    if (value::detail::parseNumberText (input, number, true))
    {
        auto t = text::trim (input);

        if (t != "true" && t != "false")
        {
            auto afterSign = t.substr (t[0] == '+' || t[0] == '-' ? 1 : 0);
            FUZZ_CHECK (! afterSign.empty() && ((afterSign[0] >= '0' && afterSign[0] <= '9') || afterSign[0] == '.'));
        }
    }

    if (auto cut = size > 0 ? static_cast<size_t> (data[0] % 4) : 0; size > cut + 1)
    {
        auto replaced = text::replace (std::string (input.substr (1)), input.substr (1, cut), input.substr (1 + cut, 1));
        (void) replaced;
    }

    checkFloatText<double> (data, size);
    checkFloatText<float> (data, size);
    return 0;
}
