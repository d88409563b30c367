// Stand-in until the client scripts arrive: an on-screen keyboard element that reports the
// notes it plays as short MIDI messages.
export class PianoKeyboard extends HTMLElement
{
    attachToPatchConnection (connection, midiInputEndpointID)
    {
        this.connection = connection;
        this.midiInputEndpointID = midiInputEndpointID;
    }

    playNote (note, isOn)
    {
        this.connection?.sendMIDIInputEvent?.(this.midiInputEndpointID, ((isOn ? 0x90 : 0x80) << 16) | (note << 8) | (isOn ? 100 : 0));
    }
}

if (! window.customElements.get ("vesper-piano-keyboard"))
    window.customElements.define ("vesper-piano-keyboard", PianoKeyboard);
