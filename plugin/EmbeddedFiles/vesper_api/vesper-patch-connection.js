// Stand-in until the client scripts arrive: the page's side of the connection to its patch.
// Every request is one message; sendMessageToServer is supplied by the host page.
import { EventListenerList } from "./vesper-event-listener-list.js";

export class PatchConnection extends EventListenerList
{
    requestStatusUpdate()                           { this.sendMessageToServer ({ type: "req_status" }); }
    addStatusListener (listener)                    { this.addEventListener ("status", listener); }
    removeStatusListener (listener)                 { this.removeEventListener ("status", listener); }
    resetToInitialState()                           { this.sendMessageToServer ({ type: "req_reset" }); }

    sendEventOrValue (id, value, rampFrames, timeout)
    {
        this.sendMessageToServer ({ type: "send_value", id, value, rampFrames, timeout });
    }

    sendParameterGestureStart (id)                  { this.sendMessageToServer ({ type: "send_gesture_start", id }); }
    sendParameterGestureEnd (id)                    { this.sendMessageToServer ({ type: "send_gesture_end", id }); }
    requestStoredStateValue (key)                   { this.sendMessageToServer ({ type: "req_state_value", key }); }
    sendStoredStateValue (key, value)               { this.sendMessageToServer ({ type: "send_state_value", key, value }); }
    addStoredStateValueListener (listener)          { this.addEventListener ("state_key_value", listener); }
    removeStoredStateValueListener (listener)       { this.removeEventListener ("state_key_value", listener); }
    requestParameterValue (id)                      { this.sendMessageToServer ({ type: "req_param_value", id }); }
    addParameterListener (id, listener)             { this.addEventListener ("param_value_" + id, listener); }
    removeParameterListener (id, listener)          { this.removeEventListener ("param_value_" + id, listener); }
    addAllParameterListener (listener)              { this.addEventListener ("param_value", listener); }
    removeAllParameterListener (listener)           { this.removeEventListener ("param_value", listener); }
    getResourceAddress (path)                       { return path; }

    deliverMessageFromServer (message)
    {
        if (message.type === "status")
            this.manifest = message.message?.manifest;
        else if (message.type === "param_value")
            this.dispatchEvent ("param_value_" + message.message.endpointID, message.message.value);

        this.dispatchEvent (message.type, message.message);
    }
}
