// Runs a patch inside a browser audio worklet. The page side loads a worklet module and talks
// to the processor in it through a patch connection over the node's message port; the worklet
// side registers a processor that hands client messages and audio blocks to a patch object.

import { PatchConnection } from "./vesper-patch-connection.js";

/** Page side: loads the worklet module and returns the audio node and a connection to its patch. */
export async function createAudioWorkletPatchConnection (audioContext, workletModuleAddress, processorName, nodeOptions = {})
{
    await audioContext.audioWorklet.addModule (workletModuleAddress);
    const node = new AudioWorkletNode (audioContext, processorName, nodeOptions);

    class WorkletPatchConnection extends PatchConnection
    {
        sendMessageToServer (message)   { node.port.postMessage (message); }
    }

    const connection = new WorkletPatchConnection();
    node.port.onmessage = (event) => connection.deliverMessageFromServer (event.data);
    return { node, connection };
}

/** Worklet side: registers a processor that runs the patch objects made by createPatch.
    A patch object has process (inputs, outputs) and handleClientMessage (message, sendToPage). */
export function registerPatchWorkletProcessor (processorName, createPatch)
{
    class PatchWorkletProcessor extends AudioWorkletProcessor
    {
        constructor (options)
        {
            super (options);
            this.patch = createPatch (options, sampleRate);
            const sendToPage = (type, message) => this.port.postMessage ({ type, message });
            this.port.onmessage = (event) => this.patch.handleClientMessage?.(event.data, sendToPage);
        }

        process (inputs, outputs)
        {
            this.patch.process?.(inputs, outputs);
            return true;
        }
    }

    registerProcessor (processorName, PatchWorkletProcessor);
}
