#pragma once

#include "PatchManifest.h"
#include "vesper/value.h"

#include <cstdint>

namespace vesper
{

class Patch;

/*
    Something that shows a patch to a user and talks to it: the editor's page, or a patch's
    worker. The patch sends it server messages ({"type": ..., "message": ...}) and it sends
    the patch client messages through Patch::handleClientMessage; both on the message thread.

    A view made for a patch registers itself with that patch, taking the next view number,
    and leaves the patch's list (with every endpoint listener it added) when destroyed. The
    patch never owns its views, so a view must not outlive its patch.
*/
class PatchView
{
public:
    /// Makes a view of a patch, sized as the manifest's view says, and registers it; message thread.
    PatchView (Patch& patch, const PatchManifest::View& view);

    /// Makes a view that belongs to no patch (number 0, the default size); whoever uses it
    /// puts it into a patch's view list by hand and takes it out again.
    PatchView();

    /// Leaves the patch's view list and drops the view's endpoint listeners; message thread.
    virtual ~PatchView();

    PatchView (const PatchView&) = delete;
    PatchView& operator= (const PatchView&) = delete;

    /// Receives one server message; message thread.
    virtual void sendMessage (const value::ValueView& message) = 0;

    /// The width a view gets when the manifest gives none or one outside 50..10,000.
    static constexpr uint32_t defaultWidth = 600;
    /// The height a view gets when the manifest gives none or one outside 50..10,000.
    static constexpr uint32_t defaultHeight = 400;

    uint32_t width = defaultWidth, height = defaultHeight;
    bool resizable = true;
    /// The patch whose view list this view is in; null for a view made without one.
    Patch* const patch = nullptr;
    /// The number by which client event records address this view; 0 for a view without a patch.
    uint16_t viewNumber = 0;
    /// Set (on the message thread) once the patch has reported that this view threw while
    /// taking a message, so that a view that fails on every message is reported once.
    bool failureReported = false;
};

} // namespace vesper
