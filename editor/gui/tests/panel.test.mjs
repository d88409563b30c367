// Browser tests of the built front panel page (dist/) in headless Chromium, against a recording
// connection that plays the patch's part. Screenshots go to $VESPER_GUI_SCREENSHOTS when set.
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser, servePanel } from "../chromium.mjs";

const guiDir = join (dirname (fileURLToPath (import.meta.url)), "..");
const origin = "http://panel.test";
const screenshotDir = process.env.VESPER_GUI_SCREENSHOTS;

// A page shaped like the editor's host page: a full-size container that gets the view, sized to
// the manifest's 956 x 161.
const hostPage = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<style>
  * { box-sizing: border-box; padding: 0; margin: 0; border: 0; }
  html { background: black; overflow: hidden; }
  body { display: block; position: absolute; width: 100%; height: 100%; }
  #vesper-view-container { display: block; position: relative; width: 100%; height: 100%; overflow: auto; }
</style></head>
<body><div id="vesper-view-container"></div>
<script type="module">
  import { RecordingPatchConnection } from "/tests/recording-connection.js";
  import createView from "/gui/dist/index.js";
  const connection = new RecordingPatchConnection();
  window.connection = connection;
  const view = await createView (connection);
  view.style.display = "block";
  view.style.width = "956px";
  view.style.height = "161px";
  document.getElementById ("vesper-view-container").append (view);
</script></body></html>`;

let browser;
const pageErrors = [];

before (async () =>
{
    browser = await openBrowser ({ viewport: { width: 956, height: 161 } });

    await servePanel (browser.context, origin, guiDir, hostPage);
});

after (async () => browser?.close());

/**
 * Counts React's commits (window.panelCommits): every time the panel draws anything again. It
 * stands in for the developer tools' hook, which React calls on every commit, even in the
 * production build that the page is.
 */
function countCommits()
{
    window.panelCommits = 0;
    window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
        isDisabled: false,
        supportsFiber: true,
        inject: () => 1,
        onCommitFiberRoot: () => { ++window.panelCommits; },
        onCommitFiberUnmount: () => {},
        onPostCommitFiberRoot: () => {},
    };
}

/** A new page with the panel mounted and its start-up messages taken, with its clock held still. */
async function openPanel ({ width = 956, height = 161 } = {})
{
    const page = await browser.context.newPage();
    page.on ("pageerror", (error) => pageErrors.push (error.message));
    await page.setViewportSize ({ width, height });
    await page.addInitScript (countCommits);
    await page.clock.install ({ time: 0 });
    await page.clock.pauseAt (1000);
    await page.goto (origin + "/");
    await page.waitForSelector (".seg-digit");
    await page.waitForFunction (() => document.querySelector (".logo")?.complete);
    const startUp = await page.evaluate (() => connection.takeSent());
    return { page, startUp };
}

/** Runs a function in the page with the connection: fn (connection, arg). */
async function withConnection (page, fn, arg)
{
    return page.evaluate (([source, a]) => new Function ("connection", "arg", `return (${source}) (connection, arg);`) (window.connection, a),
                          [fn.toString(), arg]);
}

const sentSince = (page) => withConnection (page, (c) => c.takeSent());

/** What the two-digit display shows: each digit as 0-9, "dark" or "?" for an odd pattern, and blinking. */
async function readDisplay (page)
{
    return page.evaluate (() =>
    {
        const patterns = [63, 6, 91, 79, 102, 109, 125, 7, 127, 111];
        return [...document.querySelectorAll (".seven-seg-window .seg-digit")].map (digit =>
        {
            const bits = [...digit.querySelectorAll (".seg")].reduce ((sum, seg, bit) => sum | (seg.classList.contains ("lit") ? 1 << bit : 0), 0);
            const value = bits === 0 ? "dark" : (patterns.includes (bits) ? patterns.indexOf (bits) : "?");
            return { value, blink: getComputedStyle (digit).animationName === "seg-blink" };
        });
    });
}

async function shownProgram (page)
{
    const digits = await readDisplay (page);
    return digits.map (d => d.value).join ("");
}

const programName = (page) => page.locator (".prog-name").textContent();
const knobAngles = (page) => page.$$eval (".knob-box", boxes => boxes.map (b => Number (b.dataset.angle)));
const ledStates = (page) => page.$$eval (".led", leds => leds.map (l => l.classList.contains ("on")));

/** The parameter traffic among messages: "start:id", "id=value", "end:id". */
function parameterTraffic (messages)
{
    return messages.flatMap (m =>
    {
        if (m.type === "send_gesture_start") return ["start:" + m.id];
        if (m.type === "send_gesture_end") return ["end:" + m.id];
        if (m.type === "send_value") return [m.id + "=" + m.value];
        return [];
    });
}

async function setProgramFromHost (page, program)
{
    await withConnection (page, (c, p) => c.sendParameter ("program", p), program);
    await sentSince (page);
}

async function key (page, label)
{
    await page.locator (".panel-btn", { hasText: new RegExp (`^${label}$`) }).click();
}

test ("start-up asks for the six values, listens to the level and asks for the display scale", async () =>
{
    const { page, startUp } = await openPanel();

    assert.deepEqual (startUp.filter (m => m.type === "req_param_value").map (m => m.id),
                      ["program", "mix", "inputLevel", "outputLevel", "bypass", "vintageMode"]);

    const levelListener = startUp.find (m => m.type === "add_endpoint_listener");
    assert.equal (levelListener.endpoint, "levelOut");
    assert.equal (levelListener.granularity, undefined);
    assert.equal (levelListener.fullAudioData, undefined);

    assert.deepEqual (startUp.find (m => m.type === "get_preference"), { type: "get_preference", key: "uiScale", defaultValue: "1" });
    await page.close();
});

test ("before any answer the panel shows its start values", async () =>
{
    const { page } = await openPanel();

    assert.equal (await shownProgram (page), "19");
    assert.equal (await programName (page), "Medium Bright 1.65 Sec");
    assert.deepEqual (await knobAngles (page), [0, 130, 0]);   // INPUT 0.5, MIX 1, OUTPUT 1 of 0..2
    assert.equal (await page.locator (".vintage-button").getAttribute ("title"), "Vintage Mode: Off");
    assert.deepEqual (await ledStates (page), [false, false]);
    await page.close();
});

test ("values from the host set the panel; unknown parameters are ignored", async () =>
{
    const { page } = await openPanel();

    await withConnection (page, (c) =>
    {
        c.sendParameter ("program", 42.6);
        c.sendParameter ("inputLevel", 0);
        c.sendParameter ("mix", 0.25);
        c.sendParameter ("outputLevel", 2);
        c.sendParameter ("vintageMode", 1);
        c.sendParameter ("bypass", 1);
        c.sendParameter ("somethingElse", 5);
    });

    assert.equal (await shownProgram (page), "43");
    assert.equal (await programName (page), "Reverse 200 Msec");
    assert.deepEqual (await knobAngles (page), [-130, -65, 130]);
    assert.equal (await page.locator (".vintage-button").getAttribute ("title"), "Vintage Mode: On");
    assert.match (await page.locator (".vintage-button").getAttribute ("class"), /\bactive\b/);
    await page.close();
});

/** Resolves once the page's tasks queued so far have run (React schedules its work through a message channel too). */
const settle = (page) => page.evaluate (() => new Promise (resolve =>
{
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage (0);
}));

test ("the page says it is ready only once it has drawn with all six values and the display scale", async () =>
{
    // Each case holds one answer back until the rest have been drawn.
    for (const heldBack of ["vintageMode", "uiScale"])
    {
        const { page } = await openPanel();
        const answer = (c, what) => what === "uiScale" ? c.sendPreference ("uiScale", "1") : c.sendParameter (what, 1);
        const answers = ["program", "mix", "inputLevel", "outputLevel", "bypass", "vintageMode", "uiScale"];

        await withConnection (page, (c, { answers, heldBack, answerSource }) =>
        {
            const answer = new Function ("return " + answerSource)();

            for (const what of answers)
                if (what !== heldBack)
                    answer (c, what);

            c.sendParameter ("somethingElse", 1);
        }, { answers, heldBack, answerSource: answer.toString() });

        await settle (page);
        await settle (page);
        assert.equal (await shownProgram (page), "01", heldBack);
        assert.notEqual (await page.evaluate (() => document.title), "ready", heldBack);

        await withConnection (page, (c, { heldBack, answerSource }) => new Function ("return " + answerSource)() (c, heldBack),
                              { heldBack, answerSource: answer.toString() });
        await page.waitForFunction (() => document.title === "ready");
        assert.equal (await page.locator (".vintage-button").getAttribute ("title"), "Vintage Mode: On", heldBack);
        await page.close();
    }
});

test ("the display shows dark digits for a number it cannot show and a leading zero below ten", async () =>
{
    const { page } = await openPanel();

    await setProgramFromHost (page, 7);
    assert.equal (await shownProgram (page), "07");
    assert.equal (await programName (page), "Large Dark 1.0 Sec");

    await setProgramFromHost (page, -1);
    assert.equal (await shownProgram (page), "darkdark");
    assert.equal (await programName (page), "Unknown");
    await page.close();
});

const keyCases = [
    { name: "▲ at 99 wraps to 0", start: 99, keys: ["▲"], traffic: ["start:program", "program=0", "end:program"], shown: "00" },
    { name: "▼ at 0 wraps to 99", start: 0, keys: ["▼"], traffic: ["start:program", "program=99", "end:program"], shown: "99" },
    { name: "▲ steps up", start: 19, keys: ["▲"], traffic: ["start:program", "program=20", "end:program"], shown: "20" },
    { name: "keys 4 then 7 send 47 once in one gesture", start: 19, keys: ["4", "7"],
      traffic: ["start:program", "program=47", "end:program"], shown: "47" },
    { name: "keys 0 then 5 send 5", start: 19, keys: ["0", "5"], traffic: ["start:program", "program=5", "end:program"], shown: "05" },
    { name: "key 4 then ▲ cancels the entry and steps from the program", start: 19, keys: ["4", "▲"],
      traffic: ["start:program", "program=20", "end:program"], shown: "20" },
    { name: "key 9 then ▼ cancels the entry and steps down", start: 0, keys: ["9", "▼"],
      traffic: ["start:program", "program=99", "end:program"], shown: "99" },
];

for (const c of keyCases)
{
    test ("keypad: " + c.name, async () =>
    {
        const { page } = await openPanel();
        await setProgramFromHost (page, c.start);

        for (const k of c.keys)
            await key (page, k);

        assert.deepEqual (parameterTraffic (await sentSince (page)), c.traffic);
        assert.equal (await shownProgram (page), c.shown);
        assert.ok ((await readDisplay (page)).every (d => ! d.blink), "no digit blinks once the entry is over");

        // The entry's time-out has been stopped: nothing more happens later.
        await page.clock.runFor (5000);
        assert.deepEqual (parameterTraffic (await sentSince (page)), []);
        assert.equal (await shownProgram (page), c.shown);
        await page.close();
    });
}

test ("keypad: one digit alone blinks as the tens for 4 s, then the program returns and nothing is sent", async () =>
{
    const { page } = await openPanel();
    await setProgramFromHost (page, 19);

    await key (page, "4");
    assert.deepEqual (await readDisplay (page), [{ value: 4, blink: false }, { value: 0, blink: true }]);
    assert.equal (await programName (page), "Medium Bright 1.65 Sec");

    // The host's answers during the entry move the program but not the display.
    await withConnection (page, (c) => c.sendParameter ("program", 21));
    assert.equal (await shownProgram (page), "40");
    assert.equal (await programName (page), "Large Warm 2.2 Sec");

    await page.clock.runFor (3999);
    assert.equal (await shownProgram (page), "40");

    await page.clock.runFor (1);
    assert.deepEqual (await readDisplay (page), [{ value: 2, blink: false }, { value: 1, blink: false }]);

    const sent = await sentSince (page);
    assert.deepEqual (parameterTraffic (sent), []);

    // The entry's start and end each renew the listeners and ask for the values again.
    assert.equal (sent.filter (m => m.type === "remove_endpoint_listener").length, 2);
    assert.equal (sent.filter (m => m.type === "add_endpoint_listener").length, 2);
    assert.equal (sent.filter (m => m.type === "req_param_value").length, 12);
    await page.close();
});

/** Presses on a box's centre, moves by the given vertical offsets one pixel at a time, and releases. */
async function dragVertically (page, selector, offsets, onStep)
{
    const box = await page.locator (selector).first().boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;

    await page.mouse.move (x, y);
    await page.mouse.down();

    for (const dy of offsets)
    {
        await page.mouse.move (x, y + dy);
        await onStep?.(dy);
    }

    await page.mouse.up();
}

const range = (from, to) => Array.from ({ length: Math.abs (to - from) }, (_, i) => from + Math.sign (to - from) * (i + 1));

const displayDragCases = [
    { name: "50 px up from 98 sends 99 at 12 px and 0 at 36 px", start: 98, to: -50,
      sends: [{ at: -12, program: 99 }, { at: -36, program: 0 }], shown: "00" },
    { name: "12 px down from 0 sends nothing", start: 0, to: 12, sends: [], shown: "00" },
    { name: "13 px down from 0 sends 99", start: 0, to: 13, sends: [{ at: 13, program: 99 }], shown: "99" },
    { name: "back down to where it began returns to the start program", start: 50, to: -30, back: true,
      sends: [{ at: -12, program: 51 }, { at: -11, program: 50 }], shown: "50" },
];

for (const c of displayDragCases)
{
    test ("display drag: " + c.name, async () =>
    {
        const { page } = await openPanel();
        await setProgramFromHost (page, c.start);

        const sends = [];
        const offsets = c.back ? [...range (0, c.to), ...range (c.to, 0)] : range (0, c.to);

        await dragVertically (page, ".display-group", offsets, async (dy) =>
        {
            for (const m of await sentSince (page))
                if (m.type === "send_value")
                    sends.push ({ at: dy, program: m.value });
                else
                    assert.equal (m.type, "send_gesture_start");
        });

        const afterRelease = await sentSince (page);
        assert.deepEqual (afterRelease, [{ type: "send_gesture_end", id: "program" }]);
        assert.deepEqual (sends, c.sends);

        assert.equal (await shownProgram (page), c.shown);
        await page.close();
    });
}

test ("display drag: one gesture start for the whole drag, and a drag does not end a digit entry", async () =>
{
    const { page } = await openPanel();
    await setProgramFromHost (page, 30);

    await key (page, "6");
    await sentSince (page);
    await dragVertically (page, ".display-group", range (0, -24));

    const traffic = parameterTraffic (await sentSince (page));
    assert.deepEqual (traffic, ["start:program", "program=31", "end:program"]);
    assert.deepEqual (await readDisplay (page), [{ value: 3, blink: false }, { value: 1, blink: true }]);

    await key (page, "2");
    assert.deepEqual (parameterTraffic (await sentSince (page)), ["start:program", "program=62", "end:program"]);
    await page.close();
});

const ledCases = [
    { level: 3, lit: [true, true] },
    { level: 0, lit: [true, true] },
    { level: -0.1, lit: [false, true] },
    { level: -30, lit: [false, true] },
    { level: -30.1, lit: [false, false] },
    { level: -60, lit: [false, false] },
];

test ("level lamps: OVLD from 0 dB, SIGNAL from -30 dB", async () =>
{
    const { page } = await openPanel();

    for (const c of ledCases)
    {
        await withConnection (page, (conn, level) => conn.sendLevel (level), c.level);
        assert.deepEqual (await ledStates (page), c.lit, `level ${c.level}`);
    }

    await page.close();
});

/**
 * Delivers messages one at a time, each in a task of its own as the editor's script calls
 * arrive, and lets the panel draw after each (React draws in a task it posts behind the message).
 */
async function deliverOneByOne (page, messages)
{
    for (const [kind, ...args] of messages)
    {
        await withConnection (page, (c, [k, a]) => c[k] (...a), [kind, args]);
        await page.evaluate (() => new Promise (resolve =>
        {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage (0);
        }));
    }
}

test ("level and value messages that change nothing on the panel draw nothing", async () =>
{
    const { page } = await openPanel();
    const commits = () => page.evaluate (() => window.panelCommits);
    const repeat = (count, message) => Array.from ({ length: count }, (_, i) => message (i));

    // Every start-up answer first: the panel draws once more when the last of them has come.
    await deliverOneByOne (page, [["sendParameter", "mix", 0.5], ["sendParameter", "program", 26], ["sendParameter", "vintageMode", 1],
                                  ["sendParameter", "inputLevel", 0.5], ["sendParameter", "outputLevel", 1],
                                  ["sendParameter", "bypass", 0], ["sendPreference", "uiScale", "1"]]);
    await page.waitForFunction (() => document.title === "ready");
    const start = await commits();
    assert.ok (start > 0, "the commit counter sees the panel draw");

    // Audio that stays below -30 dB: both lamps stay dark, nothing is drawn.
    await deliverOneByOne (page, repeat (40, i => ["sendLevel", -60 + (i % 30) * 0.99]));
    assert.equal (await commits(), start);

    // SIGNAL lights once; levels that keep it lit and OVLD dark draw nothing more.
    await deliverOneByOne (page, [["sendLevel", -20]]);
    assert.equal (await commits(), start + 1);
    assert.deepEqual (await ledStates (page), [false, true]);
    await deliverOneByOne (page, repeat (40, i => ["sendLevel", -30 + (i % 30)]));
    assert.equal (await commits(), start + 1);

    // The host's values again, unchanged, and the bypass, which the panel does not show.
    await deliverOneByOne (page, repeat (5, i => [
        ["sendParameter", "mix", 0.5], ["sendParameter", "program", 26], ["sendParameter", "program", 25.7],
        ["sendParameter", "vintageMode", 1], ["sendParameter", "inputLevel", 0.5], ["sendParameter", "outputLevel", 1],
        ["sendParameter", "bypass", i % 2], ["sendPreference", "uiScale", "1"]]).flat());
    assert.equal (await commits(), start + 1);

    // A value that changes is drawn.
    await deliverOneByOne (page, [["sendParameter", "mix", 0.6]]);
    assert.equal (await commits(), start + 2);
    assert.deepEqual (await knobAngles (page), [0, 26, 0]);
    await page.close();
});

test ("levels that arrive together light the lamps for the loudest of them", async () =>
{
    const { page } = await openPanel();
    const sendLevels = (levels) => withConnection (page, (c, all) => all.forEach (l => c.sendLevel (l)), levels);

    await sendLevels ([-40, 2, -40]);
    assert.deepEqual (await ledStates (page), [true, true]);

    await sendLevels ([-40, -12, -50]);
    assert.deepEqual (await ledStates (page), [false, true]);

    await sendLevels ([-40, -60]);
    assert.deepEqual (await ledStates (page), [false, false]);
    await page.close();
});

const knobDragCases = [
    { name: "MIX 1 px up from 0.5 sends 0.51", knob: 1, start: ["mix", 0.5], offsets: [-1], values: [0.51] },
    { name: "MIX 1 px down from 0.5 stays (0.495 rounds up), 2 px sends 0.49", knob: 1, start: ["mix", 0.5], offsets: [1, 2], values: [0.49] },
    { name: "INPUT 200 px up from 0 crosses the whole range and stops at 1", knob: 0, start: ["inputLevel", 0],
      offsets: [-100, -200, -260], values: [0.5, 1] },
    { name: "OUTPUT 200 px down from 2 reaches 0", knob: 2, start: ["outputLevel", 2], offsets: [-1, 200], values: [0] },
    { name: "a move that keeps the value sends nothing", knob: 1, start: ["mix", 0.5], offsets: [0], values: [] },
];

for (const c of knobDragCases)
{
    test ("knob drag: " + c.name, async () =>
    {
        const { page } = await openPanel();
        await withConnection (page, (conn, [id, v]) => conn.sendParameter (id, v), c.start);
        await sentSince (page);

        const box = await page.locator (".knob-box").nth (c.knob).boundingBox();
        const x = box.x + box.width / 2, y = box.y + box.height / 2;
        await page.mouse.move (x, y);
        await page.mouse.down();

        for (const dy of c.offsets)
            await page.mouse.move (x, y + dy);

        await page.mouse.up();

        const id = c.start[0];
        assert.deepEqual (parameterTraffic (await sentSince (page)),
                          ["start:" + id, ...c.values.map (v => id + "=" + v), "end:" + id]);
        await page.close();
    });
}

test ("knob angles: -130° at the minimum, +130° at the maximum", async () =>
{
    const { page } = await openPanel();

    await withConnection (page, (c) => { c.sendParameter ("inputLevel", 0); c.sendParameter ("mix", 1); c.sendParameter ("outputLevel", 2); });
    assert.deepEqual (await knobAngles (page), [-130, 130, 130]);
    await page.close();
});

test ("knob double click sends the default value even when the knob is there already", async () =>
{
    const { page } = await openPanel();

    await page.locator (".knob-box").nth (1).dblclick();
    const traffic = parameterTraffic (await sentSince (page));

    // Each of the two clicks is its own press and release; the double click adds the value alone.
    assert.deepEqual (traffic, ["start:mix", "end:mix", "start:mix", "end:mix", "mix=1"]);

    await withConnection (page, (c) => c.sendParameter ("outputLevel", 0.3));
    await page.locator (".knob-box").nth (2).dblclick();
    assert.deepEqual (parameterTraffic (await sentSince (page)).filter (t => t.includes ("=")), ["outputLevel=1"]);
    await page.close();
});

test ("knob released without having been pressed sends no unpaired gesture end", async () =>
{
    const { page } = await openPanel();

    const knob = await page.locator (".knob-box").nth (1).boundingBox();
    await page.mouse.move (5, 100);
    await page.mouse.down();
    await page.mouse.move (knob.x + knob.width / 2, knob.y + knob.height / 2);
    await page.mouse.up();

    assert.deepEqual (parameterTraffic (await sentSince (page)), []);
    await page.close();
});

test ("vintage switch toggles and sends 1 then 0 inside gestures; help asks for the manual", async () =>
{
    const { page } = await openPanel();

    await page.locator (".vintage-button").click();
    assert.equal (await page.locator (".vintage-button").getAttribute ("title"), "Vintage Mode: On");
    await page.locator (".vintage-button").click();
    assert.equal (await page.locator (".vintage-button").getAttribute ("title"), "Vintage Mode: Off");
    assert.deepEqual (parameterTraffic (await sentSince (page)),
                      ["start:vintageMode", "vintageMode=1", "end:vintageMode", "start:vintageMode", "vintageMode=0", "end:vintageMode"]);

    await page.locator (".help-button").click();
    assert.deepEqual (await sentSince (page), [{ type: "open_manual" }]);
    await page.close();
});

const overlayIsOpen = (page) => page.locator (".overlay-panel").count().then (n => n === 1);

test ("About overlay opens with the focus, and closes with Escape or its close button", async () =>
{
    const { page } = await openPanel();

    assert.equal (await overlayIsOpen (page), false);
    assert.equal (await page.locator (".info-button").getAttribute ("title"), "About TWL-II");
    await page.locator (".info-button").click();
    assert.equal (await overlayIsOpen (page), true);
    assert.equal (await page.locator (".overlay-title").textContent(), "About TWL-II");
    assert.ok (await page.evaluate (() => document.activeElement?.classList.contains ("overlay-panel")));

    await page.keyboard.press ("Escape");
    assert.equal (await overlayIsOpen (page), false);

    await page.locator (".info-button").click();
    assert.ok (await page.evaluate (() => document.activeElement?.classList.contains ("overlay-panel")));
    await page.locator (".overlay-close").click();
    assert.equal (await overlayIsOpen (page), false);
    await page.close();
});

test ("About overlay: its text names no hardware, its link goes through the patch, controls beside it still work", async () =>
{
    const { page } = await openPanel();
    await setProgramFromHost (page, 19);
    await page.locator (".info-button").click();

    const text = await page.locator (".overlay-content").textContent();
    assert.match (text, /^Ostravel DSP TWL-IIVersion 0\.1\.1/);
    assert.match (text, /All product names are trademarks of their respective owners\. Ostravel DSP is not affiliated with, endorsed by or sponsored by them\./);

    await page.locator (".about-link").click();
    const link = await page.locator (".about-link").getAttribute ("href");
    assert.deepEqual (await sentSince (page), [{ type: "open_url", url: link }]);
    assert.equal (page.url(), origin + "/");

    await key (page, "▲");
    assert.deepEqual (parameterTraffic (await sentSince (page)), ["start:program", "program=20", "end:program"]);
    assert.equal (await overlayIsOpen (page), true);
    await page.close();
});

test ("choosing 150% twice stores it and asks for the resize twice, and scales the page", async () =>
{
    const { page } = await openPanel();
    await page.locator (".info-button").click();

    const button = page.locator (".scale-button", { hasText: "150%" });
    await button.click();
    await button.click();

    const expected = [{ type: "set_preference", key: "uiScale", value: "1.5" }, { type: "reload_editor" }];
    assert.deepEqual (await sentSince (page), [...expected, ...expected]);
    assert.equal (await page.locator (".app-wrapper").evaluate (e => e.style.transform), "scale(1.5)");
    assert.deepEqual (await page.$$eval (".scale-button.active", b => b.map (e => e.textContent)), ["150%"]);
    await page.close();
});

// A stored scale outside the window's 1 to 3 leaves the page at 1, as the window is then.
const storedScaleCases = [
    { stored: "1",    transform: "",            active: ["100%"] },
    { stored: "2",    transform: "scale(2)",    active: ["200%"] },
    { stored: "1.25", transform: "scale(1.25)", active: [] },
    { stored: "1.5x", transform: "scale(1.5)",  active: ["150%"] },
    { stored: "3",    transform: "scale(3)",    active: [] },
    { stored: "0",    transform: "",            active: ["100%"] },
    { stored: "4",    transform: "",            active: ["100%"] },
    { stored: "-2",   transform: "",            active: ["100%"] },
    { stored: "abc",  transform: "",            active: ["100%"] },
];

test ("a stored display scale sets the page's scale and marks its button", async () =>
{
    const { page } = await openPanel();
    await page.locator (".info-button").click();

    for (const c of storedScaleCases)
    {
        await withConnection (page, (conn, value) => conn.sendPreference ("uiScale", value), c.stored);
        assert.equal (await page.locator (".app-wrapper").evaluate (e => e.style.transform), c.transform, `stored "${c.stored}"`);
        assert.deepEqual (await page.$$eval (".scale-button.active", b => b.map (e => e.textContent)), c.active, `stored "${c.stored}"`);
    }

    // Other keys leave the scale alone.
    await withConnection (page, (conn) => { conn.sendPreference ("uiScale", "2"); conn.sendPreference ("purpleKnobsEnabled", "1.5"); });
    assert.equal (await page.locator (".app-wrapper").evaluate (e => e.style.transform), "scale(2)");
    await page.close();
});

// The table that the editor window's own reading is tested on too (tests/editor), so that the
// page is always drawn at the scale of the window around it.
const sharedScaleCases = join (guiDir, "..", "..", "tests", "editor", "display-scale-cases.json");

test ("a stored display scale scales the page exactly as the window reads it", async () =>
{
    const { cases } = JSON.parse (await readFile (sharedScaleCases, "utf8"));
    const { page } = await openPanel();
    assert.ok (cases.length > 20);

    for (const c of cases)
    {
        // From a scale that every case changes, so that each one is seen to take effect.
        await withConnection (page, (conn) => conn.sendPreference ("uiScale", "2.5"));
        await withConnection (page, (conn, value) => conn.sendPreference ("uiScale", value), c.uiScale);
        const transform = await page.locator (".app-wrapper").evaluate (e => e.style.transform);
        assert.equal (transform, c.scale === 1 ? "" : `scale(${c.scale})`, `stored ${JSON.stringify (c.uiScale)}`);
    }

    await page.close();
});

test ("the panel logo is 316 x 129, transparent around its lettering, in the one blue #038FEB", async () =>
{
    const { page } = await openPanel();

    const logo = await page.locator (".logo").evaluate (img =>
    {
        const canvas = document.createElement ("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext ("2d");
        context.drawImage (img, 0, 0);
        const { data } = context.getImageData (0, 0, canvas.width, canvas.height);
        const colours = new Set();
        let transparent = 0, opaque = 0;

        for (let i = 0; i < data.length; i += 4)
        {
            if (data[i + 3] === 0) ++transparent;
            if (data[i + 3] === 255) { ++opaque; colours.add ((data[i] << 16 | data[i + 1] << 8 | data[i + 2]).toString (16)); }
        }

        return { width: img.naturalWidth, height: img.naturalHeight, corner: data[3], transparent, opaque, colours: [...colours],
                 alt: img.alt, src: img.getAttribute ("src") };
    });

    assert.deepEqual ([logo.width, logo.height, logo.corner], [316, 129, 0]);
    assert.deepEqual (logo.colours, ["38feb"]);
    assert.ok (logo.opaque > 2000 && logo.transparent > logo.opaque, `opaque ${logo.opaque}, transparent ${logo.transparent}`);
    assert.equal (logo.alt, "TWL-II");
    assert.equal (logo.src, "/gui/dist/panel-logo.png");
    await page.close();
});

test ("screenshots at 100% and 200% fill the window exactly", async () =>
{
    for (const scale of [1, 2])
    {
        const width = Math.ceil (956 * scale), height = Math.ceil (161 * scale);
        const { page } = await openPanel ({ width, height });

        await withConnection (page, (c, s) =>
        {
            c.sendPreference ("uiScale", String (s));
            c.sendParameter ("program", 47);
            c.sendParameter ("mix", 0.35);
            c.sendLevel (-12);
        }, scale);

        const box = await page.locator (".app-wrapper").boundingBox();
        assert.deepEqual ([box.x, box.y, box.width, box.height], [0, 0, width, height]);

        if (screenshotDir)
        {
            await mkdir (screenshotDir, { recursive: true });
            await page.screenshot ({ path: join (screenshotDir, `panel-${scale * 100}.png`), animations: "disabled" });
            await page.locator (".info-button").click();
            await page.screenshot ({ path: join (screenshotDir, `about-${scale * 100}.png`), animations: "disabled" });
        }

        await page.close();
    }
});

test ("no page raised an error in any of the tests above", () =>
{
    assert.deepEqual (pageErrors, []);
});
