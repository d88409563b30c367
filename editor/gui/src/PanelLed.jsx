const ledColours = {
    red:   { off: "#3a1111", on: "#ff2222", glow: "0 0 6px #ff2222, 0 0 12px rgba(255,34,34,0.4)" },
    green: { off: "#0a2a0a", on: "#22dd22", glow: "0 0 6px #22dd22, 0 0 12px rgba(34,221,34,0.4)" },
};

/** A round indicator lamp with an optional caption above or below it. */
export function PanelLed ({ color = "red", on = false, label, labelPosition = "below" })
{
    const colours = ledColours[color] ?? ledColours.red;
    const caption = label !== undefined ? <div className="led-label">{label}</div> : null;

    return (
        <div className="led-group">
            {labelPosition === "above" && caption}
            <div className={"led" + (on ? " on" : "")}
                 style={{ background: on ? colours.on : colours.off, boxShadow: on ? colours.glow : "none" }} />
            {labelPosition !== "above" && caption}
        </div>);
}
