// Kept apart from the JUCE code: Xlib's headers define macros that collide with JUCE names.

#include "X11Setup.h"

#include <X11/Xlib.h>

namespace vesper::host
{

namespace
{
    // Xlib's default handler exits the process, and a bare Xvfb display answers some of
    // JUCE's atom queries with BadAtom.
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

} // namespace vesper::host
