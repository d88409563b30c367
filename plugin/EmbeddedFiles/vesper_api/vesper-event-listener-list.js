// Stand-in until the client scripts arrive: a map from event type to its listeners.
export class EventListenerList
{
    addEventListener (type, listener)
    {
        if (type && listener)
        {
            this.listenersPerType ??= {};
            (this.listenersPerType[type] ??= []).push (listener);
        }
    }

    removeEventListener (type, listener)
    {
        const list = this.listenersPerType?.[type];
        const index = list ? list.indexOf (listener) : -1;

        if (index >= 0)
            list.splice (index, 1);
    }

    addSingleUseListener (type, listener)
    {
        const wrapper = (event) =>
        {
            this.removeEventListener (type, wrapper);
            listener (event);
        };

        this.addEventListener (type, wrapper);
    }

    dispatchEvent (type, event)
    {
        for (const listener of [...(this.listenersPerType?.[type] ?? [])])
            listener (event);
    }

    getNumListenersForType (type)
    {
        return this.listenersPerType?.[type]?.length ?? 0;
    }
}
