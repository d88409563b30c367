// Stand-in until the client scripts arrive: loads the patch's own view module, or the
// generic view when the patch has none, and returns its element.
export async function createPatchView (connection, preferredType)
{
    const view = connection.manifest?.view;
    const source = (view?.src && preferredType !== "generic") ? connection.getResourceAddress (view.src)
                                                              : "./vesper-generic-patch-view.js";
    const module = await import (source);
    return await module.default?.(connection);
}

export async function createPatchViewHolder (connection, preferredType)
{
    const holder = document.createElement ("div");
    const view = await createPatchView (connection, preferredType);

    if (view)
        holder.appendChild (view);

    return holder;
}
