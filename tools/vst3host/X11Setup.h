#pragma once

namespace vesper::host
{

/// Prepares Xlib for JUCE outside a JUCEApplication: thread support, and an error handler
/// that survives the harmless errors JUCE causes on a bare X server.
void prepareX11();

} // namespace vesper::host
