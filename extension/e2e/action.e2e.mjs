// The built extension in headless Chromium, end to end: a loopback server poses as the service,
// a login cookie is set, the toolbar action is pressed through DevTools, and the link has to
// reach the desktop's link handler, for which a recording "xdg-open" stands first on Chromium's
// PATH. Exits 77 (skipped) when Chromium or playwright-core is not installed.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { linkForPage, statusLine } from "../src/link.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const chromiumPath = process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium";
const builtExtension = process.env.TOVRIN_EXTENSION_DIR ?? path.resolve(here, "../../build/extension");

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

try {
  fs.accessSync(chromiumPath, fs.constants.X_OK);
} catch {
  skip(`no Chromium at ${chromiumPath} (Debian package "chromium")`);
}
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("playwright-core is not installed (run \"npm ci\" in extension/)");
}

// Chromium names an unpacked extension after its folder: the first 128 bits of the path's
// SHA-256, each hex digit written as a letter from "a" to "p".
function extensionId(folder) {
  const hex = createHash("sha256").update(folder).digest("hex").slice(0, 32);
  return [...hex].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join("");
}

function withDeadline(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function waitFor(read, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function startService() {
  const server = http.createServer((req, res) => {
    res.setHeader("content-type", "text/html; charset=utf-8");
    res.end(`<!doctype html><title>home</title><p>${req.url}</p>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

// A copy of the built extension whose one host permission is the loopback service.
function extensionFor(base, folder) {
  assert.ok(fs.existsSync(path.join(builtExtension, "manifest.json")),
            `no built extension in ${builtExtension}: configure the project first`);
  fs.cpSync(builtExtension, folder, { recursive: true });
  const file = path.join(folder, "manifest.json");
  const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
  manifest.host_permissions = [`${base}/*`];
  fs.writeFileSync(file, JSON.stringify(manifest, null, 2));
  return extensionId(fs.realpathSync(folder));
}

// A fresh profile in which the extension may open tovrin: links without asking, as after a
// user's "always allow" in Chromium's prompt.
function profileFor(id, folder) {
  fs.mkdirSync(path.join(folder, "Default"), { recursive: true });
  const prefs = {
    protocol_handler: {
      allowed_origin_protocol_pairs: { [`chrome-extension://${id}`]: { tovrin: true } },
    },
  };
  fs.writeFileSync(path.join(folder, "Default", "Preferences"), JSON.stringify(prefs));
}

function recordingOpener(folder, log) {
  fs.mkdirSync(folder);
  const script = path.join(folder, "xdg-open");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`, { mode: 0o755 });
}

test("the action hands the page's home and the login cookie to the desktop's link handler",
     async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tovrin-extension-e2e-"));
  const { server, base } = await startService();
  let context;
  try {
    const id = extensionFor(base, path.join(work, "extension"));
    profileFor(id, path.join(work, "profile"));
    const opened = path.join(work, "opened.txt");
    recordingOpener(path.join(work, "bin"), opened);

    const extension = path.join(work, "extension");
    context = await chromium.launchPersistentContext(path.join(work, "profile"), {
      executablePath: chromiumPath,
      headless: true,
      env: { ...process.env, PATH: `${path.join(work, "bin")}:${process.env.PATH}` },
      args: [
        "--headless=new", `--disable-extensions-except=${extension}`,
        `--load-extension=${extension}`, "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync",
      ],
    });
    const worker = context.serviceWorkers()[0] ??
                   await context.waitForEvent("serviceworker", { timeout: 15000 });
    assert.equal(new URL(worker.url()).host, id, "Chromium named the extension differently");

    const cookie = "Zm9v+YmFy/ZQ==";
    await context.addCookies([{ name: "cookieinfouser", value: cookie, url: base }]);
    const page = context.pages()[0] ?? await context.newPage();
    const pageUrl = `${base}/home/new/alice/photos`;
    await page.goto(pageUrl);
    const expected = linkForPage(base, cookie, pageUrl);
    assert.equal(expected.link, `tovrin:${cookie}:alice`);
    const attempted = new Promise((resolve) => {
      page.on("request", (r) => r.url().startsWith("tovrin:") && resolve(r.url()));
    });

    // Press the toolbar button on that tab, as a user would; this also grants activeTab.
    const browser = await context.browser().newBrowserCDPSession();
    const { targetInfos } = await browser.send("Target.getTargets", { filter: [{ type: "tab" }] });
    const tab = targetInfos.find((t) => t.url === pageUrl);
    assert.ok(tab, `no tab showing ${pageUrl}`);
    // A press that lands while the new service worker is still starting can go unheard on a
    // busy machine; a user would press again, and so does the test (the action is idempotent).
    let link;
    for (let press = 1; !link; ++press) {
      await browser.send("Extensions.triggerAction", { id, targetId: tab.targetId });
      try {
        link = await withDeadline(attempted, 10000, "tovrin: navigation");
      } catch (e) {
        if (press === 3) throw e;
      }
    }
    assert.equal(link, expected.link);
    const handed = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"),
                                 15000, "call of xdg-open");
    assert.equal(handed, `${expected.link}\n`);
    assert.equal(page.url(), pageUrl, "the page must stay where it was");

    const title = () => worker.evaluate(async (url) => {
      const [t] = await chrome.tabs.query({ url });
      return chrome.action.getTitle({ tabId: t.id });
    }, pageUrl);
    await waitFor(async () => (await title()) === statusLine(expected), 15000, "status line");
  } finally {
    await context?.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
