/** A square keypad key; function keys (the arrows) use the small orange lettering. */
export function PanelButton ({ label, isFunc = false, active = false, onClick, onPointerDown, onPointerUp, style })
{
    const className = "panel-btn " + (isFunc ? "panel-btn-func" : "panel-btn-num") + (active ? " panel-btn-active" : "");

    return (
        <button type="button" className={className} style={style}
                onClick={onClick} onPointerDown={onPointerDown} onPointerUp={onPointerUp}>
            {label}
        </button>);
}
