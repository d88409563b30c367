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

/*
    The display scale rule, which the page (editor/gui/src/displayScale.js) follows too, so that
    the window and the page it holds never disagree; tests/editor/display-scale-cases.json holds
    the cases that both sides are tested on.

    The stored text may start with ASCII white space (space, tab, line feed, vertical tab, form
    feed, carriage return); then comes a decimal number: an optional sign, digits with an
    optional fraction (or a fraction alone), and an optional exponent, "e" or "E" with an
    optional sign and at least one digit. The longest such start is the number; whatever
    follows is ignored. No number (letters, "nan", "inf", any other white space), or a number
    outside 1 to 3, gives 1: the scale is not clamped to the nearer bound.
*/

/// Reads a "uiScale" preference by the display scale rule above: a scale from 1 to 3.
double parseDisplayScale (std::string_view uiScaleText);

/// Returns the editor's size: the view's width and height (500 and 400 where they are 0) times
/// the display scale, rounded up. A size that is not a finite int32 gives 0, which the view's
/// own size rule then replaces by its fallback.
EditorViewSize deriveEditorViewSize (int64_t viewWidth, int64_t viewHeight, std::string_view uiScaleText);

/// Reads a view's "background" text as a 32-bit ARGB colour made of its hexadecimal digits in
/// order (other characters are skipped, only the last eight digits count); nothing when the
/// trimmed text is empty.
std::optional<uint32_t> parseBackgroundColour (std::string_view text);

} // namespace vesper
