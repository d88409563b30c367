// Writes the user guide's HTML: the source text with the program list filled in from the panel's
// own name table and the logo taken from the built page. Usage: node make-manual.mjs <output.html>
import { readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { programNames } from "../gui/src/programNames.js";

const here = dirname (fileURLToPath (import.meta.url));
const output = process.argv[2];

if (! output)
{
    console.error ("usage: node make-manual.mjs <output.html>");
    process.exit (1);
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

await writeFile (output, source.replace ("<!-- program list -->", programList()).replace ("$PANEL_LOGO$", logo));
