// A built album in headless Chromium, opened from its folder with the network off, as a user
// would look at it: every picture, video, stylesheet and link has to be found in the home's
// folder, every picture has to show, and nothing may be fetched from anywhere else, run a
// script or break the page's own content policy.
//   TOVRIN_ALBUM_HOME=<home folder holding index.html and album/> node album_browser.e2e.mjs
// TOVRIN_ALBUM_SCREENSHOTS=<folder> also writes album-index.png and album-month.png there.
// Exits 77 (skipped) when Chromium or playwright-core is not installed.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

// The extension's tests own the npm packages; this test borrows their browser.
import { chromiumPath, loadChromium } from "../../extension/e2e/chromium.mjs";

assert.ok(process.env.TOVRIN_ALBUM_HOME, "TOVRIN_ALBUM_HOME names no home folder");
const home = fs.realpathSync(process.env.TOVRIN_ALBUM_HOME);
const screenshots = process.env.TOVRIN_ALBUM_SCREENSHOTS;

const chromium = await loadChromium();

// The file a URL names when it is a file of the home's folder, or null.
function homeFileOf(url) {
  if (!url.startsWith("file:")) return null;
  let file;
  try {
    file = fileURLToPath(url);
  } catch {
    return null;
  }
  const relative = path.relative(home, file);
  const escapes = relative.split(path.sep)[0] === ".." || path.isAbsolute(relative);
  return relative && !escapes ? file : null;
}

let work;
let context;
// The month pages the front page links to, in its order.
let months = [];
// Whatever the pages asked for outside the home's folder; the route sees file: URLs too.
const outside = [];

before(async () => {
  assert.ok(fs.existsSync(path.join(home, "index.html")), `no album in ${home}`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tovrin-album-e2e-"));
  context = await chromium.launchPersistentContext(path.join(work, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1000, height: 800 },
    serviceWorkers: "block",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  await context.setOffline(true);
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (homeFileOf(url)) return route.continue();
    outside.push(url);
    return route.abort("blockedbyclient");
  });
  // The page's own scripts are what the policy forbids; this one is the browser's, and only
  // listens.
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  // Found apart from the front page's test, so that a fault there hides none in the months.
  const index = await context.newPage();
  await index.goto(pathToFileURL(path.join(home, "index.html")).href);
  months = (await index.$$eval("a[href]", (as) => as.map((a) => a.href)))
    .filter((href) => /\/album\/\d{4}-\d{2}\.html$/.test(href))
    .map((href) => fileURLToPath(href));
  await index.close();
});

after(async () => {
  await context?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Lazy pictures below the fold would never load in a window nobody scrolls; gives back the
// sources of the pictures that did not show.
async function blankPictures(page) {
  await page.evaluate(() => {
    for (const img of document.images) img.loading = "eager";
  });
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), null,
                             { timeout: 15000 });
  return page.$$eval("img", (imgs) =>
    imgs.filter((i) => i.naturalWidth === 0).map((i) => i.getAttribute("src")));
}

// Every file the page shows or links to, as written in it.
function targetsOf(page) {
  return page.evaluate(() => {
    const found = [];
    for (const [selector, attribute] of [["img", "src"], ["video", "src"], ["video", "poster"],
                                         ["source", "src"], ["a", "href"], ["link", "href"]]) {
      for (const e of document.querySelectorAll(`${selector}[${attribute}]`)) {
        found.push({ what: `${selector}[${attribute}]`, raw: e.getAttribute(attribute) });
      }
    }
    return found;
  });
}

async function brokenTargets(page, url, targets) {
  const broken = [];
  for (const { what, raw } of targets) {
    const target = new URL(raw, url);
    let fragment;
    try {
      fragment = decodeURIComponent(target.hash.slice(1));
    } catch {
      broken.push(`${what}=${raw}: undecodable fragment`);
      continue;
    }
    target.hash = "";
    if (target.href === url && fragment) {
      const there = await page.evaluate((id) => document.getElementById(id) !== null, fragment);
      if (!there) broken.push(`${what}=${raw}: no such id`);
      continue;
    }
    const onDisk = homeFileOf(target.href);
    if (!onDisk) broken.push(`${what}=${raw}: not a file of the home's folder`);
    else if (!fs.statSync(onDisk, { throwIfNoEntry: false })?.isFile()) {
      broken.push(`${what}=${raw}: no such file`);
    }
  }
  return broken;
}

// Opens a page of the album and checks it whole; gives back the page, still open.
async function openAndCheck(file) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  const start = outside.length;
  const url = pathToFileURL(file).href;
  await page.goto(url, { waitUntil: "load" });
  const blank = await blankPictures(page);
  const targets = await targetsOf(page);
  const broken = await brokenTargets(page, url, targets);
  const policies = await page.$$eval("head meta[http-equiv]", (metas) => metas
    .filter((m) => m.httpEquiv.toLowerCase() === "content-security-policy")
    .map((m) => m.content));
  const scripting = await page.evaluate(() => [...document.querySelectorAll("*")]
    .filter((e) => e.localName === "script" ||
                   [...e.attributes].some((a) => a.name.startsWith("on")))
    .map((e) => e.outerHTML.slice(0, 120)));
  const violations = await page.evaluate(() => window.__violations);

  // Outermost guard first: a stray address shows as a request only when the policy let it
  // through, and as a violation, a console error and a broken target when it did not.
  assert.deepEqual(outside.slice(start), [], `requests from ${url} outside ${home}`);
  assert.deepEqual(violations, [], `content policy violations on ${url}`);
  assert.deepEqual(errors, [], `console errors on ${url}`);
  assert.deepEqual(scripting, [], `scripts on ${url}`);
  assert.equal(policies.length, 1, `content policies on ${url}`);
  assert.match(policies[0], /(^|;)\s*default-src 'none'\s*(;|$)/, `policy on ${url}`);
  assert.doesNotMatch(policies[0], /script-src/, `policy on ${url}`);
  assert.deepEqual(broken, [], `targets on ${url}`);
  assert.deepEqual(blank, [], `pictures that did not show on ${url}`);
  assert.ok(targets.some((t) => t.what === "img[src]" || t.what === "video[src]"),
            `neither picture nor video on ${url}`);
  return page;
}

async function screenshot(page, name) {
  if (!screenshots) return;
  fs.mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, name) });
}

test("the front page shows every cover from the folder, and links only to what is there",
     async () => {
  const page = await openAndCheck(path.join(home, "index.html"));
  assert.ok(months.length > 0, "the front page links to no month");
  await screenshot(page, "album-index.png");
  await page.close();
});

test("the first month page shows its pictures from the folder, with nothing fetched or run",
     async () => {
  assert.ok(months.length > 0, "the front page links to no month");
  const page = await openAndCheck(months[0]);
  await screenshot(page, "album-month.png");
  await page.close();
});

test("a month page with videos points them and their poster at files in the folder",
     async () => {
  const withVideo = months.find((m) => fs.existsSync(m) &&
                                     fs.readFileSync(m, "utf8").includes("<video"));
  assert.ok(withVideo, "no month of the album holds a video");
  const page = await openAndCheck(withVideo);
  assert.ok(await page.locator("video[src][poster]").count() > 0, `no video on ${withVideo}`);
  await page.close();
});
