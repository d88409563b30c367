#include "EditorViewSize.h"

#include <vesper/text.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vesper
{

double parseDisplayScale (std::string_view uiScaleText)
{
    auto text = text::trimStart (uiScaleText);
    double scale = 1.0;

    // from_chars, unlike strtod, ignores the host's locale (a decimal comma would misread "1.5").
    auto result = std::from_chars (text.data(), text.data() + text.size(), scale);

    if (result.ec != std::errc())
        return 1.0;

    if (scale > 3.0 || scale < 1.0)
        return 1.0;

    return scale;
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
