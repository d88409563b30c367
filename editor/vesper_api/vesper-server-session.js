// A connection to a patch that runs in a patch server rather than in the plug-in: client and
// server messages travel as JSON texts over a WebSocket. Besides what every connection does,
// a session can load a patch file and ask for CPU load reports.

import { PatchConnection } from "./vesper-patch-connection.js";

export class ServerSession extends PatchConnection
{
    /** Opens a session with the server at a ws:// or wss:// address. */
    constructor (serverAddress, createSocket = (address) => new WebSocket (address))
    {
        super();
        this.pendingMessages = [];
        this.socket = createSocket (serverAddress);

        this.socket.addEventListener ("open", () =>
        {
            for (const text of this.pendingMessages)
                this.socket.send (text);

            this.pendingMessages = [];
            this.dispatchEvent ("session_open", {});
        });

        this.socket.addEventListener ("message", (event) =>
        {
            let message;

            try
            {
                message = JSON.parse (event.data);
            }
            catch
            {
                return;     // not a server message
            }

            this.deliverMessageFromServer (message);
        });

        this.socket.addEventListener ("close", () => this.dispatchEvent ("session_closed", {}));
    }

    /** Asks the server to load a patch file (an empty name unloads). */
    loadPatch (patchFile)                   { this.sendMessageToServer ({ type: "load_patch", file: patchFile }); }
    /** Unloads the server's patch. */
    unload()                                { this.sendMessageToServer ({ type: "unload" }); }
    /** Asks for a "cpu_info" report every so many frames; 0 stops the reports. */
    setCPULevelUpdateRate (framesPerCallback)   { this.sendMessageToServer ({ type: "set_cpu_info_rate", framesPerCallback }); }
    /** Adds a listener for the CPU load reports. */
    addCPUListener (listener)               { this.addEventListener ("cpu_info", listener); }
    /** Removes a listener for the CPU load reports. */
    removeCPUListener (listener)            { this.removeEventListener ("cpu_info", listener); }

    /** Closes the session. */
    dispose()
    {
        this.pendingMessages = [];
        this.socket.close();
    }

    sendMessageToServer (message)
    {
        const text = JSON.stringify (message);

        if (this.socket.readyState === 1)
            this.socket.send (text);
        else if (this.socket.readyState === 0)
            this.pendingMessages.push (text);
    }
}

export default ServerSession;
