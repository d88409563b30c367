// Stand-in until the client scripts arrive: a plain list of the patch's parameters, shown
// when a patch brings no view of its own.
export default function createGenericPatchView (connection)
{
    const view = document.createElement ("div");
    view.textContent = connection.manifest?.name ?? "";
    return view;
}
