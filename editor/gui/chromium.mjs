// Launches Debian's Chromium, headless, with a fresh profile folder that is removed again on close,
// and serves the built front panel page to it.
import { chromium } from "playwright-core";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";

const chromiumPath = process.env.VESPER_CHROMIUM ?? "/usr/bin/chromium";

const chromiumFlags = [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

/** A headless browser context with its own new profile; close() ends it and removes the profile. */
export async function openBrowser (contextOptions = {})
{
    const profile = await mkdtemp (join (tmpdir (), "twl-chromium-"));

    try
    {
        const context = await chromium.launchPersistentContext (profile, {
            executablePath: chromiumPath,
            headless: true,
            args: chromiumFlags,
            ...contextOptions,
        });

        return {
            context,
            close: async () =>
            {
                await context.close();
                await rm (profile, { recursive: true, force: true });
            },
        };
    }
    catch (error)
    {
        await rm (profile, { recursive: true, force: true });
        throw error;
    }
}

const contentTypes = { ".js": "application/javascript", ".png": "image/png", ".woff2": "font/woff2" };

/**
 * Makes a browser context answer requests under origin: "/" with the host page, files under
 * /gui/dist and /tests from the gui folder (guiDir), and anything else, or a file that cannot be
 * read, with a 404.
 */
export async function servePanel (context, origin, guiDir, hostPage)
{
    await context.route (origin + "/**", async (route) =>
    {
        const path = new URL (route.request().url()).pathname;

        if (path === "/")
            return route.fulfill ({ contentType: "text/html", body: hostPage });

        if (! /^\/(gui\/dist|tests)\/[\w.-]+$/.test (path))
            return route.fulfill ({ status: 404 });

        const file = path.startsWith ("/gui/") ? join (guiDir, path.slice ("/gui/".length)) : join (guiDir, path);

        try
        {
            return route.fulfill ({ contentType: contentTypes[extname (path)] ?? "application/octet-stream",
                                    body: await readFile (file) });
        }
        catch
        {
            return route.fulfill ({ status: 404 });
        }
    });
}
