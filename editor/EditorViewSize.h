#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/*
    The editor window's size and background, worked out from the patch's default view and the
    per-user "uiScale" preference. Pure functions, so that the window code only applies them.
*/
namespace vesper
{

/// A window size in pixels.
struct EditorViewSize
{
    int32_t width = 0, height = 0;

    bool operator== (const EditorViewSize&) const = default;
};

/// Reads a "uiScale" preference: the number its text starts with (after any whitespace); 1.0
/// when it starts with no number or the number lies outside 1.0 to 3.0. NaN is returned as NaN.
double parseDisplayScale (std::string_view uiScaleText);

/// Returns the editor's size: the view's width and height (500 and 400 where they are 0) times
/// the display scale, rounded up. A size that is not a finite int32 (a NaN scale) gives 0, which
/// the view's own size rule then replaces by its fallback.
EditorViewSize deriveEditorViewSize (int64_t viewWidth, int64_t viewHeight, std::string_view uiScaleText);

/// Reads a view's "background" text as a 32-bit ARGB colour made of its hexadecimal digits in
/// order (other characters are skipped, only the last eight digits count); nothing when the
/// trimmed text is empty.
std::optional<uint32_t> parseBackgroundColour (std::string_view text);

} // namespace vesper
