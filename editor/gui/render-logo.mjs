// Draws the panel logo (dist/panel-logo.png, 316 x 129, transparent) from assets/panel-logo.svg.
// Run by the build (target vesper_editor_gui) from this folder.
//
// The browser gives the shape; every pixel is then given the logo's one blue with the browser's
// coverage as its alpha, since colours read back from a transparent surface drift at soft edges.
import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32, deflateSync, inflateSync } from "node:zlib";
import { openBrowser } from "./chromium.mjs";

const logoColour = [0x03, 0x8f, 0xeb];
const here = dirname (fileURLToPath (import.meta.url));
const output = join (here, "dist", "panel-logo.png");

const pngSignature = Buffer.from ([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** The width, height and RGBA rows of an 8-bit RGBA, non-interlaced PNG. */
function decodeRgbaPng (png)
{
    if (! png.subarray (0, 8).equals (pngSignature))
        throw new Error ("screenshot is not a PNG");

    let width = 0, height = 0;
    const compressed = [];

    for (let at = 8; at < png.length;)
    {
        const length = png.readUInt32BE (at);
        const type = png.toString ("latin1", at + 4, at + 8);
        const data = png.subarray (at + 8, at + 8 + length);

        if (type === "IHDR")
        {
            width = data.readUInt32BE (0);
            height = data.readUInt32BE (4);

            if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0)
                throw new Error ("screenshot is not 8-bit RGBA without interlacing");
        }
        else if (type === "IDAT")
        {
            compressed.push (data);
        }

        at += 12 + length;
    }

    const raw = inflateSync (Buffer.concat (compressed));
    const stride = width * 4;
    const pixels = Buffer.alloc (stride * height);

    for (let y = 0; y < height; ++y)
    {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray (y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const row = y * stride;

        for (let x = 0; x < stride; ++x)
        {
            const left = x >= 4 ? pixels[row + x - 4] : 0;
            const up = y > 0 ? pixels[row - stride + x] : 0;
            const upLeft = x >= 4 && y > 0 ? pixels[row - stride + x - 4] : 0;
            let predicted = 0;

            if (filter === 1) predicted = left;
            else if (filter === 2) predicted = up;
            else if (filter === 3) predicted = (left + up) >> 1;
            else if (filter === 4)
            {
                const p = left + up - upLeft;
                const pa = Math.abs (p - left), pb = Math.abs (p - up), pc = Math.abs (p - upLeft);
                predicted = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
            }

            pixels[row + x] = (line[x] + predicted) & 0xff;
        }
    }

    return { width, height, pixels };
}

function pngChunk (type, data)
{
    const header = Buffer.alloc (8);
    header.writeUInt32BE (data.length, 0);
    header.write (type, 4, "latin1");
    const crc = Buffer.alloc (4);
    crc.writeUInt32BE (crc32 (Buffer.concat ([header.subarray (4), data])), 0);
    return Buffer.concat ([header, data, crc]);
}

/** An 8-bit RGBA PNG with no chunks beyond the image itself, so equal pixels give equal files. */
function encodeRgbaPng ({ width, height, pixels })
{
    const header = Buffer.alloc (13);
    header.writeUInt32BE (width, 0);
    header.writeUInt32BE (height, 4);
    header.set ([8, 6, 0, 0, 0], 8);

    const stride = width * 4;
    const raw = Buffer.alloc ((stride + 1) * height);

    for (let y = 0; y < height; ++y)
        pixels.copy (raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);

    return Buffer.concat ([pngSignature, pngChunk ("IHDR", header),
                           pngChunk ("IDAT", deflateSync (raw, { level: 9 })), pngChunk ("IEND", Buffer.alloc (0))]);
}

const svg = await readFile (join (here, "assets", "panel-logo.svg"), "utf8");
const browser = await openBrowser ({ viewport: { width: 316, height: 129 }, deviceScaleFactor: 1 });
let screenshot;

try
{
    const page = await browser.context.newPage();
    await page.setContent (`<!DOCTYPE html><html><body style="margin:0;background:transparent">${svg}</body></html>`);
    screenshot = await page.locator ("svg").screenshot ({ omitBackground: true, animations: "disabled" });
}
finally
{
    await browser.close();
}

const image = decodeRgbaPng (screenshot);

for (let i = 0; i < image.pixels.length; i += 4)
    image.pixels.set (image.pixels[i + 3] > 0 ? logoColour : [0, 0, 0], i);

await mkdir (dirname (output), { recursive: true });
await writeFile (output + ".tmp", encodeRgbaPng (image));
await rename (output + ".tmp", output);
