// The view used for a patch whose manifest names no view of its own: it lists the patch's
// parameters with the parameter controls, and adds a keyboard when the patch takes MIDI.

import * as controls from "./vesper-parameter-controls.js";
import { PianoKeyboard } from "./vesper-piano-keyboard.js";

/** True for an input endpoint that carries short MIDI messages. */
export function isMIDIInput (endpoint)
{
    const types = endpoint?.dataTypes ?? (endpoint?.dataType ? [endpoint.dataType] : []);

    return endpoint?.endpointType === "event"
        && types.some (t => t?.type === "object" && String (t.class ?? "").includes ("Message")
                              && Object.keys (t.members ?? {}).length === 1);
}

/** True for an input endpoint that the patch offers as a parameter. */
export function isParameter (endpoint)
{
    return endpoint?.endpointType !== "stream"
        && typeof endpoint?.annotation?.name === "string"
        && ! endpoint.annotation.hidden
        && ! isMIDIInput (endpoint);
}

class GenericPatchView extends HTMLElement
{
    constructor (patchConnection)
    {
        super();
        this.patchConnection = patchConnection;
        this.statusListener = (status) => this.refresh (status);
        this.style.display = "block";
        this.style.padding = "8px";
        this.style.overflow = "auto";
    }

    connectedCallback()
    {
        this.patchConnection.addStatusListener (this.statusListener);
        this.patchConnection.requestStatusUpdate();
    }

    disconnectedCallback()
    {
        this.patchConnection.removeStatusListener (this.statusListener);
        this.replaceChildren();
    }

    refresh (status)
    {
        const title = document.createElement ("div");
        title.className = "vesper-generic-view-title";
        title.textContent = status?.manifest?.name ?? "";

        const parameters = document.createElement ("div");
        parameters.className = "vesper-generic-view-parameters";
        const inputs = status?.details?.inputs ?? [];

        for (const endpoint of inputs.filter (isParameter))
            parameters.appendChild (controls.createLabelledControl (this.patchConnection, endpoint));

        this.replaceChildren (title, parameters);

        const midiInput = inputs.find (isMIDIInput);

        if (midiInput)
        {
            const keyboard = new PianoKeyboard();
            keyboard.attachToPatchConnection (this.patchConnection, midiInput.endpointID);
            this.appendChild (keyboard);
        }
    }
}

if (! customElements.get ("vesper-generic-patch-view"))
    customElements.define ("vesper-generic-patch-view", GenericPatchView);

/** Creates the generic view for a connection. */
export default function createPatchView (patchConnection)
{
    return new GenericPatchView (patchConnection);
}
