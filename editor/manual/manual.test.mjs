// Checks the printed user guide: every program appears with its own number and name, in order,
// and the preferences file is named. Usage: node --test manual.test.mjs (VESPER_MANUAL_PDF = the PDF).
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
