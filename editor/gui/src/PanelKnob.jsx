import { useId, useRef, useState } from "react";

const facetCount = 16;
const bodyCentre = 68;
const outerRidgeRadius = 67.5;
const innerRidgeRadius = 62;
const ridgeHalfAngle = 5;
const innerRidgeHalfAngle = 0.7 * ridgeHalfAngle;
const lightDirection = 300;
const tickCount = 12;
const firstTickAngle = -230;
const lastTickAngle = 50;

/** The angle in degrees (0 = straight up, clockwise) at which a knob points for a value. */
export function pointerAngle (value, min, max)
{
    return -130 + 260 * (value - min) / (max - min);
}

/** A value moved to the nearest multiple of step, halves upwards; a step of 0 leaves it alone. */
export function snapToStep (value, step)
{
    if (! (step > 0))
        return value;

    // The small nudge keeps a value such as 0.505 on the upper side despite its binary form.
    const multiple = Math.floor (value / step + 0.5 + 1e-9);
    return Number.parseFloat ((multiple * step).toPrecision (12));
}

function degreesToRadians (degrees)
{
    return degrees * Math.PI / 180;
}

/** A point of the knob body drawing at a radius and an angle measured clockwise from up. */
function bodyPoint (radius, angle)
{
    const a = degreesToRadians (angle);
    return [bodyCentre + radius * Math.sin (a), bodyCentre - radius * Math.cos (a)];
}

function pointsText (points)
{
    return points.map (([x, y]) => `${x.toFixed (3)},${y.toFixed (3)}`).join (" ");
}

/** The grip ridges, shaded for the direction the knob points in. */
function Ridges ({ angle })
{
    const ridges = [];

    for (let i = 0; i < facetCount; ++i)
    {
        const alpha = i * 360 / facetCount;
        const phi = ((alpha + angle) % 360 + 360) % 360;
        const c = Math.cos (degreesToRadians (phi - lightDirection));
        const grey = Math.round (255 * Math.max (0.08, 0.14 + 0.06 * c));
        const outerStart = bodyPoint (outerRidgeRadius, alpha - ridgeHalfAngle);
        const innerStart = bodyPoint (innerRidgeRadius, alpha - innerRidgeHalfAngle);
        const corners = [outerStart,
                         bodyPoint (outerRidgeRadius, alpha + ridgeHalfAngle),
                         bodyPoint (innerRidgeRadius, alpha + innerRidgeHalfAngle),
                         innerStart];

        ridges.push (
            <g key={i}>
                <polygon points={pointsText (corners)} fill={`rgb(${grey},${grey},${grey})`}
                         stroke="#060606" strokeWidth="0.5" />
                <line x1={outerStart[0]} y1={outerStart[1]} x2={innerStart[0]} y2={innerStart[1]}
                      stroke={`rgba(255,255,255,${(0.03 + 0.05 * Math.max (0, c)).toFixed (4)})`}
                      strokeWidth="0.4" />
            </g>);
    }

    return ridges;
}

/** The scale around the knob, drawn in a 220 x 220 space. */
function TickRing ({ size })
{
    const ticks = [];

    for (let i = 0; i < tickCount; ++i)
    {
        const a = degreesToRadians (firstTickAngle + i * (lastTickAngle - firstTickAngle) / (tickCount - 1));
        const even = i % 2 === 0;
        const inner = even ? 88 : 90;

        ticks.push (<line key={i}
                          x1={110 + inner * Math.cos (a)} y1={110 + inner * Math.sin (a)}
                          x2={110 + 104 * Math.cos (a)} y2={110 + 104 * Math.sin (a)}
                          stroke={even ? "rgba(255,255,255,0.7)" : "rgba(255,255,255,0.4)"}
                          strokeWidth={even ? 3.6 : 2.2} strokeLinecap="round" />);
    }

    return <svg className="knob-ticks" width={size} height={size} viewBox="0 0 220 220" style={{ left: 0, top: 0 }}>{ticks}</svg>;
}

/** The rotating knob body in its 136 x 136 drawing space. */
function KnobBody ({ angle, diameter, offset })
{
    const id = useId ().replace (/[^A-Za-z0-9_-]/g, "");
    const face = `knob-face-${id}`, slot = `knob-slot-${id}`, inset = `knob-inset-${id}`, glow = `knob-glow-${id}`;

    return (
        <svg className="knob-body" width={diameter} height={diameter} viewBox="0 0 136 136"
             style={{ left: offset, top: offset, transform: `rotate(${angle}deg)` }}>
            <defs>
                <clipPath id={face}><circle cx="68" cy="68" r="57" /></clipPath>
                <linearGradient id={slot} x1="0" y1="0" x2="0" y2="1">
                    <stop offset="0" stopColor="#050505" />
                    <stop offset="0.5" stopColor="#0c0c0c" />
                    <stop offset="1" stopColor="#151515" />
                </linearGradient>
                <filter id={inset} x="-50%" y="-50%" width="200%" height="200%">
                    <feGaussianBlur in="SourceAlpha" stdDeviation="1.4" />
                    <feOffset dy="0.8" result="shifted" />
                    <feComposite in="SourceAlpha" in2="shifted" operator="out" result="rim" />
                    <feFlood floodColor="black" floodOpacity="0.75" />
                    <feComposite in2="rim" operator="in" result="shadow" />
                    <feMerge><feMergeNode in="SourceGraphic" /><feMergeNode in="shadow" /></feMerge>
                </filter>
                <filter id={glow} x="-50%" y="-50%" width="200%" height="200%">
                    <feGaussianBlur in="SourceGraphic" stdDeviation="1.2" result="blurred" />
                    <feMerge><feMergeNode in="blurred" /><feMergeNode in="SourceGraphic" /></feMerge>
                </filter>
            </defs>
            <circle cx="68" cy="68" r="68" fill="#0e0e0e" />
            <Ridges angle={angle} />
            <circle cx="68" cy="68" r="57" fill="#151515" />
            <circle cx="68" cy="68" r="56.5" fill="none" stroke="rgba(255,255,255,0.03)" strokeWidth="0.5" />
            <g clipPath={`url(#${face})`}>
                <rect x="62.25" y="12" width="11.5" height="112" rx="2" fill={`url(#${slot})`} filter={`url(#${inset})`} />
                <line x1="62.25" y1="13" x2="62.25" y2="123" stroke="rgba(0,0,0,0.6)" strokeWidth="0.6" />
                <line x1="73.75" y1="13" x2="73.75" y2="123" stroke="rgba(255,255,255,0.03)" strokeWidth="0.4" />
                <rect className="knob-marker" x="62.25" y="12" width="11.5" height="17.5" rx="2" fill="#e0e0e0"
                      filter={`url(#${glow})`} />
                <rect x="63.25" y="12.5" width="9.5" height="1.5" rx="0.5" fill="rgba(255,255,255,0.35)" />
            </g>
        </svg>);
}

/** A rotary knob dragged up and down; double click returns it to its default value. */
export function PanelKnob ({ label, value = 0.5, defaultValue, onChange, onGestureStart, onGestureEnd,
                             min = 0, max = 1, step = 0, sensitivity = 0.005, size = 40 })
{
    const drag = useRef (null);
    const lastValue = useRef (value);
    const [dragging, setDragging] = useState (false);
    lastValue.current = value;

    const angle = pointerAngle (value, min, max);
    const s = size / 220;
    const wellDiameter = 156 * s;
    const bodyDiameter = 136 * s;

    const onPointerDown = (event) =>
    {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        event.preventDefault();
        drag.current = { startY: event.clientY, startValue: value };
        setDragging (true);
        onGestureStart?.();
    };

    const onPointerMove = (event) =>
    {
        if (drag.current === null)
            return;

        const moved = drag.current.startValue + (drag.current.startY - event.clientY) * sensitivity;
        const v = snapToStep (Math.min (max, Math.max (min, moved)), step);

        if (v !== lastValue.current)
        {
            lastValue.current = v;
            onChange?.(v);
        }
    };

    // A gesture end is sent only for a drag that began here, so the host always sees them paired.
    const endDrag = () =>
    {
        if (drag.current === null)
            return;

        drag.current = null;
        setDragging (false);
        onGestureEnd?.();
    };

    const onDoubleClick = (event) =>
    {
        event.preventDefault();
        onChange?.(defaultValue ?? (min + max) / 2);
    };

    return (
        <div className="knob" style={{ width: size + 8 }}>
            {label !== undefined && <div className="knob-label">{label}</div>}
            <div className={"knob-box" + (dragging ? " dragging" : "")} style={{ width: size, height: size }}
                 data-angle={angle}
                 onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag}
                 onLostPointerCapture={endDrag} onDoubleClick={onDoubleClick}>
                <TickRing size={size} />
                <div className="knob-well"
                     style={{ left: (size - wellDiameter) / 2, top: (size - wellDiameter) / 2,
                              width: wellDiameter, height: wellDiameter,
                              boxShadow: `inset 0 ${4 * s}px ${10 * s}px rgba(0,0,0,0.95), `
                                         + `inset 0 ${-1 * s}px ${3 * s}px rgba(255,255,255,0.02), `
                                         + `0 0 ${15 * s}px rgba(0,0,0,0.5)` }} />
                <KnobBody angle={angle} diameter={bodyDiameter} offset={(size - bodyDiameter) / 2} />
            </div>
        </div>);
}
