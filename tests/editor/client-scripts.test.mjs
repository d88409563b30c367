// The client scripts of vesper_api/, run in headless Chromium against a connection that records
// the client messages it would send.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

// Required rather than imported: NODE_PATH (set by the test's CTest command) reaches only require.
// Without the package (editor/gui's node_modules not installed) every test reports itself skipped.
let chromium;

try
{
    ({ chromium } = createRequire (import.meta.url) ("playwright-core"));
}
catch
{
    chromium = undefined;
}

const skip = chromium ? false : "playwright-core is not installed (run scripts/setup.sh)";

const apiFolder = path.resolve (import.meta.dirname, "../../editor/vesper_api");
const origin = "http://vesper.test";

// Files that only the tests serve, beside the real vesper_api ones.
const testFiles =
{
    "/": `<!DOCTYPE html><html><body style="margin:0"><div id="root" style="width:800px;height:600px"></div></body></html>`,

    "/test/recording-connection.js": `
        import { PatchConnection } from "/vesper_api/vesper-patch-connection.js";
        export class RecordingConnection extends PatchConnection
        {
            constructor()                   { super(); this.sent = []; }
            sendMessageToServer (message)   { this.sent.push (JSON.parse (JSON.stringify (message))); }
            getResourceAddress (path)       { return path.startsWith ("/") ? path : "/" + path; }
        }`,

    "/gui/view.js": `
        export default function createView (connection)
        {
            const element = document.createElement ("div");
            element.id = "patch-own-view";
            element.textContent = connection.manifest.name;
            return element;
        }`,

    "/gui/scaled-view.js": `
        export default function createView (connection)
        {
            const element = document.createElement ("div");
            element.id = "scaled-view";
            element.getScaleFactorLimits = () => window.testScaleLimits;
            return element;
        }`,

    "/gui/no-view.js": `export default function createView() { return undefined; }`,
};

let browser, userDataDir;

before (async () =>
{
    if (skip)
        return;

    userDataDir = await mkdtemp (path.join (tmpdir(), "vesper-chromium-"));
    browser = await chromium.launchPersistentContext (userDataDir, {
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync"],
    });
});

after (async () =>
{
    await browser?.close();

    if (userDataDir)
        await rm (userDataDir, { recursive: true, force: true });
});

async function openPage()
{
    const page = await browser.newPage();
    const errors = [];
    page.on ("pageerror", (e) => errors.push (e.message));

    await page.route (`${origin}/**`, async (route) =>
    {
        const urlPath = new URL (route.request().url()).pathname;

        if (urlPath in testFiles)
            return route.fulfill ({ status: 200, contentType: urlPath.endsWith (".js") ? "application/javascript" : "text/html", body: testFiles[urlPath] });

        if (urlPath.startsWith ("/vesper_api/") && ! urlPath.includes (".."))
        {
            try
            {
                const body = await readFile (path.join (apiFolder, urlPath.substring ("/vesper_api/".length)));
                return route.fulfill ({ status: 200, contentType: urlPath.endsWith (".svg") ? "image/svg+xml" : "application/javascript", body });
            }
            catch {}
        }

        return route.fulfill ({ status: 404, body: "" });
    });

    await page.goto (`${origin}/`);
    page.errors = errors;
    return page;
}

const statusDetails =
{
    inputs: [
        { endpointID: "audioIn", endpointType: "stream", dataType: { type: "vector", element: { type: "float32" }, size: 2 }, purpose: "audio in" },
        { endpointID: "program", endpointType: "value", dataType: { type: "int32" }, annotation: { name: "Program", min: 0, max: 99, init: 2, step: 1 } },
        { endpointID: "mix", endpointType: "value", dataType: { type: "float32" }, annotation: { name: "Mix", min: 0.0, max: 1, init: 0.25, step: 0.01 } },
        { endpointID: "bypass", endpointType: "value", dataType: { type: "bool" }, annotation: { name: "Bypass", boolean: true } },
        { endpointID: "shape", endpointType: "value", dataType: { type: "int32" }, annotation: { name: "Shape", text: "Sine|Square|Saw", min: 0, max: 2 } },
        { endpointID: "secret", endpointType: "value", dataType: { type: "float32" }, annotation: { name: "Secret", hidden: true } },
        { endpointID: "midiIn", endpointType: "event", dataTypes: [{ type: "object", class: "std::midi::Message", members: { message: { type: "int32" } } }] },
    ],
    outputs: [ { endpointID: "levelOut", endpointType: "event", dataType: { type: "float32" } } ],
};

//==============================================================================
test ("EventListenerList keeps listeners per type, in order", { skip }, async () =>
{
    const page = await openPage();

    const calls = await page.evaluate (async () =>
    {
        const { EventListenerList } = await import ("/vesper_api/vesper-event-listener-list.js");
        const list = new EventListenerList();
        const calls = [];
        const a = (e) => calls.push ("a" + e), b = (e) => calls.push ("b" + e);

        list.addEventListener ("t", a);
        list.addEventListener ("t", b);
        list.addEventListener ("t", a);                 // twice: called twice
        list.addEventListener ("", a);                  // ignored
        list.addEventListener ("t", undefined);         // ignored
        list.dispatchEvent ("t", 1);
        calls.push ("count" + list.getNumListenersForType ("t"));

        list.removeEventListener ("t", a);              // first occurrence only
        list.dispatchEvent ("t", 2);

        list.addSingleUseListener ("once", (e) => calls.push ("once" + e));
        list.dispatchEvent ("once", 3);
        list.dispatchEvent ("once", 4);
        calls.push ("onceCount" + list.getNumListenersForType ("once"));

        // Names of object properties are ordinary types.
        list.addEventListener ("constructor", (e) => calls.push ("ctor" + e));
        list.dispatchEvent ("constructor", 5);
        list.dispatchEvent ("__proto__", 6);
        calls.push ("none" + list.getNumListenersForType ("nothing"));
        return calls;
    });

    assert.deepEqual (calls, ["a1", "b1", "a1", "count3", "b2", "a2", "once3", "onceCount0", "ctor5", "none0"]);
    assert.deepEqual (page.errors, []);
    await page.close();
});

test ("PatchConnection sends one client message per operation", { skip }, async () =>
{
    const page = await openPage();

    const sent = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const c = new RecordingConnection();
        c.requestStatusUpdate();
        c.resetToInitialState();
        c.sendEventOrValue ("mix", 0.5, 100, 20);
        c.sendMIDIInputEvent ("midiIn", 0x903c64);
        c.sendParameterGestureStart ("mix");
        c.sendParameterGestureEnd ("mix");
        c.requestStoredStateValue ("k");
        c.sendStoredStateValue ("k", { a: 1 });
        c.clearAllStoredStateValues();
        c.sendFullStoredState ({ values: {} });
        c.requestParameterValue ("program");
        return c.sent;
    });

    assert.deepEqual (sent, [
        { type: "req_status" },
        { type: "req_reset" },
        { type: "send_value", id: "mix", value: 0.5, rampFrames: 100, timeout: 20 },
        { type: "send_value", id: "midiIn", value: { message: 0x903c64 } },
        { type: "send_gesture_start", id: "mix" },
        { type: "send_gesture_end", id: "mix" },
        { type: "req_state_value", key: "k" },
        { type: "send_state_value", key: "k", value: { a: 1 } },
        { type: "clear_all_state_values" },
        { type: "send_full_state", value: { values: {} } },
        { type: "req_param_value", id: "program" },
    ]);
    await page.close();
});

test ("PatchConnection reply types: full state once, endpoint listeners remembered per endpoint", { skip }, async () =>
{
    const page = await openPage();

    const result = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const c = new RecordingConnection();
        const received = [];

        c.requestFullStoredState ((state) => received.push (["full", state]));
        const fullReply = c.sent[0].replyType;
        c.deliverMessageFromServer ({ type: fullReply, message: { values: { x: 1 } } });
        c.deliverMessageFromServer ({ type: fullReply, message: "second reply ignored" });

        const listener = (data) => received.push (["level", data]);
        c.addEndpointListener ("levelOut", listener, 256, false);
        const eventReply = c.sent[1].replyType;
        const remembered = listener["vesper_endpointListenerID_levelOut"];
        c.deliverMessageFromServer ({ type: eventReply, message: -6.5 });
        c.removeEndpointListener ("levelOut", listener);
        c.deliverMessageFromServer ({ type: eventReply, message: -7 });
        c.removeEndpointListener ("levelOut", listener);     // nothing left to remove: no message

        return { sent: c.sent, received, fullReply, eventReply, remembered,
                 cleared: listener["vesper_endpointListenerID_levelOut"] };
    });

    assert.match (result.fullReply, /^fullstate_response_\d{1,8}$/);
    assert.match (result.eventReply, /^event_levelOut_\d{1,8}$/);
    assert.equal (result.remembered, result.eventReply);
    assert.equal (result.cleared, undefined);
    assert.deepEqual (result.sent, [
        { type: "req_full_state", replyType: result.fullReply },
        { type: "add_endpoint_listener", endpoint: "levelOut", replyType: result.eventReply, granularity: 256, fullAudioData: false },
        { type: "remove_endpoint_listener", endpoint: "levelOut", replyType: result.eventReply },
    ]);
    assert.deepEqual (result.received, [["full", { values: { x: 1 } }], ["level", -6.5]]);
    await page.close();
});

test ("PatchConnection delivers server messages by type", { skip }, async () =>
{
    const page = await openPage();

    const result = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const c = new RecordingConnection();
        const received = [];
        c.addStatusListener ((s) => received.push (["status", s.manifest.name]));
        c.addParameterListener ("mix", (v) => received.push (["mix", v]));
        c.addAllParameterListener ((m) => received.push (["all", m.endpointID, m.value]));
        c.addStoredStateValueListener ((m) => received.push (["state", m.key, m.value]));

        c.deliverMessageFromServer ({ type: "status", message: { manifest: { name: "Patch A" } } });
        c.deliverMessageFromServer ({ type: "param_value", message: { endpointID: "mix", value: 0.75 } });
        c.deliverMessageFromServer ({ type: "param_value", message: { endpointID: "program", value: 3 } });
        c.deliverMessageFromServer ({ type: "state_key_value", message: { key: "k", value: null } });
        c.deliverMessageFromServer ({ type: "unknown_type", message: 1 });
        c.deliverMessageFromServer ({});
        return { received, manifestName: c.manifest.name, hasUtilities: Object.keys (c.utilities).sort() };
    });

    assert.deepEqual (result.received, [["status", "Patch A"], ["mix", 0.75], ["all", "mix", 0.75], ["all", "program", 3], ["state", "k", null]]);
    assert.equal (result.manifestName, "Patch A");
    assert.deepEqual (result.hasUtilities, ["GenericPatchView", "ParameterControls", "PianoKeyboard", "midi"]);
    await page.close();
});

//==============================================================================
test ("createPatchViewHolder shows the manifest's view, the generic one, or nothing", { skip }, async () =>
{
    const page = await openPage();

    const result = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const { createPatchViewHolder } = await import ("/vesper_api/vesper-patch-view.js");
        const root = document.getElementById ("root");

        const make = async (manifest, preferred) =>
        {
            const c = new RecordingConnection();
            c.manifest = manifest;
            const holder = await createPatchViewHolder (c, preferred);
            if (! holder)
                return null;
            root.replaceChildren (holder);
            const view = holder.firstElementChild;
            return { holderTag: holder.tagName.toLowerCase(), viewTag: view.tagName.toLowerCase(), id: view.id,
                     text: view.textContent, width: view.style.width, height: view.style.height, display: view.style.display };
        };

        return {
            own:        await make ({ name: "Own", view: { src: "gui/view.js", width: 956, height: 161 } }),
            ownInArray: await make ({ name: "Arr", view: [{ src: "/gui/view.js", width: 10, height: 11 }] }),
            generic:    await make ({ name: "Gen", view: { src: "gui/view.js" } }, "generic"),
            noView:     await make ({ name: "None" }),
            noManifest: await make (undefined),
            nothing:    await make ({ name: "Empty", view: { src: "gui/no-view.js" } }),
            failing:    await make ({ name: "Bad", view: { src: "gui/missing.js" } }).then (() => "resolved", () => "rejected"),
            detached:   (root.replaceChildren(), document.getElementsByTagName ("vesper-patch-view-holder").length),
        };
    });

    assert.deepEqual (result.own, { holderTag: "vesper-patch-view-holder", viewTag: "div", id: "patch-own-view", text: "Own",
                                    width: "956px", height: "161px", display: "block" });
    assert.deepEqual ([result.ownInArray.text, result.ownInArray.width, result.ownInArray.height], ["Arr", "", "11px"]);
    assert.equal (result.generic.viewTag, "vesper-generic-patch-view");
    assert.equal (result.noView.viewTag, "vesper-generic-patch-view");
    assert.equal (result.noManifest, null);
    assert.equal (result.nothing, null);
    assert.equal (result.failing, "rejected");
    assert.equal (result.detached, 0);
    await page.close();
});

test ("The holder scales a view only within the limits the view offers", { skip }, async () =>
{
    const page = await openPage();

    const transforms = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const { createPatchViewHolder } = await import ("/vesper_api/vesper-patch-view.js");
        const root = document.getElementById ("root");     // 800 x 600
        const results = [];

        for (const limits of [undefined, {}, { minScale: 0.5, maxScale: 1.5 }, { minScale: 0.5 }, { maxScale: 1.25 }, { minScale: 4 }])
        {
            window.testScaleLimits = limits;
            const c = new RecordingConnection();
            c.manifest = { view: { src: "gui/scaled-view.js", width: 400, height: 200 } };
            const holder = await createPatchViewHolder (c);
            root.replaceChildren (holder);
            results.push (holder.style.transform);
        }

        return results;
    });

    // The fit is min (800 / 400, 600 / 200) = 2, then held within [min (0.25), max (5)].
    assert.deepEqual (transforms, ["none", "none", "scale(1.5)", "scale(2)", "scale(1.25)", "scale(4)"]);
    await page.close();
});

//==============================================================================
test ("The generic view lists the parameters with controls that drive them", { skip }, async () =>
{
    const page = await openPage();

    const result = await page.evaluate (async (details) =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const { createPatchViewHolder } = await import ("/vesper_api/vesper-patch-view.js");
        const c = new RecordingConnection();
        c.manifest = { name: "Generic" };
        const root = document.getElementById ("root");
        root.replaceChildren (await createPatchViewHolder (c));

        const askedForStatus = c.sent.some (m => m.type === "req_status");
        c.deliverMessageFromServer ({ type: "status", message: { manifest: { name: "Generic" }, details } });

        const holders = [...root.querySelectorAll ("vesper-labelled-control-holder")];
        const listed = holders.map (h => [h.querySelector (".vesper-control-name").textContent, h.control.tagName.toLowerCase()]);

        c.sent = [];
        c.deliverMessageFromServer ({ type: "param_value", message: { endpointID: "mix", value: 0.5 } });
        c.deliverMessageFromServer ({ type: "param_value", message: { endpointID: "shape", value: 2 } });
        const texts = holders.map (h => h.querySelector (".vesper-control-value").textContent);

        // A click on the bypass switch, a drag on the mix knob, a choice in the shape list.
        holders[2].control.click();

        const knob = holders[1].control;
        const box = knob.getBoundingClientRect();
        const pointer = (type, y) => knob.dispatchEvent (new PointerEvent (type, { bubbles: true, clientX: box.x + 5, clientY: y, pointerId: 1 }));
        pointer ("pointerdown", 300);
        pointer ("pointermove", 260);
        pointer ("pointerup", 260);

        const select = holders[3].control.querySelector ("select");
        select.value = "1";
        select.dispatchEvent (new Event ("change"));

        return { askedForStatus, listed, texts, sent: c.sent,
                 keyboard: root.querySelectorAll ("vesper-piano-keyboard").length,
                 title: root.querySelector (".vesper-generic-view-title").textContent };
    }, statusDetails);

    assert.equal (result.askedForStatus, true);
    assert.equal (result.title, "Generic");
    assert.deepEqual (result.listed, [["Program", "vesper-knob-control"], ["Mix", "vesper-knob-control"],
                                      ["Bypass", "vesper-switch-control"], ["Shape", "vesper-options-control"]]);
    assert.deepEqual (result.texts, ["2", "0.50", "Off", "Saw"]);
    assert.equal (result.keyboard, 1);
    assert.deepEqual (result.sent, [
        { type: "send_gesture_start", id: "bypass" }, { type: "send_value", id: "bypass", value: 1 }, { type: "send_gesture_end", id: "bypass" },
        { type: "send_gesture_start", id: "mix" }, { type: "send_value", id: "mix", value: 0.7 }, { type: "send_gesture_end", id: "mix" },
        { type: "send_gesture_start", id: "shape" }, { type: "send_value", id: "shape", value: 1 }, { type: "send_gesture_end", id: "shape" },
    ]);
    await page.close();
});

test ("The piano keyboard plays notes into a MIDI input", { skip }, async () =>
{
    const page = await openPage();

    const sent = await page.evaluate (async () =>
    {
        const { RecordingConnection } = await import ("/test/recording-connection.js");
        const { PianoKeyboard } = await import ("/vesper_api/vesper-piano-keyboard.js");
        const c = new RecordingConnection();
        const keyboard = new PianoKeyboard ({ rootNote: 48, numNotes: 25 });
        keyboard.attachToPatchConnection (c, "midiIn");
        document.getElementById ("root").replaceChildren (keyboard);

        const press = (note, type) => keyboard.querySelector (`[data-note="${note}"]`)
                                              .dispatchEvent (new PointerEvent (type, { bubbles: true, pointerId: 1 }));
        press (60, "pointerdown");
        press (61, "pointerdown");
        press (60, "pointerdown");          // already down: nothing more
        press (60, "pointerup");
        keyboard.dispatchEvent (new PointerEvent ("pointerleave"));
        return c.sent.map (m => [m.id, m.value.message.toString (16)]);
    });

    assert.deepEqual (sent, [["midiIn", "903c64"], ["midiIn", "903d64"], ["midiIn", "803c00"], ["midiIn", "803d00"]]);
    await page.close();
});

test ("The MIDI helpers take short messages apart", { skip }, async () =>
{
    const page = await openPage();

    const descriptions = await page.evaluate (async () =>
    {
        const midi = await import ("/vesper_api/vesper-midi-helpers.js");
        return [0x903c64, 0x923c00, 0x804500, 0xb10740, 0xc00500, 0xe00040, 0xd37f00, 0xf80000]
                 .map (m => midi.getMIDIDescription (m));
    });

    assert.deepEqual (descriptions, [
        "Note-On: C3 Velocity 100 Channel 1",
        "Note-Off: C3 Velocity 0 Channel 3",
        "Note-Off: A3 Velocity 0 Channel 1",
        "Controller 7: 64 Channel 2",
        "Program Change: 5 Channel 1",
        "Pitch Wheel: 8192 Channel 1",
        "Channel Pressure: 127 Channel 4",
        "MIDI: f8 00 00",
    ]);
    await page.close();
});

test ("A server session queues messages until its socket opens and delivers what arrives", { skip }, async () =>
{
    const page = await openPage();

    const result = await page.evaluate (async () =>
    {
        const { ServerSession } = await import ("/vesper_api/vesper-server-session.js");

        class FakeSocket extends EventTarget
        {
            constructor (address)   { super(); this.address = address; this.readyState = 0; this.sent = []; }
            send (text)             { this.sent.push (JSON.parse (text)); }
            close()                 { this.readyState = 3; this.dispatchEvent (new Event ("close")); }
        }

        let socket;
        const session = new ServerSession ("ws://localhost:1234/", (a) => (socket = new FakeSocket (a)));
        const received = [];
        session.addStatusListener ((s) => received.push (s.manifest.name));
        session.addCPUListener ((c) => received.push (c.level));

        session.loadPatch ("/patches/a.vesperpatch");
        const beforeOpen = socket.sent.length;
        socket.readyState = 1;
        socket.dispatchEvent (new Event ("open"));
        session.setCPULevelUpdateRate (4410);

        const deliver = (data) => { const e = new Event ("message"); e.data = data; socket.dispatchEvent (e); };
        deliver (JSON.stringify ({ type: "status", message: { manifest: { name: "From Server" } } }));
        deliver ("not json");
        deliver (JSON.stringify ({ type: "cpu_info", message: { level: 0.25 } }));
        session.dispose();

        return { address: socket.address, beforeOpen, sent: socket.sent, received, state: socket.readyState };
    });

    assert.equal (result.address, "ws://localhost:1234/");
    assert.equal (result.beforeOpen, 0);
    assert.deepEqual (result.sent, [{ type: "load_patch", file: "/patches/a.vesperpatch" }, { type: "set_cpu_info_rate", framesPerCallback: 4410 }]);
    assert.deepEqual (result.received, ["From Server", 0.25]);
    assert.equal (result.state, 3);
    assert.deepEqual (page.errors, []);
    await page.close();
});

test ("The logo is an SVG image that renders", { skip }, async () =>
{
    const page = await openPage();

    const size = await page.evaluate (async () =>
    {
        const image = new Image();
        image.src = "/vesper_api/assets/vesper-logo.svg";
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
    });

    assert.deepEqual (size, [120, 40]);
    await page.close();
});
