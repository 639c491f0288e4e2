// The built extension in headless Chromium, end to end: a loopback server poses as the service,
// a login cookie is set, the toolbar action is pressed through DevTools, and the link has to
// reach the desktop's link handler, for which a recording "xdg-open" stands first on Chromium's
// PATH, with each field escaped so that the program's cutting at ":" and decoding gives back
// the cookie and the home as they were. Exits 77 (skipped) when Chromium or playwright-core is
// not installed.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { linkForPage, statusLine } from "../src/link.js";
import { chromiumPath, loadChromium } from "./chromium.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const builtExtension = process.env.TOVRIN_EXTENSION_DIR ?? path.resolve(here, "../../build/extension");

const chromium = await loadChromium();

// Chromium names an unpacked extension after its folder: the first 128 bits of the path's
// SHA-256, each hex digit written as a letter from "a" to "p".
function extensionId(folder) {
  const hex = createHash("sha256").update(folder).digest("hex").slice(0, 32);
  return [...hex].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join("");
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

// What the program gets back from a link: it cuts at each ":" and percent-decodes each field.
function fieldsOf(link) {
  return link.split(":").map(decodeURIComponent);
}

// Each press on its own tab, so that the button's mark and title start blank for every page.
// The refusal goes first so that the presses after it show that nothing came of it: a link it
// had opened would reach the handler before theirs.
const korean = "%ED%99%8D%EA%B8%B8%EB%8F%99";
const presses = [
  { path: "/home/a%2Fb", cookie: "Zm9vYmFy", link: null, home: null },
  { path: "/home/new/alice/photos", cookie: "Zm9v+YmFy/ZQ==",
    link: "tovrin:Zm9v%2BYmFy%2FZQ%3D%3D:alice", home: "alice" },
  // A login holding ":" and "%", which the program would once have cut apart or misread.
  { path: "/home/alice", cookie: "Zm9v:YmFy%2F", link: "tovrin:Zm9v%3AYmFy%252F:alice",
    home: "alice" },
  { path: `/home/${korean}`, cookie: "abc123", link: `tovrin:abc123:${korean}`, home: "홍길동" },
];

test("the action hands the page's home and the login cookie, each escaped, to the desktop's " +
     "link handler, and nothing for a home it refuses", async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tovrin-extension-e2e-"));
  const { server, base } = await startService();
  let context;
  try {
    const id = extensionFor(base, path.join(work, "extension"));
    profileFor(id, path.join(work, "profile"));
    const opened = path.join(work, "opened.txt");
    recordingOpener(path.join(work, "bin"), opened);
    const handedLinks = () => fs.existsSync(opened)
      ? fs.readFileSync(opened, "utf8").split("\n").slice(0, -1) : [];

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
    const browser = await context.browser().newBrowserCDPSession();

    for (const { path: pagePath, cookie, link, home } of presses) {
      const pageUrl = base + pagePath;
      const expected = linkForPage(base, cookie, pageUrl);
      if (link) {
        assert.deepEqual(expected, { link, home, loggedIn: true }, pageUrl);
        assert.deepEqual(fieldsOf(link), ["tovrin", cookie, home], pageUrl);
      } else {
        assert.deepEqual(expected, { reason: "bad-home" }, pageUrl);
      }
      await context.addCookies([{ name: "cookieinfouser", value: cookie, url: base }]);

      const page = await context.newPage();
      await page.goto(pageUrl);
      const requested = [];
      page.on("request", (r) => r.url().startsWith("tovrin:") && requested.push(r.url()));
      const handedBefore = handedLinks().length;

      // Press the toolbar button on that tab, as a user would; this also grants activeTab.
      const { targetInfos } = await browser.send("Target.getTargets", { filter: [{ type: "tab" }] });
      const tab = targetInfos.find((t) => t.url === pageUrl);
      assert.ok(tab, `no tab showing ${pageUrl}`);
      // A press that lands while the new service worker is still starting can go unheard on a
      // busy machine; a user would press again, and so does the test (the action is idempotent).
      const pressUntil = async (read, what) => {
        for (let press = 1; ; ++press) {
          await browser.send("Extensions.triggerAction", { id, targetId: tab.targetId });
          try {
            return await waitFor(read, 10000, what);
          } catch (e) {
            if (press === 3) throw e;
          }
        }
      };
      const action = () => worker.evaluate(async (url) => {
        const t = (await chrome.tabs.query({})).find((each) => each.url === url);
        return {
          title: await chrome.action.getTitle({ tabId: t.id }),
          badge: await chrome.action.getBadgeText({ tabId: t.id }),
        };
      }, pageUrl);
      const line = statusLine(expected);

      if (!link) {
        const refused = await pressUntil(async () => {
          const state = await action();
          return state.title === line && state;
        }, `refusal in the button's title for ${pageUrl}`);
        assert.equal(refused.badge, "!");
      } else {
        assert.equal(await pressUntil(() => requested[0], `tovrin: navigation for ${pageUrl}`),
                     link);
        const handed = await waitFor(() => {
          const links = handedLinks();
          return links.length > handedBefore && links.slice(handedBefore);
        }, 15000, `call of xdg-open for ${pageUrl}`);
        assert.deepEqual(handed, [link]);
        assert.deepEqual(fieldsOf(handed[0]), ["tovrin", cookie, home]);
        assert.equal(page.url(), pageUrl, "the page must stay where it was");
        await waitFor(async () => (await action()).title === line, 15000,
                      `status line for ${pageUrl}`);
        assert.equal((await action()).badge, "✓");
        assert.ok(requested.every((r) => r === link), requested.join("\n"));
      }
      await page.close();
    }
    assert.deepEqual(handedLinks(), presses.filter((p) => p.link).map((p) => p.link));
  } finally {
    await context?.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
