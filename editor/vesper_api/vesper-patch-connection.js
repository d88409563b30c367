// The page's connection to its patch. Every operation sends one client message through
// sendMessageToServer, which a concrete connection provides (the editor page's own, a worker's,
// or a server session's); messages from the patch arrive in deliverMessageFromServer and are
// dispatched to listeners by type.

import { EventListenerList } from "./vesper-event-listener-list.js";
import * as midi from "./vesper-midi-helpers.js";
import * as PianoKeyboard from "./vesper-piano-keyboard.js";
import * as ParameterControls from "./vesper-parameter-controls.js";
import * as GenericPatchView from "./vesper-generic-patch-view.js";

function randomReplySuffix()
{
    return Math.floor (Math.random() * 100000000);
}

export class PatchConnection extends EventListenerList
{
    constructor()
    {
        super();
        this.manifest = undefined;
        this.utilities = { midi, PianoKeyboard, ParameterControls, GenericPatchView };
    }

    //==============================================================================
    /** Asks the patch to send a "status" message. */
    requestStatusUpdate()                             { this.sendMessageToServer ({ type: "req_status" }); }
    /** Adds a listener for "status" messages. */
    addStatusListener (listener)                      { this.addEventListener ("status", listener); }
    /** Removes a listener for "status" messages. */
    removeStatusListener (listener)                   { this.removeEventListener ("status", listener); }

    /** Asks the patch to return to its initial state. */
    resetToInitialState()                             { this.sendMessageToServer ({ type: "req_reset" }); }

    /** Sends a value or an event to an input endpoint. */
    sendEventOrValue (endpointID, value, rampFrames, timeoutMillisecs)
    {
        this.sendMessageToServer ({ type: "send_value", id: endpointID, value, rampFrames, timeout: timeoutMillisecs });
    }

    /** Sends a short MIDI message (byte 0 << 16 | byte 1 << 8 | byte 2) to a MIDI input endpoint. */
    sendMIDIInputEvent (endpointID, shortMIDICode)    { this.sendEventOrValue (endpointID, { message: shortMIDICode }); }

    /** Tells the patch that the user has started to change a parameter. */
    sendParameterGestureStart (endpointID)            { this.sendMessageToServer ({ type: "send_gesture_start", id: endpointID }); }
    /** Tells the patch that the user has finished changing a parameter. */
    sendParameterGestureEnd (endpointID)              { this.sendMessageToServer ({ type: "send_gesture_end", id: endpointID }); }

    //==============================================================================
    /** Asks for a stored value, which arrives as a "state_key_value" message. */
    requestStoredStateValue (key)                     { this.sendMessageToServer ({ type: "req_state_value", key }); }
    /** Stores a value under a key. */
    sendStoredStateValue (key, value)                 { this.sendMessageToServer ({ type: "send_state_value", key, value }); }
    /** Removes every stored value. */
    clearAllStoredStateValues()                       { this.sendMessageToServer ({ type: "clear_all_state_values" }); }
    /** Adds a listener for "state_key_value" messages. */
    addStoredStateValueListener (listener)            { this.addEventListener ("state_key_value", listener); }
    /** Removes a listener for "state_key_value" messages. */
    removeStoredStateValueListener (listener)         { this.removeEventListener ("state_key_value", listener); }

    /** Replaces the whole stored state. */
    sendFullStoredState (fullState)                   { this.sendMessageToServer ({ type: "send_full_state", value: fullState }); }

    /** Asks for the whole stored state; the callback gets it once. */
    requestFullStoredState (callback)
    {
        const replyType = "fullstate_response_" + randomReplySuffix();
        this.addSingleUseListener (replyType, callback);
        this.sendMessageToServer ({ type: "req_full_state", replyType });
    }

    //==============================================================================
    /** Starts sending an endpoint's events, values or audio levels to a listener. */
    addEndpointListener (endpointID, listener, granularity, sendFullAudioData)
    {
        const replyType = "event_" + endpointID + "_" + randomReplySuffix();
        listener["vesper_endpointListenerID_" + endpointID] = replyType;
        this.addEventListener (replyType, listener);
        this.sendMessageToServer ({ type: "add_endpoint_listener", endpoint: endpointID, replyType,
                                    granularity, fullAudioData: sendFullAudioData });
    }

    /** Stops what addEndpointListener started for this listener. */
    removeEndpointListener (endpointID, listener)
    {
        const key = "vesper_endpointListenerID_" + endpointID;
        const replyType = listener?.[key];

        if (! replyType)
            return;

        delete listener[key];
        this.removeEventListener (replyType, listener);
        this.sendMessageToServer ({ type: "remove_endpoint_listener", endpoint: endpointID, replyType });
    }

    //==============================================================================
    /** Asks for a parameter's value, which arrives as a "param_value" message. */
    requestParameterValue (endpointID)                { this.sendMessageToServer ({ type: "req_param_value", id: endpointID }); }
    /** Adds a listener for one parameter's values. */
    addParameterListener (endpointID, listener)       { this.addEventListener ("param_value_" + endpointID, listener); }
    /** Removes a listener for one parameter's values. */
    removeParameterListener (endpointID, listener)    { this.removeEventListener ("param_value_" + endpointID, listener); }
    /** Adds a listener for every parameter's values. */
    addAllParameterListener (listener)                { this.addEventListener ("param_value", listener); }
    /** Removes a listener for every parameter's values. */
    removeAllParameterListener (listener)             { this.removeEventListener ("param_value", listener); }

    /** Returns the address from which the page can load one of the patch's files. */
    getResourceAddress (path)                         { return path; }

    /** Returns the platform's version module, where the patch provides one. */
    async getVesperVersion()                          { return await import ("/vesper_api/vesper-version.js"); }

    //==============================================================================
    /** Hands a message from the patch to the listeners of its type. */
    deliverMessageFromServer (message)
    {
        if (message?.type === "status")
            this.manifest = message.message?.manifest;
        else if (message?.type === "param_value")
            this.dispatchEvent ("param_value_" + message.message?.endpointID, message.message?.value);

        this.dispatchEvent (message?.type, message?.message);
    }

    /** Sends a client message to the patch; a concrete connection provides it. */
    sendMessageToServer (message)
    {
        throw new Error ("This connection cannot send " + message?.type);
    }
}
