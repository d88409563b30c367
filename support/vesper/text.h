#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesper::text
{

/// Returns the text without leading whitespace (space, tab, CR, LF, VT, FF).
std::string_view trimStart (std::string_view text);
/// Returns the text without trailing whitespace.
std::string_view trimEnd (std::string_view text);
/// Returns the text without leading and trailing whitespace.
std::string_view trim (std::string_view text);
/// Returns a copy of the text without leading and trailing whitespace.
inline std::string trim (const std::string& text)                { return std::string (trim (std::string_view (text))); }
/// Returns a copy of the text without leading and trailing whitespace.
inline std::string trim (const char* text)                       { return std::string (trim (std::string_view (text))); }

/// Returns the first byte that is not part of valid UTF-8 (overlong forms, surrogates and
/// code points above U+10FFFF are invalid), or nullptr if all the data is valid.
const char* findInvalidUTF8Data (const void* data, size_t size);
/// True if the text is valid UTF-8.
bool isValidUTF8 (std::string_view text);

/// A 1-based position in a text; 0 means unknown.
struct LineAndColumn
{
    size_t line = 0, column = 0;

    /// True if the position is known.
    bool isValid() const noexcept                                { return line != 0 && column != 0; }
    /// Returns "line:column".
    std::string toString() const;
};

/// Returns the line and column of a byte position in a text (columns count UTF-8 characters).
LineAndColumn findLineAndColumn (std::string_view text, size_t position);

/// Reads the decimal integer at the start of a text (after whitespace, with an optional sign),
/// stopping at the first non-digit; saturates at the int64 range; defaultValue if there are no digits.
int64_t parseLeadingInteger (std::string_view text, int64_t defaultValue = 0);

/// Replaces every occurrence of a text with another.
std::string replace (std::string text, std::string_view toReplace, std::string_view replacement);

/// Replaces each of several texts in turn: replace (text, "a", "b", "c", "d").
template <typename... Others>
std::string replace (std::string text, std::string_view toReplace, std::string_view replacement,
                     std::string_view nextToReplace, Others&&... others)
{
    return replace (replace (std::move (text), toReplace, replacement), nextToReplace, std::forward<Others> (others)...);
}

/// Returns the shortest text that reads back as the same double, keeping a decimal point on
/// whole numbers ("1.0", "0.25", "1e-7", "1.5e300"); non-finite values give "nan", "inf" or "-inf".
std::string floatToString (double value);
/// Returns the shortest text that reads back as the same float, in the same form.
std::string floatToString (float value);

} // namespace vesper::text
