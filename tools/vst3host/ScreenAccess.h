#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesper::host
{

/*
    What the editor command does on the X display as a user would: grabs what the screen shows
    and moves, presses and releases the pointer (through the XTEST extension, so the events
    are real input to whichever window is under the pointer, the helper's page included).
*/
namespace screen
{
    /// Returns the colours (0xRRGGBB, row by row) that the screen shows in a rectangle; empty on failure.
    std::vector<uint32_t> grab (int x, int y, int width, int height);

    /// Moves the pointer to a screen position; false when the display has no XTEST.
    bool movePointer (int x, int y);

    /// Presses or releases the first pointer button where the pointer is.
    bool setButton (bool pressed);

    /// Counts every window on the screen, top-level ones and all their descendants.
    int countWindows();

    /// True when a window inside the given one (at any depth) has exactly this title (_NET_WM_NAME,
    /// else WM_NAME): the page's window carries the page's title.
    bool hasWindowTitledInside (uint64_t window, const std::string& title);

    /// Counts the windows on the screen that belong to one of these processes (by _NET_WM_PID).
    int countWindowsOfProcesses (const std::vector<int>& processIDs);
}

} // namespace vesper::host
