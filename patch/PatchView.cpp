/*
 * Sizes a view from its manifest entry and gives it the next view number from its patch. A view
 * registers in the patch's view list and, when destroyed, leaves it and takes its endpoint
 * listeners out of the current renderer.
 */
#include "PatchView.h"
#include "EndpointListeners.h"
#include "Patch.h"
#include "PatchRenderer.h"

#include <algorithm>
#include <mutex>

namespace vesper
{

namespace
{
    uint32_t sizeOrDefault (uint32_t size, uint32_t defaultSize)
    {
        // A size of 40 or 20000 becomes the default; 50 and 10000 are kept.
        return size >= 50 && size <= 10000 ? size : defaultSize;
    }
}

PatchView::PatchView (Patch& p, const PatchManifest::View& view)
    : width (sizeOrDefault (view.getWidth(), defaultWidth)),
      height (sizeOrDefault (view.getHeight(), defaultHeight)),
      resizable (view.isResizable()),
      patch (&p),
      viewNumber (static_cast<uint16_t> (p.viewCounter.fetch_add (1) + 1))
{
    if (std::find (p.views.begin(), p.views.end(), this) == p.views.end())
        p.views.push_back (this);
}

PatchView::PatchView() = default;

PatchView::~PatchView()
{
    if (patch == nullptr)
        return;

    auto found = std::find (patch->views.begin(), patch->views.end(), this);

    if (found == patch->views.end())
        return;

    patch->views.erase (found);

    // The life-cycle lock keeps the renderer from being swapped meanwhile; processLock keeps the
    // audio thread off the monitors while they are removed.
    std::scoped_lock lifeCycle (patch->getLifeCycleLock());

    if (auto renderer = patch->renderer)
    {
        std::scoped_lock lock (renderer->processLock);
        renderer->endpointListeners.removeReferencesToView (*this);
    }
}

} // namespace vesper
