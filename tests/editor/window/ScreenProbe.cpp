// Kept apart from the JUCE code: Xlib's headers define macros that collide with JUCE names.

#include "ScreenProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesper::test
{

namespace
{
    int ignoreXErrors (Display*, XErrorEvent*)
    {
        return 0;
    }
}

void prepareX11()
{
    XInitThreads();
    XSetErrorHandler (ignoreXErrors);
}

uint32_t readScreenPixel (int x, int y)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0;

    uint32_t colour = 0;

    if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        colour = static_cast<uint32_t> (XGetPixel (image, 0, 0)) & 0xffffffu;
        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return colour;
}

} // namespace vesper::test
