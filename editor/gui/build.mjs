// Bundles the front panel page into dist/index.js and copies the seven-segment font and its
// licence beside it. Run by the build (target vesper_editor_gui) from this folder.
import { build } from "esbuild";
import { copyFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname (fileURLToPath (import.meta.url));
const dist = join (here, "dist");
const fontFolder = join (here, "node_modules", "dseg");

await mkdir (dist, { recursive: true });

await build ({
    entryPoints: [join (here, "src", "index.jsx")],
    outfile: join (dist, "index.js"),
    bundle: true,
    format: "esm",
    jsx: "automatic",
    minify: true,
    target: ["es2020"],
    define: { "process.env.NODE_ENV": "\"production\"" },
    logLevel: "warning",
});

await copyFile (join (fontFolder, "fonts", "DSEG7-Classic-MINI", "DSEG7ClassicMini-Bold.woff2"),
                join (dist, "DSEG7ClassicMini-Bold.woff2"));
await copyFile (join (fontFolder, "DSEG-LICENSE.txt"), join (dist, "DSEG-LICENSE.txt"));
