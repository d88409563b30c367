// Stand-in until the client scripts arrive: a session with a patch server, which keeps a
// list of patches and hands out connections to them.
export class ServerSession
{
    constructor (sessionID)
    {
        this.sessionID = sessionID;
        this.patches = [];
    }

    requestAvailablePatchList (callback)
    {
        callback (this.patches);
    }
}
