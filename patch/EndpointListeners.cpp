/*
 * Lets views subscribe to an endpoint's data and keeps the monitors that serve them. For an
 * endpoint the performer has requested through createAudioDataListener, a DataListener holds
 * AudioLevelMonitors that turn audio blocks into either min/max pairs or full sample windows,
 * posted to the patch's ClientEventQueue each time granularity frames have been gathered; other
 * event endpoints get EventMonitors. startEndpointData and stopEndpointData change these lists
 * under lifeCycleLock and then processLock, the lock the audio thread only tries for. A
 * granularity outside the min/max range becomes the default, and a monitor's buffer holds
 * granularity frames for full data or two for min and max.
 */
#include "EndpointListeners.h"

#include <algorithm>
#include <stdexcept>

namespace vesper
{

namespace
{
    // Each listener costs the audio thread work in every block and takes memory for its
    // window, so a page cannot add them without end: a view may have this many at once, and
    // the views of one patch this many together.
    constexpr size_t maxListenersPerView = 16;
    constexpr size_t maxListenersPerPatch = 64;
}

//==============================================================================
Patch::PatchRenderer::AudioLevelMonitor::AudioLevelMonitor (PatchView& v, std::string id, std::string type,
                                                           bool fullData, uint32_t framesPerReport, uint32_t numChannels)
    : view (v), endpointID (std::move (id)), replyType (std::move (type)), fullAudioData (fullData),
      granularity (framesPerReport >= minGranularity && framesPerReport <= maxGranularity ? framesPerReport
                                                                                          : defaultGranularity),
      buffer (numChannels, fullAudioData ? granularity : 2)
{
}

// A monitor matches only the same view object, reply type and endpoint, which is how
// stopEndpointData finds the one to remove.
bool Patch::PatchRenderer::AudioLevelMonitor::isFor (const PatchView& otherView, std::string_view otherEndpointID,
                                                     std::string_view otherReplyType) const
{
    return &view == &otherView && replyType == otherReplyType && endpointID == otherEndpointID;
}

template <typename Sample>
void Patch::PatchRenderer::AudioLevelMonitor::process (const buffer::InterleavedView<const Sample>& block,
                                                       ClientEventQueue& queue) noexcept
{
    // A block with more channels than the endpoint had when the monitor was made is read
    // only as far as the buffer reaches.
    const auto numChannels = std::min (block.numChannels, buffer.getNumChannels());
    const auto numFrames = block.numFrames;

    if (fullAudioData)
    {
        uint32_t done = 0;

        while (done < numFrames)
        {
            // The chunk ends at whichever comes first, the window's end or the block's end: with
            // granularity 256, position 200 and a 100-frame block, 56 frames fill and post the
            // window, then the other 44 start the next.
            const auto chunk = std::min (granularity - position, numFrames - done);

            for (uint32_t c = 0; c < numChannels; ++c)
            {
                auto* target = buffer.getChannel (c) + position;

                for (uint32_t f = 0; f < chunk; ++f)
                    target[f] = static_cast<float> (block.getSample (c, done + f));
            }

            position += chunk;
            done += chunk;

            if (position == granularity)
            {
                position = 0;
                queue.setPendingTrigger();
                queue.postAudioFullData (view.viewNumber, replyType, buffer.getView());
            }
        }

        return;
    }

    for (uint32_t f = 0; f < numFrames; ++f)
    {
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            const auto sample = static_cast<float> (block.getSample (c, f));
            auto& minimum = buffer.getSample (c, 0);
            auto& maximum = buffer.getSample (c, 1);

            // The first frame of each window overwrites the previous window's pair instead of
            // merging into it.
            if (position == 0)
            {
                minimum = sample;
                maximum = sample;
            }
            else
            {
                minimum = std::min (minimum, sample);
                maximum = std::max (maximum, sample);
            }
        }

        // position counts frames across blocks: with granularity 256 and 100-frame blocks, the
        // third block posts after its 56th frame and leaves position at 44.
        if (++position == granularity)
        {
            position = 0;
            queue.setPendingTrigger();
            queue.postAudioMinMax (view.viewNumber, replyType, buffer.getView());
        }
    }
}

//==============================================================================
Patch::PatchRenderer::DataListener::DataListener (ClientEventQueue& q, std::mutex& lock)  : queue (&q), monitorLock (&lock)
{
}

// Both sample types go to the same template, so monitors convert double blocks to float sample by
// sample.
void Patch::PatchRenderer::DataListener::process (const buffer::InterleavedView<const float>& block)
{
    processBlock (block);
}

void Patch::PatchRenderer::DataListener::process (const buffer::InterleavedView<const double>& block)
{
    processBlock (block);
}

template <typename Sample>
void Patch::PatchRenderer::DataListener::processBlock (const buffer::InterleavedView<const Sample>& block) noexcept
{
    // try_to_lock keeps the audio thread from waiting: while start or stop holds processLock, the
    // monitors skip this block entirely, so its frames are not counted toward any window.
    std::unique_lock lock (*monitorLock, std::try_to_lock);

    if (lock.owns_lock())
        for (auto& monitor : levelMonitors)
            monitor->process (block, *queue);
}

//==============================================================================
bool Patch::PatchRenderer::EndpointListeners::EventMonitor::isFor (const PatchView& otherView, std::string_view otherEndpointID,
                                                                   std::string_view otherReplyType) const
{
    return &view == &otherView && replyType == otherReplyType && endpointID == otherEndpointID;
}

void Patch::PatchRenderer::EndpointListeners::removeReferencesToView (const PatchView& view)
{
    // Drops every event monitor and level monitor that points at the view, leaving the
    // DataListeners themselves in the map.
    std::erase_if (eventMonitors, [&] (const auto& monitor) { return &monitor->view == &view; });

    for (auto& [endpointID, listener] : dataListeners)
        std::erase_if (listener->levelMonitors, [&] (const auto& monitor) { return &monitor->view == &view; });
}

//==============================================================================
std::shared_ptr<AudioMIDIPerformer::AudioDataListener> Patch::PatchRenderer::createAudioDataListener (const EndpointID& endpointID)
{
    auto listener = std::make_shared<DataListener> (*patch.clientEventQueue, processLock);
    // Assigning through operator[] replaces any earlier listener for the same ID in the map; the
    // caller gets a second owner of the new one.
    endpointListeners.dataListeners[endpointID.toString()] = listener;
    return listener;
}

//==============================================================================
void Patch::startEndpointData (PatchView& view, const EndpointID& endpointID, const std::string& replyType,
                               uint32_t granularity, bool fullAudioData)
{
    std::scoped_lock lifeCycle (lifeCycleLock);

    if (renderer == nullptr)
        return;

    const EndpointDetails* endpoint = nullptr;

    // Inputs are searched before outputs, and the first ID match wins.
    for (auto* list : { &renderer->inputEndpoints, &renderer->outputEndpoints })
    {
        for (auto& e : *list)
        {
            if (e.endpointID == endpointID)
            {
                endpoint = &e;
                break;
            }
        }

        if (endpoint != nullptr)
            break;
    }

    // An endpoint that neither list contains is ignored without error.
    if (endpoint == nullptr)
        return;

    auto& listeners = renderer->endpointListeners;

    // A repeated subscription (same view, endpoint and reply type) replaces the one before it,
    // which may have had another granularity or form.
    stopEndpointData (view, endpointID, replyType);

    // Counting after the old subscription was removed means a replacement never counts against
    // itself.
    size_t forView = 0, total = listeners.eventMonitors.size();

    for (auto& monitor : listeners.eventMonitors)
        if (&monitor->view == &view)
            ++forView;

    for (auto& [id, listener] : listeners.dataListeners)
    {
        total += listener->levelMonitors.size();

        for (auto& monitor : listener->levelMonitors)
            if (&monitor->view == &view)
                ++forView;
    }

    // With 16 subscriptions for this view already held, the next one throws; the per-patch limit
    // counts every view's event and level monitors together.
    if (forView >= maxListenersPerView)
        throw std::runtime_error ("A view cannot listen to more than 16 endpoints at once");

    if (total >= maxListenersPerPatch)
        throw std::runtime_error ("The views of a patch cannot listen to more than 64 endpoints at once");

    if (auto found = listeners.dataListeners.find (endpointID.toString()); found != listeners.dataListeners.end())
    {
        // Built before taking processLock, so the buffer allocation happens while the audio thread
        // can still run its monitors.
        auto monitor = std::make_unique<PatchRenderer::AudioLevelMonitor> (view, endpoint->endpointID.toString(), replyType,
                                                                           fullAudioData, granularity,
                                                                           endpoint->getNumAudioChannels());
        auto& monitors = found->second->levelMonitors;

        // The audio thread reads the list under this lock, so the vector may grow here.
        std::scoped_lock lock (renderer->processLock);
        monitors.push_back (std::move (monitor));
        return;
    }

    // An endpoint with no DataListener that is not an event endpoint gets no monitor, and the call
    // returns without one.
    if (endpoint->endpointType == EndpointType::event)
    {
        auto monitor = std::make_unique<PatchRenderer::EndpointListeners::EventMonitor> (
            PatchRenderer::EndpointListeners::EventMonitor { view, endpoint->endpointID.toString(), replyType,
                                                             isMIDIMessageEndpoint (*endpoint) });

        std::scoped_lock lock (renderer->processLock);
        listeners.eventMonitors.push_back (std::move (monitor));
    }
}

void Patch::stopEndpointData (PatchView& view, const EndpointID& endpointID, const std::string& replyType)
{
    std::scoped_lock lifeCycle (lifeCycleLock);

    if (renderer == nullptr)
        return;

    // Removed monitors are destroyed after the lock is released.
    std::vector<std::unique_ptr<PatchRenderer::AudioLevelMonitor>> removedLevelMonitors;
    std::vector<std::unique_ptr<PatchRenderer::EndpointListeners::EventMonitor>> removedEventMonitors;

    std::scoped_lock lock (renderer->processLock);
    auto& listeners = renderer->endpointListeners;

    // The records that stay keep their order.
    auto moveOut = [&] (auto& list, auto& removed)
    {
        // Matching monitors are moved out, leaving null slots that std::erase then removes.
        for (auto& monitor : list)
            if (monitor->isFor (view, endpointID.toString(), replyType))
                removed.push_back (std::move (monitor));

        std::erase (list, nullptr);
    };

    // An endpoint with a DataListener is searched only among its level monitors, otherwise among
    // the event monitors.
    if (auto found = listeners.dataListeners.find (endpointID.toString()); found != listeners.dataListeners.end())
        moveOut (found->second->levelMonitors, removedLevelMonitors);
    else
        moveOut (listeners.eventMonitors, removedEventMonitors);
}

} // namespace vesper
