#pragma once

#include <cstdint>

namespace vesper::test
{

/// Prepares Xlib for JUCE outside a JUCEApplication (thread support, X errors ignored).
void prepareX11();

/// Returns the colour (0xRRGGBB) that the X display shows at a screen position.
uint32_t readScreenPixel (int x, int y);

} // namespace vesper::test
