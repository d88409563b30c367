#pragma once

// What tests that act as a host around a page need besides the instance itself: chunks as a
// host saves and restores them, a page of the patch that keeps what it is sent, a counter of
// what the host's parameter listeners hear, and the delivery of what is posted to the message
// thread (which is the test's own thread).

#include "PluginInstance.h"

#include <patch/PatchView.h>
#include <vesper/json.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace juce
{
    // The framework's message-thread step: delivers one pending message, or returns false at
    // once when there is none.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vesper::test
{

/// Returns a chunk that holds these parameter values and no stored values.
inline juce::MemoryBlock writeChunk (const ParameterValues& values)
{
    plugin::PluginState state;

    for (auto& [endpointID, v] : values)
        state.parameters.push_back ({ endpointID, v });

    return plugin::writeStateChunk (state);
}

/// A chunk as an instance saves it: every parameter, at its default but for a program and a mix.
inline ParameterValues savedSettings (int program, double mix)
{
    return { { "program", static_cast<double> (program) }, { "mix", mix }, { "inputLevel", 0.5 },
             { "outputLevel", 1.0 }, { "bypass", 0.0 }, { "vintageMode", 1.0 } };
}

/// Hands a chunk over as a host does, on this thread.
inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
}

/// The parameter values a saved chunk holds, by endpoint ID.
inline std::map<std::string, float> readSavedParameters (juce::AudioProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto restored = plugin::readRestoredState (plugin::readStateTree (saved.getData(), saved.getSize()));
    return restored ? restored->parameterValues : std::map<std::string, float>();
}

/// Delivers what is already waiting on this thread's message queue (this test's thread is
/// the framework's message thread): a marker posted now runs after everything posted
/// before it, so a call that something deferred to the message thread has been made by
/// the time this returns true.
inline bool deliverWhatIsPosted()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! delivered->load())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        juce::dispatchNextMessageOnSystemQueue (true);
    }

    return true;
}

/// Delivers what is posted to this thread until a condition holds, which it must within a
/// generous deadline: for what another thread (the client event queue's worker) posts at a
/// time of its own. False when the deadline passed first.
template <typename Condition>
bool deliverUntil (Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline || ! deliverWhatIsPosted())
            return false;
    }

    return true;
}

/// A page of the test's own, in the patch's view list while it lives, that keeps every
/// server message it is sent, in order; message thread.
struct RecordingPage  : public PatchView
{
    explicit RecordingPage (Patch& p)  : PatchView (p, PatchManifest::View { json::parse ("{}") }) {}

    void sendMessage (const value::ValueView& message) override     { messages.emplace_back (message); }

    /// Returns the type of a kept message.
    static std::string typeOf (const value::Value& message)         { return std::string (message["type"].getString()); }

    /// Returns the value of the last "param_value" for an endpoint, or nothing.
    std::optional<float> lastValueOf (const std::string& endpointID) const
    {
        for (auto m = messages.rbegin(); m != messages.rend(); ++m)
            if (typeOf (*m) == "param_value" && (*m)["message"]["endpointID"].getString() == endpointID)
                return (*m)["message"]["value"].get<float>();

        return {};
    }

    std::vector<value::Value> messages;
};

/// Counts the framework's value notifications of one parameter, on any thread; told to, it
/// throws from the next one, as a host's listener might.
struct NotificationCounter  : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override
    {
        ++count;

        if (throwNext.exchange (false))
            throw std::runtime_error ("A host listener failed");
    }

    void parameterGestureChanged (int, bool) override   {}

    std::atomic<int> count { 0 };
    std::atomic<bool> throwNext { false };
};

/// Changes a parameter on this thread through its patch parameter, as a page's edit does, and
/// returns how many notifications the listener heard of it.
inline int countNotificationsOfAnEdit (Instance& instance, const std::string& endpointID, double plainValue, NotificationCounter& heard)
{
    std::shared_ptr<PatchParameter> bound;

    {
        std::scoped_lock lock (instance.core->patch->getLifeCycleLock());
        bound = instance.parameter (endpointID).getPatchParam();
    }

    heard.count = 0;
    bound->setValue (static_cast<float> (plainValue), false, -1);
    return heard.count.load();
}

} // namespace vesper::test
