/*
 * Text helpers: trimming of the six ASCII whitespace characters, a UTF-8 checker that points at
 * the first bad sequence, and conversion of a byte offset to a 1-based line and column. There is
 * also a leading-integer parser that clamps on overflow, repeated substring replacement, and
 * shortest round-trip float formatting. isValidUTF8 wraps findInvalidUTF8Data, and both
 * floatToString overloads share one template.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vesper::text
{

namespace
{
    bool isWhitespace (char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }

    // std::to_chars with no format gives the shortest text that reads back as the same value; ".0"
    // is added when there is neither a point nor an exponent, so 3 becomes "3.0".
    template <typename Float>
    std::string shortestFloatText (Float value)
    {
        if (std::isnan (value))
            return "nan";

        if (std::isinf (value))
            return value > 0 ? "inf" : "-inf";

        char buffer[64];
        auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        std::string s (buffer, result.ptr);

        auto e = s.find ('e');

        if (e == std::string::npos)
        {
            if (s.find ('.') == std::string::npos)
                s += ".0";

            return s;
        }

        // Tidy the exponent: "1e-07" -> "1e-7", "1e+20" -> "1e20".
        auto mantissa = s.substr (0, e);
        auto exponent = s.substr (e + 1);
        // The minus sign is noted before any sign is stripped; a plus sign is dropped for good.
        bool negative = ! exponent.empty() && exponent[0] == '-';

        if (! exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
            exponent.erase (0, 1);

        // Strips leading zeros but keeps at least one digit: "07" becomes "7", and an all-zero
        // "00" becomes "0" because npos is capped at the last index.
        exponent.erase (0, std::min (exponent.find_first_not_of ('0'), exponent.size() - 1));
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
}

std::string_view trimStart (std::string_view text)
{
    while (! text.empty() && isWhitespace (text.front()))
        text.remove_prefix (1);

    return text;
}

std::string_view trimEnd (std::string_view text)
{
    while (! text.empty() && isWhitespace (text.back()))
        text.remove_suffix (1);

    return text;
}

std::string_view trim (std::string_view text)
{
    return trimEnd (trimStart (text));
}

const char* findInvalidUTF8Data (const void* data, size_t size)
{
    auto* s = static_cast<const uint8_t*> (data);
    auto* end = s + size;

    while (s < end)
    {
        auto c = *s;

        if (c < 0x80)
        {
            ++s;
            continue;
        }

        size_t length;
        uint32_t codePoint, minimum;

        // The lead byte gives the sequence length, its payload bits and the smallest code point
        // that needs that length; a continuation byte or a byte of 0xF8 and above as lead is
        // refused.
        if ((c & 0xe0) == 0xc0)        { length = 2; codePoint = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0)   { length = 3; codePoint = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0)   { length = 4; codePoint = c & 0x07u; minimum = 0x10000; }
        else                           return reinterpret_cast<const char*> (s);

        // A sequence cut short by the end of the data is reported at its lead byte.
        if (static_cast<size_t> (end - s) < length)
            return reinterpret_cast<const char*> (s);

        for (size_t i = 1; i < length; ++i)
        {
            if ((s[i] & 0xc0) != 0x80)
                return reinterpret_cast<const char*> (s);

            codePoint = (codePoint << 6) | (s[i] & 0x3fu);
        }

        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), code points past U+10FFFF and
        // UTF-16 surrogate halves; the pointer returned is always the lead byte of the bad
        // sequence.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return reinterpret_cast<const char*> (s);

        s += length;
    }

    return nullptr;
}

bool isValidUTF8 (std::string_view text)
{
    return findInvalidUTF8Data (text.data(), text.size()) == nullptr;
}

std::string LineAndColumn::toString() const
{
    return std::to_string (line) + ":" + std::to_string (column);
}

LineAndColumn findLineAndColumn (std::string_view text, size_t position)
{
    LineAndColumn result { 1, 1 };
    // Offsets past the end are clamped to the end.
    position = std::min (position, text.size());

    for (size_t i = 0; i < position; ++i)
    {
        auto c = static_cast<uint8_t> (text[i]);

        if (c == '\n')
        {
            ++result.line;
            result.column = 1;
        }
        else if ((c & 0xc0) != 0x80)
        {
            ++result.column;
        }
    }

    return result;
}

// Skips leading whitespace, takes one optional sign and then digits up to the first non-digit: "
// -12abc" gives -12, while "+" or "abc" give defaultValue.
int64_t parseLeadingInteger (std::string_view text, int64_t defaultValue)
{
    text = trimStart (text);
    bool negative = false;

    if (! text.empty() && (text.front() == '-' || text.front() == '+'))
    {
        negative = text.front() == '-';
        text.remove_prefix (1);
    }

    if (text.empty() || text.front() < '0' || text.front() > '9')
        return defaultValue;

    // Accumulate as a negative number so that the int64 minimum is reachable.
    int64_t result = 0;
    constexpr auto lowest = std::numeric_limits<int64_t>::lowest();

    for (auto c : text)
    {
        if (c < '0' || c > '9')
            break;

        auto digit = c - '0';

        // Checks that result × 10 − digit stays at or above the minimum; division truncating
        // toward zero makes the bound exact. On overflow the result clamps to the minimum.
        if (result < (lowest + digit) / 10)
        {
            result = lowest;
            break;
        }

        result = result * 10 - digit;
    }

    if (negative)
        return result;

    // The minimum cannot be negated, so a positive text reaching it maps to the maximum:
    // "9223372036854775808" and anything larger give INT64_MAX.
    return result == lowest ? std::numeric_limits<int64_t>::max() : -result;
}

std::string replace (std::string text, std::string_view toReplace, std::string_view replacement)
{
    if (toReplace.empty())
        return text;

    // The search resumes after the inserted text, so a replacement containing toReplace is not
    // scanned again: replacing "a" with "aa" in "aa" gives "aaaa".
    for (size_t position = 0; (position = text.find (toReplace, position)) != std::string::npos;)
    {
        text.replace (position, toReplace.size(), replacement);
        position += replacement.size();
    }

    return text;
}

std::string floatToString (double value)
{
    return shortestFloatText (value);
}

std::string floatToString (float value)
{
    return shortestFloatText (value);
}

} // namespace vesper::text
