// Controls for a patch's parameters: a knob, a switch, a list of options, and a holder that
// labels any of them with the parameter's name and current value. Each control keeps itself in
// step with its parameter through the patch connection while it is on the page.

function clamp (value, min, max)          { return Math.min (max, Math.max (min, value)); }

/** Reads an endpoint's annotation into what a control needs. */
export function getParameterProperties (endpointInfo)
{
    const annotation = endpointInfo?.annotation ?? {};
    const min = Number.isFinite (annotation.min) ? annotation.min : 0;
    const max = Number.isFinite (annotation.max) ? annotation.max : 1;
    const options = typeof annotation.text === "string" && annotation.text.includes ("|")
                      ? annotation.text.split ("|") : undefined;

    return {
        endpointID: endpointInfo?.endpointID,
        name: typeof annotation.name === "string" ? annotation.name : endpointInfo?.endpointID,
        unit: typeof annotation.unit === "string" ? annotation.unit : "",
        min, max,
        step: Number.isFinite (annotation.step) ? annotation.step : 0,
        defaultValue: Number.isFinite (Number (annotation.init)) && annotation.init !== undefined ? Number (annotation.init) : min,
        isBoolean: !! annotation.boolean,
        options,
        hidden: !! annotation.hidden,
    };
}

/** Base of the controls: binds to one parameter of a connection. */
export class ParameterControlBase extends HTMLElement
{
    constructor()
    {
        super();
        this.parameterListener = (value) => this.valueChanged (Number (value));
    }

    /** Binds the control to a parameter; call before the control is put on the page. */
    setEndpoint (patchConnection, endpointInfo)
    {
        this.detachListener();
        this.patchConnection = patchConnection;
        this.properties = getParameterProperties (endpointInfo);
        this.currentValue = this.properties.defaultValue;
        this.attachListener();
        this.valueChanged (this.currentValue);
    }

    connectedCallback()                 { this.attachListener(); }
    disconnectedCallback()              { this.detachListener(); }

    attachListener()
    {
        if (this.isConnected && this.patchConnection && ! this.listening)
        {
            this.listening = true;
            this.patchConnection.addParameterListener (this.properties.endpointID, this.parameterListener);
            this.patchConnection.requestParameterValue (this.properties.endpointID);
        }
    }

    detachListener()
    {
        if (this.listening)
        {
            this.listening = false;
            this.patchConnection.removeParameterListener (this.properties.endpointID, this.parameterListener);
        }
    }

    /** Called with each new value of the parameter; the controls redraw themselves here. */
    valueChanged (value)
    {
        this.currentValue = value;
        this.dispatchEvent (new CustomEvent ("value-changed", { detail: value }));
    }

    /** Snaps a value to the parameter's range and step. */
    constrain (value)
    {
        const { min, max, step } = this.properties;
        value = clamp (value, min, max);

        if (step <= 0)
            return value;

        // Rounded to 12 significant digits, so that 0.01 steps give 0.7 and not 0.7000000000000001.
        const snapped = min + Math.round ((value - min) / step) * step;
        return clamp (Number (snapped.toPrecision (12)), min, max);
    }

    /** Sends a new value to the patch (the patch answers with the value it took). */
    setValue (value)
    {
        this.patchConnection?.sendEventOrValue (this.properties.endpointID, this.constrain (value));
    }

    beginGesture()                      { this.patchConnection?.sendParameterGestureStart (this.properties.endpointID); }
    endGesture()                        { this.patchConnection?.sendParameterGestureEnd (this.properties.endpointID); }

    /** Sends one complete change: gesture start, the value, gesture end. */
    setValueAsGesture (value)
    {
        this.beginGesture();
        this.setValue (value);
        this.endGesture();
    }

    /** Returns the parameter's current value as text, with its unit. */
    getDisplayValue()
    {
        const p = this.properties;

        if (p.options)
            return p.options[clamp (Math.round (this.currentValue - p.min), 0, p.options.length - 1)];

        if (p.isBoolean)
            return this.currentValue >= 0.5 ? "On" : "Off";

        const decimals = p.step >= 1 ? 0 : 2;
        return this.currentValue.toFixed (decimals) + (p.unit ? " " + p.unit : "");
    }
}

//==============================================================================
/** A rotary knob: drag up or down to change the value, double-click for the default. */
export class Knob extends ParameterControlBase
{
    static get elementName()            { return "vesper-knob-control"; }

    constructor()
    {
        super();
        this.style.display = "inline-block";
        this.style.width = "48px";
        this.style.height = "48px";
        this.style.touchAction = "none";
        this.innerHTML = `<svg viewBox="0 0 100 100" width="100%" height="100%">
            <circle cx="50" cy="50" r="40" fill="#333" stroke="#888" stroke-width="4"/>
            <line x1="50" y1="50" x2="50" y2="14" stroke="#fff" stroke-width="6" stroke-linecap="round"/>
          </svg>`;
        this.pointer = this.querySelector ("line");

        this.addEventListener ("pointerdown", (e) => this.startDrag (e));
        this.addEventListener ("dblclick", () => this.setValueAsGesture (this.properties?.defaultValue ?? 0));
    }

    valueChanged (value)
    {
        super.valueChanged (value);
        const { min, max } = this.properties;
        const proportion = max > min ? (value - min) / (max - min) : 0;
        this.pointer?.setAttribute ("transform", `rotate(${-135 + 270 * clamp (proportion, 0, 1)} 50 50)`);
    }

    startDrag (event)
    {
        if (! this.properties)
            return;

        const startY = event.clientY;
        const startValue = this.currentValue;
        const range = this.properties.max - this.properties.min;
        this.setPointerCapture?.(event.pointerId);
        this.beginGesture();

        const move = (e) => this.setValue (startValue + (startY - e.clientY) * range / 200);
        const up = () =>
        {
            this.removeEventListener ("pointermove", move);
            this.removeEventListener ("pointerup", up);
            this.removeEventListener ("pointercancel", up);
            this.endGesture();
        };

        this.addEventListener ("pointermove", move);
        this.addEventListener ("pointerup", up);
        this.addEventListener ("pointercancel", up);
    }
}

/** An on/off switch for a boolean parameter: a click toggles it. */
export class Switch extends ParameterControlBase
{
    static get elementName()            { return "vesper-switch-control"; }

    constructor()
    {
        super();
        this.style.display = "inline-block";
        this.style.width = "40px";
        this.style.height = "20px";
        this.style.borderRadius = "10px";
        this.style.cursor = "pointer";
        this.addEventListener ("click", () => this.setValueAsGesture (this.currentValue >= 0.5 ? this.properties.min : this.properties.max));
    }

    valueChanged (value)
    {
        super.valueChanged (value);
        this.style.background = value >= 0.5 ? "#4a4" : "#555";
        this.setAttribute ("aria-checked", value >= 0.5 ? "true" : "false");
    }
}

/** A list of options for a parameter whose annotation names them ("text": "a|b|c"). */
export class Options extends ParameterControlBase
{
    static get elementName()            { return "vesper-options-control"; }

    constructor()
    {
        super();
        this.select = document.createElement ("select");
        this.select.addEventListener ("change", () => this.setValueAsGesture (this.properties.min + Number (this.select.value)));
        this.appendChild (this.select);
    }

    setEndpoint (patchConnection, endpointInfo)
    {
        const p = getParameterProperties (endpointInfo);
        this.select.replaceChildren (...(p.options ?? []).map ((text, index) =>
        {
            const option = document.createElement ("option");
            option.value = String (index);
            option.textContent = text;
            return option;
        }));

        super.setEndpoint (patchConnection, endpointInfo);
    }

    valueChanged (value)
    {
        super.valueChanged (value);

        if (this.select && this.properties)
            this.select.value = String (Math.round (value - this.properties.min));
    }
}

/** A control with the parameter's name above it and its value below. */
export class LabelledControlHolder extends HTMLElement
{
    static get elementName()            { return "vesper-labelled-control-holder"; }

    constructor (patchConnection, endpointInfo, control)
    {
        super();
        this.style.display = "inline-flex";
        this.style.flexDirection = "column";
        this.style.alignItems = "center";
        this.style.margin = "8px";

        const name = document.createElement ("div");
        name.className = "vesper-control-name";
        name.textContent = getParameterProperties (endpointInfo).name;

        const valueText = document.createElement ("div");
        valueText.className = "vesper-control-value";

        this.control = control;
        control.addEventListener ("value-changed", () => { valueText.textContent = control.getDisplayValue(); });
        valueText.textContent = control.getDisplayValue();
        this.append (name, control, valueText);
    }
}

for (const element of [Knob, Switch, Options, LabelledControlHolder])
    if (! customElements.get (element.elementName))
        customElements.define (element.elementName, element);

/** Makes the control that suits a parameter: options, a switch or a knob. */
export function createControl (patchConnection, endpointInfo)
{
    const p = getParameterProperties (endpointInfo);
    const control = p.options ? new Options() : p.isBoolean ? new Switch() : new Knob();
    control.setEndpoint (patchConnection, endpointInfo);
    return control;
}

/** Makes the control that suits a parameter, with its name and value shown. */
export function createLabelledControl (patchConnection, endpointInfo)
{
    return new LabelledControlHolder (patchConnection, endpointInfo, createControl (patchConnection, endpointInfo));
}
