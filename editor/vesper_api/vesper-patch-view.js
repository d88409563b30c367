// Makes the element that shows a patch's view: the patch's own view module when its manifest
// names one, else the generic view, inside a holder that follows its parent's size.

const defaultMinScale = 0.25;
const defaultMaxScale = 5.0;

function getManifestView (manifest)
{
    return Array.isArray (manifest?.view) ? manifest.view[0] : manifest?.view;
}

/** Creates the patch's view element, or returns undefined when there is nothing to show. */
export async function createPatchView (connection, preferredType)
{
    if (! connection?.manifest)
        return undefined;

    let view = getManifestView (connection.manifest);

    if (preferredType === "generic" && view?.src)
        view = undefined;

    const address = view?.src ? connection.getResourceAddress (view.src) : "./vesper-generic-patch-view.js";
    const viewModule = await import (address);
    const element = await viewModule?.default?.(connection);

    if (! element)
        return undefined;

    element.style.display = "block";

    if (view?.width > 10)
        element.style.width = view.width + "px";

    if (view?.height > 10)
        element.style.height = view.height + "px";

    return element;
}

class PatchViewHolder extends HTMLElement
{
    constructor (view)
    {
        super();
        this.view = view;
        this.style.display = "block";
        this.style.position = "relative";
        this.style.width = "100%";
        this.style.height = "100%";
        this.style.overflow = "visible";
        this.style.transformOrigin = "0% 0%";
    }

    connectedCallback()
    {
        if (this.view)
            this.appendChild (this.view);

        this.resizeObserver = new ResizeObserver (() => this.updateScale());

        if (this.parentElement)
            this.resizeObserver.observe (this.parentElement);

        this.updateScale();
    }

    disconnectedCallback()
    {
        this.resizeObserver?.disconnect();
        this.resizeObserver = undefined;
        this.replaceChildren();
    }

    /** Scales the view to fit its parent, within the limits the view offers; views that offer none are never scaled. */
    updateScale()
    {
        const limits = this.view?.getScaleFactorLimits?.();
        const parent = this.parentElement;

        if (! parent || ! limits || (limits.minScale === undefined && limits.maxScale === undefined))
        {
            this.style.transform = "none";
            return;
        }

        const style = getComputedStyle (parent);
        const innerWidth  = parent.clientWidth  - parseFloat (style.paddingLeft) - parseFloat (style.paddingRight);
        const innerHeight = parent.clientHeight - parseFloat (style.paddingTop)  - parseFloat (style.paddingBottom);
        const viewWidth  = this.view.offsetWidth  || 1;
        const viewHeight = this.view.offsetHeight || 1;

        const scale = Math.min (limits.maxScale ?? defaultMaxScale,
                                Math.max (limits.minScale ?? defaultMinScale,
                                          Math.min (innerWidth / viewWidth, innerHeight / viewHeight)));

        this.style.transform = `scale(${scale})`;
    }
}

if (! customElements.get ("vesper-patch-view-holder"))
    customElements.define ("vesper-patch-view-holder", PatchViewHolder);

/** Creates the patch's view inside a holder element, or returns undefined when there is nothing to show. */
export async function createPatchViewHolder (connection, preferredType)
{
    const view = await createPatchView (connection, preferredType);

    if (view)
        return new PatchViewHolder (view);

    return undefined;
}
