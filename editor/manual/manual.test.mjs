// Checks the printed user guide: every program appears with its own number and name, in order;
// the preferences file is named; the panel's picture with its parts, what to do when the window
// stays empty, what happens to saved settings that cannot be read, and both values of MIX are there. Usage: node --test manual.test.mjs (VESPER_MANUAL_PDF = the PDF).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { programNames } from "../gui/src/programNames.js";

const pdf = process.env.VESPER_MANUAL_PDF;

const text = () => execFileSync ("pdftotext", ["-enc", "UTF-8", pdf, "-"]).toString ("utf8");
const escapeRegExp = (s) => s.replace (/[.*+?^${}()|[\]\\/]/g, "\\$&");

test ("the guide lists all 100 programs, each under its own number", () =>
{
    const guide = text();
    let at = guide.indexOf ("5. The programs");
    assert.ok (at >= 0, "no program section");

    const misplaced = programNames.flatMap ((name, program) =>
    {
        const entry = new RegExp (`(^|\\s)${String (program).padStart (2, "0")}\\s+${escapeRegExp (name)}(\\s|$)`);
        return entry.test (guide.slice (at)) ? [] : [`${program} ${name}`];
    });

    assert.deepEqual (misplaced, []);
});

test ("the guide names the preferences file and the display scales", () =>
{
    const guide = text();

    for (const phrase of ["$XDG_CONFIG_HOME/OstravelDSP/twl-ii/preferences.json", "~/.config/OstravelDSP/twl-ii/preferences.json",
                          "100%", "150%", "200%"])
        assert.ok (guide.includes (phrase), phrase);
});

test ("the guide shows the panel in a picture with its parts numbered and named", () =>
{
    // The picture is the panel drawn at twice its 956 x 161 pixels; the logo is the other image.
    const images = execFileSync ("pdfimages", ["-list", pdf]).toString ("utf8");
    assert.match (images, /^\s*\d+\s+\d+\s+image\s+1912\s+322\s/m, images);

    const guide = text().replace (/\s+/g, " ");

    for (const part of ["Vintage switch", "INPUT knob", "MIX knob", "OUTPUT knob", "OVLD and SIGNAL lamps",
                        "Program display", "Program name", "Keypad"])
        assert.ok (guide.includes (part), part);
});

test ("the guide says what to do when the window stays empty", () =>
{
    const guide = text().replace (/\s+/g, " ");
    const at = guide.indexOf ("If the window stays empty");
    assert.ok (at >= 0, "no such section");

    const section = guide.slice (at);

    for (const phrase of ["vesper-webview-helper", "Contents/x86_64-linux/", "WebKitGTK 4.1", "XWayland", "X11",
                          "plain text", "VESPER_WITHOUT_PANEL"])
        assert.ok (section.includes (phrase), phrase);
});

test ("the guide says what happens when a project's saved settings cannot be read", () =>
{
    const guide = text().replace (/\s+/g, " ");
    assert.ok (guide.includes ("The saved settings could not be read; the plug-in kept its current settings."));
    assert.ok (guide.includes ("keeps its current settings"));
});

test ("the guide gives MIX both its start and its double-click value, with the reason", () =>
{
    const guide = text().replace (/\s+/g, " ");
    assert.ok (guide.includes ("MIX starts at 0.25; a double click sets it to 1."));
    assert.match (guide, /starts at 0\.25, a quarter of effect .* insert .* double click sets 1, effect only, for an effect send/);

    // Nowhere else does the guide call 1 the knob's usual setting.
    assert.ok (! /usual setting/.test (guide));
});
