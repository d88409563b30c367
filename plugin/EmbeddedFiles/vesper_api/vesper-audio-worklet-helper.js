// Stand-in until the client scripts arrive: runs a patch inside a browser audio worklet;
// this plug-in renders natively, so the helper only reports that it is not available.
export async function createAudioWorkletNodePatchConnection()
{
    throw new Error ("Audio worklets are not available in this plug-in");
}
