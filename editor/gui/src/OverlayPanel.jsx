import { useEffect, useRef } from "react";
import { CrossIcon } from "./icons.jsx";

/** A titled panel over the page that takes the keyboard focus when it opens; Escape closes it. */
export function OverlayPanel ({ isOpen, onClose, title, children })
{
    const panel = useRef (null);

    useEffect (() =>
    {
        if (isOpen)
            panel.current?.focus();
    }, [isOpen]);

    if (! isOpen)
        return null;

    const onKeyDown = (event) =>
    {
        if (event.key === "Escape")
        {
            event.preventDefault();
            event.stopPropagation();
            onClose?.();
        }
    };

    return (
        <div className="overlay-panel" ref={panel} tabIndex={-1} role="dialog" aria-label={title} onKeyDown={onKeyDown}>
            <div className="overlay-header">
                <span className="overlay-title">{title}</span>
                <button type="button" className="overlay-close" title="Close" onClick={onClose}><CrossIcon /></button>
            </div>
            <div className="overlay-content">{children}</div>
        </div>);
}
