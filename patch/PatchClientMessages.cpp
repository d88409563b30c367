/*
 * Client messages pass through handleClientMessage under the patch's lifeCycleLock. A message that
 * is not an object, has no text "type", or names a type missing from the messageTypes table is
 * dropped without a word, before any size walk. A known one is walked by checkMessageSize, which
 * throws as soon as a limit is passed, and only then does the switch read members, through lenient
 * or strict helpers, and hand the work to the patch, its renderer, the client event queue or the
 * preferences. Replies to one view go through sendMessageToView, and parameter values go out
 * through broadcastMessageToViews.
 */
#include "Patch.h"
#include "Desktop.h"
#include "PatchParameter.h"
#include "PatchRenderer.h"
#include "Preferences.h"

#include <algorithm>
#include <array>
#include <stdexcept>

// The patch's side of the conversation with its views: client messages in, server messages out.
// Everything here runs on the message thread. Client messages come from a page, so their
// size, nesting and texts are checked before anything acts on them.

namespace vesper
{

namespace
{
    /// A client message with more bytes of data and text than this is refused.
    constexpr size_t maxClientMessageBytes = 1024 * 1024;
    /// A client message with more objects, arrays and items in it than this is refused.
    constexpr size_t maxClientMessageItems = 10000;
    /// A client message whose objects and arrays nest deeper than this is refused.
    constexpr uint32_t maxClientMessageDepth = 32;
    /// A "send_value" from a view never waits longer than this for room in the performer's queue.
    constexpr int32_t maxSendValueTimeoutMilliseconds = 40;
    /// Reply types and endpoint IDs longer than this are refused: the client event queue's
    /// records cannot carry longer reply types.
    constexpr size_t maxReplyTypeLength = 256;
    constexpr size_t maxEndpointIDLength = 256;

    // Running totals for one walk of a message: bytes adds up string texts, member names and
    // primitive data sizes, and items counts every value visited.
    struct MessageSize
    {
        size_t bytes = 0, items = 0;
    };

    // True only for a non-empty uniform array of primitives, which checkMessageSize sizes in one
    // step; an empty array takes the array branch instead and visits no elements.
    bool isArrayOfPrimitives (const value::Type& type)
    {
        return type.getNumElements() > 0 && type.isUniformArray() && type.getElementType().isPrimitive();
    }

    // Walks the message, refusing it as soon as a limit is passed; primitive arrays and vectors
    // count as one item, so that their size is taken without visiting each element.
    void checkMessageSize (const value::ValueView& v, uint32_t depth, MessageSize& size)
    {
        // The message itself is at depth 0, so values up to 32 levels below it pass and one at
        // level 33 throws, before it is counted.
        if (depth > maxClientMessageDepth)
            throw std::runtime_error ("Client message is nested too deeply");

        // Each value counts as one item before its contents, so a message with 10000 values in all
        // passes and the 10001st throws.
        if (++size.items > maxClientMessageItems)
            throw std::runtime_error ("Client message is too large");

        if (v.isString())
        {
            size.bytes += v.getString().size();
        }
        else if (v.isObject())
        {
            const auto numMembers = v.size();

            // Refuses an object with too many members before visiting any of them; items is at
            // most the limit here, so the subtraction cannot wrap. Example: with 9990 items
            // counted, an object of 11 members throws at once, since 11 > 10.
            if (numMembers > maxClientMessageItems - size.items)
                throw std::runtime_error ("Client message is too large");

            for (uint32_t i = 0; i < numMembers; ++i)
            {
                auto member = v.getObjectMemberAt (i);
                // Member names count toward the byte limit as well as their values.
                size.bytes += member.name.size();
                checkMessageSize (member.value, depth + 1, size);
            }
        }
        else if (v.isArray() && ! isArrayOfPrimitives (v.getType()))
        {
            const auto numElements = v.size();

            // The same early refusal as for objects, so a huge array is not walked element by
            // element.
            if (numElements > maxClientMessageItems - size.items)
                throw std::runtime_error ("Client message is too large");

            for (uint32_t i = 0; i < numElements; ++i)
                checkMessageSize (v[i], depth + 1, size);
        }
        else
        {
            // Primitives and primitive arrays add their whole data size here, so a long uniform
            // array counts as one item and meets the byte limit instead.
            size.bytes += v.getType().getValueDataSize();
        }

        // Checked after each value, children included, so the walk stops as soon as the running
        // total passes 1 MiB.
        if (size.bytes > maxClientMessageBytes)
            throw std::runtime_error ("Client message is too large");
    }

    // Lenient reading: a missing member, or one that is not a string, reads as "".
    std::string getString (const value::ValueView& message, std::string_view name)
    {
        auto member = message[name];
        return member.isString() ? std::string (member.getString()) : std::string();
    }

    // Strict reading of an "id": the value library's own errors for a missing member or one
    // that is not a string.
    std::string getRequiredString (const value::ValueView& message, std::string_view name)
    {
        auto member = message[name];

        // An absent member reads as void, so a missing id and an id that is not text throw
        // different errors.
        if (member.isVoid())
            value::throwError ("No string dictionary supplied");

        if (! member.isString())
            value::throwError ("Value is not a string");

        return std::string (member.getString());
    }

    template <typename Number>
    Number getNumber (const value::ValueView& message, std::string_view name, Number defaultValue)
    {
        // Falls back to defaultValue as the value library's getWithDefault decides.
        return message[name].getWithDefault<Number> (defaultValue);
    }

    enum class MessageType
    {
        unload, reqReset, reqStatus, loadPatch, sendValue, reqParamValue, sendGestureStart, sendGestureEnd,
        reqStateValue, sendStateValue, clearAllStateValues, reqFullState, sendFullState, setCPUInfoRate,
        addEndpointListener, removeEndpointListener, getPreference, setPreference, reloadEditor, openManual, openURL
    };

    // The declared count, 21, must stay equal to the number of entries listed, one for each
    // MessageType.
    constexpr std::array<std::pair<std::string_view, MessageType>, 21> messageTypes
    {{
        { "unload",                   MessageType::unload },
        { "req_reset",                MessageType::reqReset },
        { "req_status",               MessageType::reqStatus },
        { "load_patch",               MessageType::loadPatch },
        { "send_value",               MessageType::sendValue },
        { "req_param_value",          MessageType::reqParamValue },
        { "send_gesture_start",       MessageType::sendGestureStart },
        { "send_gesture_end",         MessageType::sendGestureEnd },
        { "req_state_value",          MessageType::reqStateValue },
        { "send_state_value",         MessageType::sendStateValue },
        { "clear_all_state_values",   MessageType::clearAllStateValues },
        { "req_full_state",           MessageType::reqFullState },
        { "send_full_state",          MessageType::sendFullState },
        { "set_cpu_info_rate",        MessageType::setCPUInfoRate },
        { "add_endpoint_listener",    MessageType::addEndpointListener },
        { "remove_endpoint_listener", MessageType::removeEndpointListener },
        { "get_preference",           MessageType::getPreference },
        { "set_preference",           MessageType::setPreference },
        { "reload_editor",            MessageType::reloadEditor },
        { "open_manual",              MessageType::openManual },
        { "open_url",                 MessageType::openURL }
    }};
}

//==============================================================================
void Patch::handleClientMessage (PatchView& view, const value::ValueView& message)
{
    // Held through the whole handling; loadPatchFromFile and startCheckingForChanges take the same
    // lock again on this thread, so the lock must allow re-entry.
    std::scoped_lock lock (lifeCycleLock);

    if (! message.isObject())
        return;

    auto typeMember = message["type"];

    if (! typeMember.isString())
        return;

    // A linear search comparing the type text exactly, so case and spacing must match a table
    // entry.
    auto type = std::find_if (messageTypes.begin(), messageTypes.end(),
                              [name = typeMember.getString()] (const auto& t) { return t.first == name; });

    if (type == messageTypes.end())
        return;

    MessageSize size;
    // Runs only for known types, after the cheap checks; it throws out of this handler, so no case
    // acts on an oversized or too-deep message.
    checkMessageSize (message, 0, size);

    switch (type->second)
    {
        case MessageType::unload:
            unload();
            break;

        case MessageType::reqReset:
            if (renderer != nullptr)
                renderer->resetToInitialState();
            break;

        case MessageType::reqStatus:
            sendPatchStatusChangeToViews();
            break;

        case MessageType::loadPatch:
            // An empty or missing "file" unloads the patch rather than loading anything.
            if (auto file = getString (message, "file"); file.empty())
                unload();
            else
                loadPatchFromFile (file);

            break;

        case MessageType::sendValue:
        {
            auto id = getString (message, "id");
            // Passed on to the renderer as given, -1 when the view sends no rampFrames.
            auto rampFrames = getNumber<int32_t> (message, "rampFrames", -1);
            // The wait is clamped into 0 to 40 ms: 500 becomes 40 and -5 becomes 0, so a view
            // cannot hold the message thread long.
            auto timeout = std::clamp (getNumber<int32_t> (message, "timeout", 0), 0, maxSendValueTimeoutMilliseconds);
            bool sent = false;

            // An over-long id is not sent, and neither is anything without a renderer; both count
            // as failures, so handleSendValueFailure runs for either.
            if (renderer != nullptr && id.size() <= maxEndpointIDLength)
                sent = renderer->sendEventOrValueToPatch (*clientEventQueue, EndpointID::create (id), message["value"],
                                                          rampFrames, static_cast<uint32_t> (timeout));

            if (! sent && handleSendValueFailure)
                handleSendValueFailure();

            break;
        }

        case MessageType::reqParamValue:
            // getRequiredString throws for a missing or non-text id, and that exception leaves
            // this handler.
            sendCurrentParameterValueToViews (EndpointID::create (getRequiredString (message, "id")));
            break;

        case MessageType::sendGestureStart:
        case MessageType::sendGestureEnd:
        {
            auto id = getRequiredString (message, "id");

            // An empty id could match no parameter, so it is skipped before the lookup.
            if (renderer == nullptr || id.empty())
                break;

            if (auto found = renderer->parameterMap.find (id); found != renderer->parameterMap.end())
            {
                // The one parameter entry supplies either callback, chosen by which of the two
                // message types arrived; an unset callback is ignored.
                auto& callback = type->second == MessageType::sendGestureStart ? found->second->gestureStart
                                                                               : found->second->gestureEnd;
                if (callback)
                    callback();
            }

            break;
        }

        case MessageType::reqStateValue:
            sendStoredStateValueToViews (getString (message, "key"));
            break;

        case MessageType::sendStateValue:
        {
            // A key that is missing, not text or empty could not be saved with the state.
            auto key = message["key"];

            if (! key.isString() || key.getString().empty())
                throw std::runtime_error ("A stored value needs a key that is a text and not empty");

            setStoredStateValue (std::string (key.getString()), message["value"]);
            break;
        }

        case MessageType::clearAllStateValues:
            clearAllStoredStateValues();
            break;

        case MessageType::reqFullState:
            // Without a replyType there is no type to reply under, so the request is ignored.
            if (auto replyType = getString (message, "replyType"); ! replyType.empty())
                sendMessageToView (view, replyType, getFullStoredState());
            break;

        case MessageType::sendFullState:
            // A value that is not an object is ignored, leaving the stored state as it was.
            if (auto state = message["value"]; state.isObject())
                setFullStoredState (state);
            break;

        case MessageType::setCPUInfoRate:
            // A missing framesPerCallback reads as 0; the 64-bit reading is narrowed to the
            // queue's 32-bit count.
            clientEventQueue->setFramesPerCPUReport (static_cast<int32_t> (getNumber<int64_t> (message, "framesPerCallback", 0)));
            break;

        case MessageType::addEndpointListener:
        {
            auto endpointID = getString (message, "endpoint");
            auto replyType = getString (message, "replyType");

            // Over-long texts drop the request with no reply, keeping within what the event
            // queue's records can carry.
            if (endpointID.size() > maxEndpointIDLength || replyType.size() > maxReplyTypeLength)
                break;

            // A granularity outside 32 bits is as unusable as any other outside the range.
            auto granularity = getNumber<int64_t> (message, "granularity", 0);

            // A granularity outside 0 to 0xffffffff becomes 0: -1 and 4294967296 both give 0,
            // while 4096 passes unchanged.
            startEndpointData (view, EndpointID::create (endpointID), replyType,
                               granularity >= 0 && granularity <= 0xffffffff ? static_cast<uint32_t> (granularity) : 0,
                               getNumber<bool> (message, "fullAudioData", false));
            break;
        }

        case MessageType::removeEndpointListener:
            // No length check is needed here, since removal only looks up a listener and adds
            // nothing.
            stopEndpointData (view, EndpointID::create (getString (message, "endpoint")), getString (message, "replyType"));
            break;

        case MessageType::getPreference:
        {
            auto key = getString (message, "key");
            // The answer goes only to the asking view, with the key echoed so that the page can
            // match it to its request.
            auto result = Farhaven::Preferences::getPreference (key, getString (message, "defaultValue"));
            sendMessageToView (view, "preference_value", value::createObject ({}, "key", key, "value", result));
            break;
        }

        case MessageType::setPreference:
            Farhaven::Preferences::setPreference (getString (message, "key"), getString (message, "value"));
            break;

        case MessageType::reloadEditor:
            // Only a flag is stored in the preferences; nothing in this handler reloads the
            // editor.
            Farhaven::Preferences::setPreference ("_pendingEditorReload", "true");
            break;

        case MessageType::openManual:
            openExternalManual();
            break;

        case MessageType::openURL:
            openExternalURL (getString (message, "url"));
            break;
    }
}

//==============================================================================
void Patch::sendMessageToView (PatchView& view, std::string_view type, const value::ValueView& message) const
{
    // A reply to a view that is no longer in the patch's list is dropped.
    if (std::find (views.begin(), views.end(), &view) == views.end())
        return;

    // Each reply is wrapped as an object with a "type" member and a "message" member.
    view.sendMessage (value::createObject ({}, "type", type, "message", message));
}

void Patch::sendCurrentParameterValueToViews (const EndpointID& endpointID) const
{
    // Nothing is sent without a renderer or for an empty ID, and nothing for an ID that names no
    // parameter.
    if (renderer == nullptr || endpointID.empty())
        return;

    if (auto found = renderer->parameterMap.find (endpointID.toString()); found != renderer->parameterMap.end())
        broadcastMessageToViews ("param_value", value::createObject ({}, "endpointID", endpointID.toString(),
                                                                     "value", found->second->getCurrentValue()));
}

} // namespace vesper
