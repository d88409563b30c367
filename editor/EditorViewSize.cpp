#include "EditorViewSize.h"

#include <vesper/text.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vesper
{

namespace
{
    bool isASCIIWhitespace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    /// The decimal number that the text starts with, as the display scale rule reads it, or
    /// an empty view when it starts with none.
    std::string_view findLeadingNumber (std::string_view text) noexcept
    {
        size_t start = 0;

        while (start < text.size() && isASCIIWhitespace (text[start]))
            ++start;

        auto end = start;
        auto skipDigits = [&] { auto first = end; while (end < text.size() && isDigit (text[end])) ++end; return end > first; };

        if (end < text.size() && (text[end] == '+' || text[end] == '-'))
            ++end;

        bool hasDigits = skipDigits();

        if (end < text.size() && text[end] == '.')
        {
            ++end;
            hasDigits = skipDigits() || hasDigits;
        }

        if (! hasDigits)
            return {};

        // An exponent counts only with a digit; "2e" is the number 2 followed by a letter.
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
        {
            auto mantissaEnd = end++;

            if (end < text.size() && (text[end] == '+' || text[end] == '-'))
                ++end;

            if (! skipDigits())
                end = mantissaEnd;
        }

        return text.substr (start, end - start);
    }
}

double parseDisplayScale (std::string_view uiScaleText)
{
    auto number = findLeadingNumber (uiScaleText);

    // from_chars takes no leading '+'. Unlike strtod it ignores the host's locale (a decimal
    // comma would misread "1.5"), and like the page's Number() it rounds correctly.
    if (number.starts_with ('+'))
        number.remove_prefix (1);

    double scale = 0;
    auto result = std::from_chars (number.data(), number.data() + number.size(), scale);

    if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size())
        return 1.0;

    return scale >= 1.0 && scale <= 3.0 ? scale : 1.0;
}

EditorViewSize deriveEditorViewSize (int64_t viewWidth, int64_t viewHeight, std::string_view uiScaleText)
{
    auto scale = parseDisplayScale (uiScaleText);

    auto scaled = [scale] (int64_t size, int64_t fallback) -> int32_t
    {
        auto value = std::ceil (static_cast<double> (size != 0 ? size : fallback) * scale);

        // Converting NaN or an out-of-range double to an integer is undefined; 0 is refused later.
        if (! std::isfinite (value) || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return 0;

        return static_cast<int32_t> (value);
    };

    return { scaled (viewWidth, 500), scaled (viewHeight, 400) };
}

std::optional<uint32_t> parseBackgroundColour (std::string_view text)
{
    auto trimmed = text::trim (text);

    if (trimmed.empty())
        return {};

    uint32_t colour = 0;

    for (auto c : trimmed)
    {
        uint32_t digit;

        if (c >= '0' && c <= '9')       digit = static_cast<uint32_t> (c - '0');
        else if (c >= 'a' && c <= 'f')  digit = static_cast<uint32_t> (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')  digit = static_cast<uint32_t> (c - 'A' + 10);
        else                            continue;

        colour = (colour << 4) | digit;
    }

    return colour;
}

} // namespace vesper
