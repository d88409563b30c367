// Launches Debian's Chromium, headless, with a fresh profile folder that is removed again on close.
import { chromium } from "playwright-core";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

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
