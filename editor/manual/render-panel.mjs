// Draws the front panel for the user guide's labelled picture: the built page (gui/dist) in
// headless Chromium, driven by the stand-in connection that the page's tests use, showing
// program 26 with its values and a signal, at twice the pixel density for print. Writes the
// picture and, for the labels, where each part lies as fractions of the picture's size.
// Usage: node render-panel.mjs <picture.png> <parts.json>
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser, servePanel } from "../gui/chromium.mjs";

const here = dirname (fileURLToPath (import.meta.url));
const guiDir = join (here, "..", "gui");
const [picture, partsFile] = process.argv.slice (2);

if (! picture || ! partsFile)
{
    console.error ("usage: node render-panel.mjs <picture.png> <parts.json>");
    process.exit (1);
}

const origin = "http://panel.guide";
const width = 956, height = 161;

const hostPage = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<style>* { box-sizing: border-box; padding: 0; margin: 0; border: 0; } html { background: black; overflow: hidden; }</style>
</head><body><div id="container"></div>
<script type="module">
  import { RecordingPatchConnection } from "/tests/recording-connection.js";
  import createView from "/gui/dist/index.js";
  const connection = new RecordingPatchConnection();
  const view = await createView (connection);
  view.style.cssText = "display: block; width: ${width}px; height: ${height}px";
  document.getElementById ("container").append (view);
  // The panel listens once it has been drawn for the first time.
  while (connection.getNumListenersForType ("param_value") === 0)
      await new Promise (resolve => setTimeout (resolve, 10));
  connection.sendParameter ("program", 26);
  connection.sendParameter ("mix", 0.25);
  connection.sendParameter ("inputLevel", 0.5);
  connection.sendParameter ("outputLevel", 1);
  connection.sendParameter ("vintageMode", 1);
  connection.sendLevel (-12);
  window.panelReady = true;
</script></body></html>`;

// Each part that the guide names, by the element that draws it.
const parts = [
    { key: "vintage",  selector: ".vintage-button" },
    { key: "guide",    selector: ".help-button" },
    { key: "about",    selector: ".info-button" },
    { key: "input",    selector: ".knob-box", index: 0 },
    { key: "mix",      selector: ".knob-box", index: 1 },
    { key: "output",   selector: ".knob-box", index: 2 },
    { key: "lamps",    selector: ".leds-wrap" },
    { key: "display",  selector: ".display-group" },
    { key: "name",     selector: ".prog-name" },
    { key: "keypad",   selector: ".keypad .btn-row", index: 1 },
];

const browser = await openBrowser ({ viewport: { width, height }, deviceScaleFactor: 2 });

try
{
    await servePanel (browser.context, origin, guiDir, hostPage);

    const page = await browser.context.newPage();
    await page.goto (origin + "/");
    await page.waitForFunction (() => window.panelReady && document.querySelector (".logo")?.complete
                                      && document.fonts.status === "loaded");

    const boxes = {};

    for (const { key, selector, index = 0 } of parts)
    {
        const box = await page.locator (selector).nth (index).boundingBox();

        if (box === null)
            throw new Error (`the panel has no ${selector}`);

        boxes[key] = { x: box.x / width, y: box.y / height, width: box.width / width, height: box.height / height };
    }

    await page.screenshot ({ path: picture, animations: "disabled" });
    await writeFile (partsFile, JSON.stringify (boxes, null, 2) + "\n");
}
finally
{
    await browser.close();
}
