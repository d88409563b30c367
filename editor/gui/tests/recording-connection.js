// A stand-in for the host page's patch connection: the same operations and listener lists, but
// every client message is kept in `sent` instead of going to a patch, and tests play the patch's
// part through deliverMessageFromServer and the helpers at the end.

class EventListenerList
{
    constructor()
    {
        this.listeners = new Map();
    }

    addEventListener (type, listener)
    {
        if (type && listener)
        {
            if (! this.listeners.has (type))
                this.listeners.set (type, []);

            this.listeners.get (type).push (listener);
        }
    }

    removeEventListener (type, listener)
    {
        const list = this.listeners.get (type);
        const index = list ? list.indexOf (listener) : -1;

        if (index >= 0)
            list.splice (index, 1);
    }

    addSingleUseListener (type, listener)
    {
        const once = (event) =>
        {
            this.removeEventListener (type, once);
            listener (event);
        };

        this.addEventListener (type, once);
    }

    dispatchEvent (type, event)
    {
        for (const listener of [...(this.listeners.get (type) ?? [])])
            listener (event);
    }

    getNumListenersForType (type)
    {
        return this.listeners.get (type)?.length ?? 0;
    }
}

export class RecordingPatchConnection extends EventListenerList
{
    constructor()
    {
        super();
        this.manifest = {};
        this.sent = [];
    }

    sendMessageToServer (message)
    {
        // Kept as the JSON text would carry it, so members left undefined vanish as on the wire.
        this.sent.push (JSON.parse (JSON.stringify (message)));
    }

    requestStatusUpdate()                     { this.sendMessageToServer ({ type: "req_status" }); }
    addStatusListener (listener)              { this.addEventListener ("status", listener); }
    removeStatusListener (listener)           { this.removeEventListener ("status", listener); }
    resetToInitialState()                     { this.sendMessageToServer ({ type: "req_reset" }); }

    sendEventOrValue (endpointID, value, rampFrames, timeoutMillisecs)
    {
        this.sendMessageToServer ({ type: "send_value", id: endpointID, value, rampFrames, timeout: timeoutMillisecs });
    }

    sendMIDIInputEvent (endpointID, shortMIDICode)  { this.sendEventOrValue (endpointID, { message: shortMIDICode }); }
    sendParameterGestureStart (id)            { this.sendMessageToServer ({ type: "send_gesture_start", id }); }
    sendParameterGestureEnd (id)              { this.sendMessageToServer ({ type: "send_gesture_end", id }); }
    requestStoredStateValue (key)             { this.sendMessageToServer ({ type: "req_state_value", key }); }
    sendStoredStateValue (key, value)         { this.sendMessageToServer ({ type: "send_state_value", key, value }); }
    clearAllStoredStateValues()               { this.sendMessageToServer ({ type: "clear_all_state_values" }); }
    addStoredStateValueListener (listener)    { this.addEventListener ("state_key_value", listener); }
    removeStoredStateValueListener (listener) { this.removeEventListener ("state_key_value", listener); }
    sendFullStoredState (value)               { this.sendMessageToServer ({ type: "send_full_state", value }); }

    requestFullStoredState (callback)
    {
        const replyType = "fullstate_response_" + Math.floor (Math.random() * 100000000);
        this.addSingleUseListener (replyType, callback);
        this.sendMessageToServer ({ type: "req_full_state", replyType });
    }

    addEndpointListener (endpointID, listener, granularity, sendFullAudioData)
    {
        const replyType = "event_" + endpointID + "_" + Math.floor (Math.random() * 100000000);
        listener["vesper_endpointListenerID_" + endpointID] = replyType;
        this.addEventListener (replyType, listener);
        this.sendMessageToServer ({ type: "add_endpoint_listener", endpoint: endpointID, replyType,
                                    granularity, fullAudioData: sendFullAudioData });
    }

    removeEndpointListener (endpointID, listener)
    {
        const property = "vesper_endpointListenerID_" + endpointID;
        const replyType = listener[property];
        listener[property] = undefined;
        this.removeEventListener (replyType, listener);
        this.sendMessageToServer ({ type: "remove_endpoint_listener", endpoint: endpointID, replyType });
    }

    requestParameterValue (endpointID)        { this.sendMessageToServer ({ type: "req_param_value", id: endpointID }); }
    addParameterListener (id, listener)       { this.addEventListener ("param_value_" + id, listener); }
    removeParameterListener (id, listener)    { this.removeEventListener ("param_value_" + id, listener); }
    addAllParameterListener (listener)        { this.addEventListener ("param_value", listener); }
    removeAllParameterListener (listener)     { this.removeEventListener ("param_value", listener); }
    getResourceAddress (path)                 { return path.startsWith ("/") ? path : "/" + path; }

    deliverMessageFromServer (message)
    {
        if (message.type === "status")
            this.manifest = message.message?.manifest;

        if (message.type === "param_value")
            this.dispatchEvent ("param_value_" + message.message.endpointID, message.message.value);

        this.dispatchEvent (message.type, message.message);
    }

    // What a test does in the patch's place.

    /** Every client message since the last call. */
    takeSent()
    {
        const sent = this.sent;
        this.sent = [];
        return sent;
    }

    /** Answers as the patch does when a parameter has a value. */
    sendParameter (endpointID, value)
    {
        this.deliverMessageFromServer ({ type: "param_value", message: { endpointID, value } });
    }

    /** Sends a level event to every listener of "levelOut" that is still registered. */
    sendLevel (decibels)
    {
        for (const [type, listeners] of this.listeners)
            if (type.startsWith ("event_levelOut_") && listeners.length > 0)
                this.deliverMessageFromServer ({ type, message: decibels });
    }

    /** Answers a "get_preference". */
    sendPreference (key, value)
    {
        this.deliverMessageFromServer ({ type: "preference_value", message: { key, value } });
    }
}
