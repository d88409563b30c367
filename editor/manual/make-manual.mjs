// Writes the user guide's HTML: the source text with the program list filled in from the panel's
// own name table, the logo taken from the built page, and the picture of the panel (drawn by
// render-panel.mjs) with its parts numbered and named.
// Usage: node make-manual.mjs <output.html> <panel picture.png> <panel parts.json>
import { readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { programNames } from "../gui/src/programNames.js";

const here = dirname (fileURLToPath (import.meta.url));
const [output, panelPicture, panelPartsFile] = process.argv.slice (2);

if (! output || ! panelPicture || ! panelPartsFile)
{
    console.error ("usage: node make-manual.mjs <output.html> <panel picture.png> <panel parts.json>");
    process.exit (1);
}

// The parts of the panel that the picture numbers, in reading order, with where each number
// sits: beside the part's top left corner, or under the small toolbar buttons.
const panelParts = [
    { key: "vintage", under: true,  text: "<b>Vintage switch</b>: the unit's own output filters, or a modern low-pass" },
    { key: "input",                 text: "<b>INPUT</b> knob: how hard the signal drives the unit" },
    { key: "mix",                   text: "<b>MIX</b> knob: effect against dry signal" },
    { key: "output",                text: "<b>OUTPUT</b> knob: output gain" },
    { key: "lamps",                 text: "<b>OVLD</b> and <b>SIGNAL</b> lamps: the output level" },
    { key: "display",               text: "<b>Program display</b>: drag it up or down to step through the programs" },
    { key: "name",                  text: "<b>Program name</b>" },
    { key: "keypad",                text: "<b>Keypad</b>: &#9650; and &#9660; step, two digits pick a program" },
    { key: "guide",   under: true,  text: "<b>?</b>: opens this guide" },
    { key: "about",   under: true,  text: "<b>i</b>: the About panel, with the display scale" },
];

function panelFigure (parts)
{
    const percent = (fraction) => `${(100 * fraction).toFixed (2)}%`;

    const markers = panelParts.map (({ key, under }, i) =>
    {
        const box = parts[key];

        if (box === undefined)
            throw new Error (`the panel picture has no part "${key}"`);

        const x = under ? box.x + box.width / 2 : box.x;
        const y = under ? box.y + box.height + 0.06 : box.y;
        return `<span class="marker" style="left: ${percent (x)}; top: ${percent (y)}">${i + 1}</span>`;
    });

    return `<figure class="panel-figure">
<div class="panel-picture"><img src="${pathToFileURL (panelPicture).href}" alt="The front panel">
${markers.join ("\n")}
</div>
<ol class="panel-legend">
${panelParts.map (({ text }) => `<li>${text}</li>`).join ("\n")}
</ol>
</figure>`;
}

const groups = [
    { title: "Defeat", first: 0, last: 0,
      text: "The effect is silent: only the dry share of the mix is heard." },
    { title: "Reverbs", first: 1, last: 29,
      text: "Rooms and halls from a tenth of a second to fifteen seconds; bright, warm and dark colours." },
    { title: "Gated reverbs", first: 30, last: 39,
      text: "Dense reverbs cut off after a fixed time: slow gates fade, fast gates stop short." },
    { title: "Reverse and bloom", first: 40, last: 49,
      text: "Reverse programs swell up to the note; bloom programs thicken slowly before they decay." },
    { title: "Flanges", first: 50, last: 59,
      text: "Each channel is delayed by its own slowly swept time; the flanging comes from the mix with the dry signal, so it is deepest with MIX near the middle." },
    { title: "Choruses", first: 60, last: 69,
      text: "From light doubling to deep and fast choruses." },
    { title: "Delays", first: 70, last: 89,
      text: "Single delays from 35 ms to 460 ms." },
    { title: "Multi-tap and special effects", first: 90, last: 99,
      text: "Tapped delays, stereo generation from a mono source and regenerating delays." },
];

const escapeHtml = (text) => text.replace (/&/g, "&amp;").replace (/</g, "&lt;").replace (/>/g, "&gt;");

function programList()
{
    return groups.map (({ title, first, last, text }) =>
    {
        const range = first === last ? String (first) : `${first}&ndash;${last}`;
        const rows = programNames.slice (first, last + 1).map ((name, i) =>
            `<li><span class="number">${String (first + i).padStart (2, "0")}</span> ${escapeHtml (name)}</li>`);

        return `<section class="program-group">
<h3>${range} &middot; ${title}</h3>
<p>${text}</p>
<ul class="program-list">
${rows.join ("\n")}
</ul>
</section>`;
    }).join ("\n");
}

const source = await readFile (join (here, "manual.html"), "utf8");
const logo = pathToFileURL (join (here, "..", "gui", "dist", "panel-logo.png")).href;

const partBoxes = JSON.parse (await readFile (panelPartsFile, "utf8"));

await writeFile (output, source.replace ("<!-- program list -->", programList())
                               .replace ("<!-- panel picture -->", panelFigure (partBoxes))
                               .replace ("$PANEL_LOGO$", logo));
