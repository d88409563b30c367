// Kept apart from the JUCE code: Xlib's headers define macros that collide with JUCE names.

#include "ScreenAccess.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>


namespace vesper::host::screen
{

namespace
{
    // One connection of our own, apart from the framework's.
    Display* getDisplay()
    {
        // Opened on the first call only, with thread-safe initialisation of the static; if opening
        // fails, nullptr is kept and every function below returns its failure value (empty, false
        // or -1). The connection is never closed.
        static Display* display = XOpenDisplay (nullptr);
        return display;
    }

    bool hasTestExtension (Display* display)
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // Asked on every pointer or button call, so a missing XTest extension makes those calls
        // return false instead of sending events.
        return XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
    }

    // Walks depth first, calling visit on each child before descending into it. A window whose
    // tree query fails (for example, one that has gone) is skipped along with its subtree.
    template <typename Visit>
    void forEachDescendant (Display* display, Window window, Visit&& visit)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
            return;

        for (unsigned int i = 0; i < numChildren; ++i)
        {
            visit (children[i]);
            forEachDescendant (display, children[i], visit);
        }

        if (children != nullptr)
            XFree (children);
    }

    // Counts every window below the given one, not the window itself: two children, one of which
    // has three children of its own, gives 2 + 3 = 5.
    int countDescendants (Display* display, Window window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
            return 0;

        int total = static_cast<int> (numChildren);

        for (unsigned int i = 0; i < numChildren; ++i)
            total += countDescendants (display, children[i]);

        if (children != nullptr)
            XFree (children);

        return total;
    }
}

// Pixels come back in rows from the top, as 0xRRGGBB-style values with the top byte masked off, so
// pixel (column, row) is at index row * width + column; a 2 by 3 grab gives 6 values. Coordinates
// are on the root window.
std::vector<uint32_t> grab (int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    auto* display = getDisplay();

    if (display == nullptr || width <= 0 || height <= 0)
        return pixels;

    // Waits for queued requests to be processed so the image reflects what was already drawn.
    XSync (display, False);
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y,
                             static_cast<unsigned int> (width), static_cast<unsigned int> (height), AllPlanes, ZPixmap);

    // XGetImage fails, for example, when the rectangle reaches outside the root window; callers
    // then get an empty vector.
    if (image == nullptr)
        return pixels;

    pixels.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back (static_cast<uint32_t> (XGetPixel (image, column, row)) & 0xffffffu);

    XDestroyImage (image);
    return pixels;
}

bool movePointer (int x, int y)
{
    auto* display = getDisplay();

    if (display == nullptr || ! hasTestExtension (display))
        return false;

    // XTestFakeMotionEvent takes absolute coordinates on the default screen; XFlush sends the
    // event without waiting for it to be handled.
    XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
    XFlush (display);
    return true;
}

bool setButton (bool pressed)
{
    auto* display = getDisplay();

    if (display == nullptr || ! hasTestExtension (display))
        return false;

    // Button 1 only; a press stays held until a matching call with false.
    XTestFakeButtonEvent (display, 1, pressed ? True : False, CurrentTime);
    XFlush (display);
    return true;
}

int countWindows()
{
    auto* display = getDisplay();

    // -1 tells "no display" apart from a tree with zero windows.
    if (display == nullptr)
        return -1;

    XSync (display, False);
    return countDescendants (display, DefaultRootWindow (display));
}

bool hasWindowTitledInside (uint64_t window, const std::string& title)
{
    auto* display = getDisplay();

    if (display == nullptr)
        return false;

    // A window may go while the tree is read; the process ignores X errors (prepareX11), and
    // a window that has gone has no title.
    XSync (display, False);
    const auto netName = XInternAtom (display, "_NET_WM_NAME", False);
    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);
    bool found = false;

    // Only descendants are searched, not the given window itself. Once found is set, later visits
    // return at once, but the walk still goes through the rest of the tree.
    forEachDescendant (display, static_cast<Window> (window), [&] (Window child)
    {
        if (found)
            return;

        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        // The length of 1024 is in 32-bit units, so at most 4096 bytes of the title are read; a
        // longer title cannot match.
        if (XGetWindowProperty (display, child, netName, 0, 1024, False, utf8, &type, &format,
                                &numItems, &bytesAfter, &data) == Success && data != nullptr)
        {
            // When this property is read, its result decides the match and the older WM_NAME is
            // not tried.
            found = format == 8 && std::string (reinterpret_cast<const char*> (data), numItems) == title;
            XFree (data);
            return;
        }

        char* name = nullptr;

        if (XFetchName (display, child, &name) != 0 && name != nullptr)
        {
            found = title == name;
            XFree (name);
        }
    });

    return found;
}

int countWindowsOfProcesses (const std::vector<int>& processIDs)
{
    auto* display = getDisplay();

    if (display == nullptr)
        return -1;

    XSync (display, False);
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    int count = 0;

    // A window matching two listed IDs, or an ID listed twice, is counted once per match.
    forEachDescendant (display, DefaultRootWindow (display), [&] (Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                &numItems, &bytesAfter, &data) != Success || data == nullptr)
            return;

        if (format == 32 && numItems == 1)
        {
            // Xlib hands back 32-bit format items as longs, which is why the data is read as
            // unsigned long.
            const auto pid = static_cast<int> (*reinterpret_cast<unsigned long*> (data));

            for (auto p : processIDs)
                if (p == pid)
                    ++count;
        }

        XFree (data);
    });

    return count;
}

} // namespace vesper::host::screen
