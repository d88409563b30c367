import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AboutPanel, productName } from "./AboutPanel.jsx";
import { parseDisplayScale } from "./displayScale.js";
import { HelpIcon, InfoIcon, ValveIcon } from "./icons.jsx";
import { PanelButton } from "./PanelButton.jsx";
import { PanelKnob } from "./PanelKnob.jsx";
import { PanelLed } from "./PanelLed.jsx";
import { programName } from "./programNames.js";
import { SegmentDisplay } from "./SegmentDisplay.jsx";

const parameterIDs = ["program", "mix", "inputLevel", "outputLevel", "bypass", "vintageMode"];

// The document's title once the panel has drawn with the host's values and display scale: from
// then on it takes input as the host sees it. The editor's window carries the title, where a
// test host waits for it before it clicks; a reload or a status text clears it again.
export const pageReadyTitle = "ready";
const digitEntryTimeoutMs = 4000;
const pixelsPerDragStep = 24;
const keyWidth = 28;
const keyGap = 6;

const upperCaptions = [
    { text: "REVERB", keys: 3 },
    { text: "GATE", keys: 1 },
    { text: "REVERSE", keys: 1 },
];

const lowerCaptions = [
    { text: "FLANGE", keys: 1 },
    { text: "CHORUS", keys: 1 },
    { text: "DELAY", keys: 2 },
    { text: "EFX", keys: 1 },
];

/** A row of group captions over or under the keys they name, after an empty cell for the arrow key. */
function CaptionRow ({ captions, position })
{
    return (
        <div className={`cat-row cat-row-${position}`}>
            <div className="cat-spacer" />
            {captions.map (({ text, keys }) =>
                <div key={text} className="cat-label" style={{ width: keys * keyWidth + (keys - 1) * keyGap }}>
                    {keys > 1 && <span className="cat-line" />}
                    <span>{text}</span>
                    {keys > 1 && <span className="cat-line" />}
                </div>)}
        </div>);
}

// The lamps' thresholds in dB of output peak level.
const overloadLevel = 0;
const signalLevel = -30;

/**
 * The level lamps' states, kept outside the panel: level messages arrive some thirty times a
 * second while audio plays, and one that leaves both lamps as they are must cost no rendering.
 * The state is two bits, 1 for SIGNAL and 2 for OVLD. Levels that arrive together (the editor
 * hands the page the messages of a tenth of a second at once) count as the loudest of them, so
 * that a short overload among them still lights OVLD.
 */
function createLampStore()
{
    let lamps = 0;
    let loudest = -Infinity;
    let gathering = false;
    const listeners = new Set();

    const lampsFor = (decibels) => (decibels >= signalLevel ? 1 : 0) | (decibels >= overloadLevel ? 2 : 0);

    const showLoudest = () =>
    {
        const next = lampsFor (loudest);
        gathering = false;
        loudest = -Infinity;

        if (next !== lamps)
        {
            lamps = next;
            listeners.forEach (listener => listener());
        }
    };

    return {
        setLevel (decibels)
        {
            if (decibels > loudest)
                loudest = decibels;

            if (! gathering)
            {
                gathering = true;
                queueMicrotask (showLoudest);
            }
        },
        subscribe (listener)
        {
            listeners.add (listener);
            return () => listeners.delete (listener);
        },
        getLamps: () => lamps,
    };
}

/** The OVLD and SIGNAL lamps, drawn again only when one of them changes. */
function LevelLamps ({ store })
{
    const lamps = useSyncExternalStore (store.subscribe, store.getLamps);

    return (
        <div className="leds-wrap">
            <PanelLed color="red" on={(lamps & 2) !== 0} label="OVLD" labelPosition="above" />
            <PanelLed color="green" on={(lamps & 1) !== 0} label="SIGNAL" labelPosition="above" />
        </div>);
}

/** The whole front panel: toolbar, knobs, level lamps, program display, keypad and About overlay. */
export function FrontPanel ({ connection, logoAddress })
{
    const [program, setProgram] = useState (19);
    const [mix, setMix] = useState (1);
    const [inputLevel, setInputLevel] = useState (0.5);
    const [outputLevel, setOutputLevel] = useState (1);
    const [vintageMode, setVintageMode] = useState (false);
    const [pendingDigit, setPendingDigit] = useState (null);
    const [displayedProgram, setDisplayedProgram] = useState (19);
    const [blinkOnes, setBlinkOnes] = useState (false);
    const [aboutOpen, setAboutOpen] = useState (false);
    const [uiScale, setUiScale] = useState (1);
    const [valuesArrived, setValuesArrived] = useState (false);
    const [scaleArrived, setScaleArrived] = useState (false);

    // Handlers that run between renders (timers, pointer moves, host answers) read these.
    const latestProgram = useRef (19);
    const latestPendingDigit = useRef (null);
    const digitTimer = useRef (null);
    const displayDrag = useRef (null);
    // Kept, as the host sends it, but not shown: a change of it must not draw the panel again.
    const bypass = useRef (false);
    const [lampStore] = useState (createLampStore);
    const answeredParameters = useRef (new Set());
    const wrapper = useRef (null);

    const showProgram = (p) =>
    {
        latestProgram.current = p;
        setProgram (p);
        setDisplayedProgram (p);
    };

    // The listeners go again with every start or end of a digit entry, so the host's values
    // are asked for again then too.
    useEffect (() =>
    {
        const onParameterValue = ({ endpointID, value }) =>
        {
            if (parameterIDs.includes (endpointID))
            {
                answeredParameters.current.add (endpointID);

                if (answeredParameters.current.size === parameterIDs.length)
                    setValuesArrived (true);
            }

            switch (endpointID)
            {
                case "program":
                {
                    const p = Math.floor (Number (value) + 0.5);
                    latestProgram.current = p;
                    setProgram (p);

                    if (pendingDigit === null)
                        setDisplayedProgram (p);

                    break;
                }
                case "mix":          setMix (Number (value)); break;
                case "inputLevel":   setInputLevel (Number (value)); break;
                case "outputLevel":  setOutputLevel (Number (value)); break;
                case "bypass":       bypass.current = !! value; break;
                case "vintageMode":  setVintageMode (!! value); break;
                default:             break;
            }
        };

        const onLevel = (value) => lampStore.setLevel (Number (value));

        connection.addAllParameterListener (onParameterValue);

        for (const id of parameterIDs)
            connection.requestParameterValue (id);

        connection.addEndpointListener ("levelOut", onLevel);

        return () =>
        {
            connection.removeAllParameterListener (onParameterValue);
            connection.removeEndpointListener ("levelOut", onLevel);
        };
    }, [connection, pendingDigit, lampStore]);

    useEffect (() =>
    {
        const onPreferenceValue = (message) =>
        {
            if (message?.key === "uiScale")
            {
                setUiScale (parseDisplayScale (message.value));
                setScaleArrived (true);
            }
        };

        connection.addEventListener ("preference_value", onPreferenceValue);
        connection.sendMessageToServer ({ type: "get_preference", key: "uiScale", defaultValue: "1" });

        return () => connection.removeEventListener ("preference_value", onPreferenceValue);
    }, [connection]);

    useEffect (() => () => clearTimeout (digitTimer.current), []);

    // Effects run once the render is committed, so the panel already shows those values. A
    // panel that the page has taken away again (for a status text) says nothing.
    useEffect (() =>
    {
        if (valuesArrived && scaleArrived && wrapper.current?.isConnected)
            document.title = pageReadyTitle;
    }, [valuesArrived, scaleArrived]);

    const sendProgram = (p) => connection.sendEventOrValue ("program", p);

    const setProgramFromKeys = (n) =>
    {
        const p = Math.min (99, Math.max (0, n));
        showProgram (p);
        connection.sendParameterGestureStart ("program");
        sendProgram (p);
        connection.sendParameterGestureEnd ("program");
    };

    const cancelDigitEntry = () =>
    {
        clearTimeout (digitTimer.current);
        digitTimer.current = null;
        latestPendingDigit.current = null;
        setPendingDigit (null);
        setBlinkOnes (false);
    };

    const stepProgram = (up) =>
    {
        if (latestPendingDigit.current !== null)
            cancelDigitEntry();

        const p = latestProgram.current;
        setProgramFromKeys (up ? (p === 99 ? 0 : p + 1) : (p === 0 ? 99 : p - 1));
    };

    const pressDigit = (d) =>
    {
        const tens = latestPendingDigit.current;

        if (tens !== null)
        {
            cancelDigitEntry();
            setProgramFromKeys (10 * tens + d);
            return;
        }

        latestPendingDigit.current = d;
        setPendingDigit (d);
        setDisplayedProgram (10 * d);
        setBlinkOnes (true);

        clearTimeout (digitTimer.current);
        digitTimer.current = setTimeout (() =>
        {
            // The entry is abandoned: nothing is sent and the display shows the program again.
            digitTimer.current = null;
            latestPendingDigit.current = null;
            setPendingDigit (null);
            setBlinkOnes (false);
            setDisplayedProgram (latestProgram.current);
        }, digitEntryTimeoutMs);
    };

    const onDisplayPointerDown = (event) =>
    {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        displayDrag.current = { startY: event.clientY, startProgram: latestProgram.current, steps: 0 };
        connection.sendParameterGestureStart ("program");
    };

    const onDisplayPointerMove = (event) =>
    {
        const drag = displayDrag.current;

        if (drag === null)
            return;

        const steps = Math.floor ((drag.startY - event.clientY) / pixelsPerDragStep + 0.5);

        if (steps !== drag.steps)
        {
            drag.steps = steps;
            const p = ((drag.startProgram + steps) % 100 + 100) % 100;
            showProgram (p);
            sendProgram (p);
        }
    };

    const endDisplayDrag = () =>
    {
        if (displayDrag.current === null)
            return;

        displayDrag.current = null;
        connection.sendParameterGestureEnd ("program");
    };

    const knobHandlers = (id, setter) => ({
        onChange: (v) => { setter (v); connection.sendEventOrValue (id, v); },
        onGestureStart: () => connection.sendParameterGestureStart (id),
        onGestureEnd: () => connection.sendParameterGestureEnd (id),
    });

    const toggleVintageMode = () =>
    {
        const on = ! vintageMode;
        setVintageMode (on);
        connection.sendParameterGestureStart ("vintageMode");
        connection.sendEventOrValue ("vintageMode", on ? 1 : 0);
        connection.sendParameterGestureEnd ("vintageMode");
    };

    const setDisplayScale = (value) =>
    {
        setUiScale (value);
        connection.sendMessageToServer ({ type: "set_preference", key: "uiScale", value: String (value) });
        connection.sendMessageToServer ({ type: "reload_editor" });
    };

    const digitKey = (d) => <PanelButton key={d} label={String (d)} onClick={() => pressDigit (d)} />;

    return (
        <div className="app-wrapper" ref={wrapper}
             style={uiScale !== 1 ? { transform: `scale(${uiScale})`, transformOrigin: "top left" } : undefined}>
            <div className="toolbar">
                <button type="button" className={"vintage-button" + (vintageMode ? " active" : "")}
                        title={"Vintage Mode: " + (vintageMode ? "On" : "Off")} onClick={toggleVintageMode}>
                    <ValveIcon />
                </button>
                <div className="toolbar-spacer" />
                <button type="button" className="help-button" title="Open User Guide"
                        onClick={() => connection.sendMessageToServer ({ type: "open_manual" })}>
                    <HelpIcon />
                </button>
                <button type="button" className="info-button" title={"About " + productName} onClick={() => setAboutOpen (true)}>
                    <InfoIcon />
                </button>
            </div>

            <div className="app">
                <div className="group">
                    <img className="logo" src={logoAddress} alt={productName} draggable={false} />
                </div>

                <div className="group">
                    <div className="knobs-wrap">
                        <PanelKnob label="INPUT" value={inputLevel} min={0} max={1} step={0.01} defaultValue={0.5}
                                   sensitivity={0.005} size={63} {...knobHandlers ("inputLevel", setInputLevel)} />
                        <PanelKnob label="MIX" value={mix} min={0} max={1} step={0.01} defaultValue={1}
                                   sensitivity={0.005} size={63} {...knobHandlers ("mix", setMix)} />
                        <PanelKnob label="OUTPUT" value={outputLevel} min={0} max={2} step={0.01} defaultValue={1}
                                   sensitivity={0.01} size={63} {...knobHandlers ("outputLevel", setOutputLevel)} />
                    </div>
                </div>

                <div className="group">
                    <LevelLamps store={lampStore} />
                </div>

                <div className="group display-group"
                     onPointerDown={onDisplayPointerDown} onPointerMove={onDisplayPointerMove}
                     onPointerUp={endDisplayDrag} onLostPointerCapture={endDisplayDrag}>
                    <SegmentDisplay value={displayedProgram} blinkOnes={blinkOnes} />
                    <div className="display-caption">DRAG UP/DOWN</div>
                </div>

                <div className="group keypad">
                    <div className="prog-name-bar">
                        <div className="prog-name">{programName (program)}</div>
                    </div>
                    <CaptionRow captions={upperCaptions} position="top" />
                    <div className="btn-row">
                        <PanelButton label="▲" isFunc onClick={() => stepProgram (true)} />
                        {[0, 1, 2, 3, 4].map (digitKey)}
                    </div>
                    <div className="keypad-gap" />
                    <div className="btn-row">
                        <PanelButton label="▼" isFunc onClick={() => stepProgram (false)} />
                        {[5, 6, 7, 8, 9].map (digitKey)}
                    </div>
                    <CaptionRow captions={lowerCaptions} position="bot" />
                </div>
            </div>

            <AboutPanel isOpen={aboutOpen} onClose={() => setAboutOpen (false)} uiScale={uiScale}
                        onOpenUrl={(url) => connection.sendMessageToServer ({ type: "open_url", url })}
                        onSetUiScale={setDisplayScale} />
        </div>);
}
