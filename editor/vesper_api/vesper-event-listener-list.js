// A list of listener functions per event type, which the patch connection and the page's
// elements build on.

export class EventListenerList
{
    constructor()
    {
        // A Map, so that type names such as "constructor" cannot collide with object properties.
        this.listenersPerType = new Map();
    }

    /** Adds a listener for a type; a listener added twice is called twice. */
    addEventListener (type, listener)
    {
        if (! type || ! listener)
            return;

        const list = this.listenersPerType.get (type);

        if (list)
            list.push (listener);
        else
            this.listenersPerType.set (type, [listener]);
    }

    /** Removes the first occurrence of a listener for a type. */
    removeEventListener (type, listener)
    {
        if (! type || ! listener)
            return;

        const list = this.listenersPerType.get (type);

        if (! list)
            return;

        const index = list.indexOf (listener);

        if (index >= 0)
            list.splice (index, 1);

        if (list.length === 0)
            this.listenersPerType.delete (type);
    }

    /** Adds a listener that removes itself before it is called for the first time. */
    addSingleUseListener (type, listener)
    {
        if (! type || ! listener)
            return;

        const wrapper = (event) =>
        {
            this.removeEventListener (type, wrapper);
            listener (event);
        };

        this.addEventListener (type, wrapper);
    }

    /** Calls the listeners of a type synchronously, in the order they were added. */
    dispatchEvent (type, event)
    {
        const list = this.listenersPerType.get (type);

        // A copy, so that listeners that add or remove listeners do not disturb this dispatch.
        if (list)
            for (const listener of [...list])
                listener (event);
    }

    /** Returns the number of listeners for a type. */
    getNumListenersForType (type)
    {
        return this.listenersPerType.get (type)?.length ?? 0;
    }
}
