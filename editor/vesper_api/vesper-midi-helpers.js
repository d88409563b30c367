// Functions that take short MIDI messages apart. A message is one integer holding up to three
// bytes: byte 0 << 16 | byte 1 << 8 | byte 2, as the patch sends and receives them.

const noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function getByte0 (message)                { return (message >> 16) & 0xff; }
export function getByte1 (message)                { return (message >> 8) & 0x7f; }
export function getByte2 (message)                { return message & 0x7f; }

/** Returns the message from its three bytes. */
export function createMessage (byte0, byte1 = 0, byte2 = 0)
{
    return ((byte0 & 0xff) << 16) | ((byte1 & 0x7f) << 8) | (byte2 & 0x7f);
}

/** Returns the message type: the high four bits of the status byte. */
export function getMessageType (message)          { return getByte0 (message) >> 4; }
/** Returns the channel, 0 to 15. */
export function getChannel0to15 (message)         { return getByte0 (message) & 0x0f; }
/** Returns the channel, 1 to 16. */
export function getChannel1to16 (message)         { return getChannel0to15 (message) + 1; }

export function isNoteOn (message)                { return getMessageType (message) === 0x9 && getByte2 (message) !== 0; }
export function isNoteOff (message)               { return getMessageType (message) === 0x8 || (getMessageType (message) === 0x9 && getByte2 (message) === 0); }
export function getNoteNumber (message)           { return getByte1 (message); }
export function getVelocity (message)             { return getByte2 (message); }

export function isAftertouch (message)            { return getMessageType (message) === 0xa; }
export function isController (message)            { return getMessageType (message) === 0xb; }
export function getControllerNumber (message)     { return getByte1 (message); }
export function getControllerValue (message)      { return getByte2 (message); }
export function isProgramChange (message)         { return getMessageType (message) === 0xc; }
export function getProgramChangeNumber (message)  { return getByte1 (message); }
export function isChannelPressure (message)       { return getMessageType (message) === 0xd; }
export function isPitchWheel (message)            { return getMessageType (message) === 0xe; }
/** Returns the pitch wheel position, 0 to 16383 (8192 is the centre). */
export function getPitchWheelValue (message)      { return getByte1 (message) | (getByte2 (message) << 7); }

export function noteOn (channel0to15, note, velocity)   { return createMessage (0x90 | channel0to15, note, velocity); }
export function noteOff (channel0to15, note, velocity = 0) { return createMessage (0x80 | channel0to15, note, velocity); }

/** Returns a note's name without its octave ("C#"). */
export function getNoteName (note)                { return noteNames[((note % 12) + 12) % 12]; }
/** Returns a note's octave, middle C (60) being in octave 3. */
export function getOctaveNumber (note)            { return Math.floor (note / 12) - 2; }
/** Returns a note's name with its octave ("C3"). */
export function getNoteNameWithOctaveNumber (note)    { return getNoteName (note) + getOctaveNumber (note); }
/** True for the white keys. */
export function isNatural (note)                  { return ! getNoteName (note).includes ("#"); }

/** Returns a short readable description of a message. */
export function getMIDIDescription (message)
{
    const channel = "Channel " + getChannel1to16 (message);

    if (isNoteOn (message))          return `Note-On: ${getNoteNameWithOctaveNumber (getNoteNumber (message))} Velocity ${getVelocity (message)} ${channel}`;
    if (isNoteOff (message))         return `Note-Off: ${getNoteNameWithOctaveNumber (getNoteNumber (message))} Velocity ${getVelocity (message)} ${channel}`;
    if (isAftertouch (message))      return `Aftertouch: ${getNoteNameWithOctaveNumber (getNoteNumber (message))} ${getByte2 (message)} ${channel}`;
    if (isController (message))      return `Controller ${getControllerNumber (message)}: ${getControllerValue (message)} ${channel}`;
    if (isProgramChange (message))   return `Program Change: ${getProgramChangeNumber (message)} ${channel}`;
    if (isChannelPressure (message)) return `Channel Pressure: ${getByte1 (message)} ${channel}`;
    if (isPitchWheel (message))      return `Pitch Wheel: ${getPitchWheelValue (message)} ${channel}`;

    return "MIDI: " + [getByte0 (message), getByte1 (message), getByte2 (message)]
                        .map (b => b.toString (16).padStart (2, "0")).join (" ");
}
