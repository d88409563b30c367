// An on-screen piano keyboard. Pressing keys with the mouse or a finger plays notes: the
// element sends note-on and note-off messages to a patch's MIDI input once attached to a
// connection, and dispatches "note-down" and "note-up" events either way.

import * as midi from "./vesper-midi-helpers.js";

const whiteKeyWidth = 20;
const blackKeyWidth = 12;

export class PianoKeyboard extends HTMLElement
{
    static get elementName()            { return "vesper-piano-keyboard"; }

    constructor ({ rootNote = 36, numNotes = 61, velocity = 100, channel = 0 } = {})
    {
        super();
        // The keyboard starts on a white key.
        this.rootNote = midi.isNatural (rootNote) ? rootNote : rootNote - 1;
        this.numNotes = numNotes;
        this.velocity = velocity;
        this.channel = channel;
        this.notesDown = new Set();
        this.keys = new Map();

        this.style.display = "block";
        this.style.position = "relative";
        this.style.height = "80px";
        this.style.touchAction = "none";
        this.style.userSelect = "none";
        this.buildKeys();

        this.addEventListener ("pointerdown", (e) => this.handlePointer (e, true));
        this.addEventListener ("pointerup", (e) => this.handlePointer (e, false));
        this.addEventListener ("pointercancel", (e) => this.handlePointer (e, false));
        this.addEventListener ("pointerleave", () => this.allNotesOff());
    }

    /** Sends the keyboard's notes to a MIDI input endpoint of the connection. */
    attachToPatchConnection (patchConnection, midiInputEndpointID)
    {
        this.patchConnection = patchConnection;
        this.midiInputEndpointID = midiInputEndpointID;
    }

    buildKeys()
    {
        let numWhiteKeys = 0;

        for (let note = this.rootNote; note < this.rootNote + this.numNotes; ++note)
        {
            const key = document.createElement ("div");
            key.dataset.note = String (note);
            key.style.position = "absolute";
            key.style.boxSizing = "border-box";
            key.style.border = "1px solid #222";

            if (midi.isNatural (note))
            {
                key.className = "vesper-white-key";
                key.style.left = (numWhiteKeys * whiteKeyWidth) + "px";
                key.style.width = whiteKeyWidth + "px";
                key.style.height = "100%";
                ++numWhiteKeys;
            }
            else
            {
                // Straddles the line between the white keys on either side.
                key.className = "vesper-black-key";
                key.style.left = (numWhiteKeys * whiteKeyWidth - blackKeyWidth / 2) + "px";
                key.style.width = blackKeyWidth + "px";
                key.style.height = "60%";
                key.style.zIndex = "1";
            }

            this.keys.set (note, key);
            this.appendChild (key);
        }

        this.style.width = (numWhiteKeys * whiteKeyWidth) + "px";
        this.refreshKeyColours();
    }

    handlePointer (event, isDown)
    {
        const note = Number (event.target?.dataset?.note);

        if (! Number.isInteger (note))
            return;

        if (isDown)
            this.noteDown (note);
        else
            this.noteUp (note);
    }

    /** Starts a note, as a press of its key does. */
    noteDown (note)
    {
        if (this.notesDown.has (note))
            return;

        this.notesDown.add (note);
        this.sendMIDI (midi.noteOn (this.channel, note, this.velocity));
        this.dispatchEvent (new CustomEvent ("note-down", { detail: { note } }));
        this.refreshKeyColours();
    }

    /** Ends a note, as a release of its key does. */
    noteUp (note)
    {
        if (! this.notesDown.delete (note))
            return;

        this.sendMIDI (midi.noteOff (this.channel, note));
        this.dispatchEvent (new CustomEvent ("note-up", { detail: { note } }));
        this.refreshKeyColours();
    }

    /** Ends every note that is down. */
    allNotesOff()
    {
        for (const note of [...this.notesDown])
            this.noteUp (note);
    }

    sendMIDI (message)
    {
        if (this.patchConnection && this.midiInputEndpointID)
            this.patchConnection.sendMIDIInputEvent (this.midiInputEndpointID, message);
    }

    refreshKeyColours()
    {
        for (const [note, key] of this.keys)
        {
            const isBlack = key.className === "vesper-black-key";
            key.style.background = this.notesDown.has (note) ? "#6af" : (isBlack ? "#111" : "#eee");
        }
    }
}

if (! customElements.get (PianoKeyboard.elementName))
    customElements.define (PianoKeyboard.elementName, PianoKeyboard);

export default PianoKeyboard;
