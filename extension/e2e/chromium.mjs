// Headless Chromium for the browser tests, the extension's and the album's: the Debian browser,
// driven by playwright-core from this folder's npm packages. A machine without either skips the
// test (exit 77) rather than failing it.
import fs from "node:fs";

export const chromiumPath = process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium";

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

// playwright-core's chromium, once the browser is known to be there.
export async function loadChromium() {
  try {
    fs.accessSync(chromiumPath, fs.constants.X_OK);
  } catch {
    skip(`no Chromium at ${chromiumPath} (Debian package "chromium")`);
  }
  try {
    return (await import("playwright-core")).chromium;
  } catch {
    return skip("playwright-core is not installed (run \"npm ci\" in extension/)");
  }
}
