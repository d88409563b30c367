// Stand-in until the client scripts arrive: reading the parts of short MIDI messages.
export function getByte0 (message)      { return (message >> 16) & 0xff; }
export function getByte1 (message)      { return (message >> 8) & 0x7f; }
export function getByte2 (message)      { return message & 0x7f; }
export function getChannel0to15 (message) { return getByte0 (message) & 0x0f; }
export function isNoteOn (message)      { return (getByte0 (message) & 0xf0) === 0x90 && getByte2 (message) !== 0; }
export function isNoteOff (message)     { return (getByte0 (message) & 0xf0) === 0x80 || ((getByte0 (message) & 0xf0) === 0x90 && getByte2 (message) === 0); }
export function getNoteNumber (message) { return getByte1 (message); }
