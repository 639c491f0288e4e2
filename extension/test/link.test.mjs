import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { homeFromPage, linkForPage, serviceBaseFromManifest, statusLine } from "../src/link.js";

const base = "https://grumvale.example";

test("a service page gives the link with the cookie and the page's home", () => {
  const cases = [
    ["/home/alice", "alice"],
    ["/home/alice/", "alice"],
    ["/home/alice/post/12/layer", "alice"],
    ["/home/alice?tab=photos#top", "alice"],
    ["/home/new/alice", "alice"],
    ["/home/new/alice/posts", "alice"],
  ];
  for (const [path, home] of cases) {
    assert.deepEqual(linkForPage(base, "abc123", base + path),
                     { link: `tovrin:abc123:${home}`, home, loggedIn: true }, path);
  }
  // The same origin written differently is still the service.
  for (const page of ["https://GRUMVALE.example/home/alice", "https://grumvale.example:443/home/alice"]) {
    assert.equal(linkForPage(base, "abc123", page).link, "tovrin:abc123:alice", page);
  }
});

// What the program gets back from a link: it cuts at each ":" and percent-decodes each field.
function fieldsOf(link) {
  return link.split(":").map(decodeURIComponent);
}

test("each field goes into the link percent-encoded and decodes back to itself", () => {
  const korean = "%ED%99%8D%EA%B8%B8%EB%8F%99";
  const cases = [
    // cookie, page, link, home
    ["abc123", `/home/${korean}`, `tovrin:abc123:${korean}`, "홍길동"],
    ["abc123", "/home/홍길동", `tovrin:abc123:${korean}`, "홍길동"],
    ["abc123", `/home/new/${korean}/posts`, `tovrin:abc123:${korean}`, "홍길동"],
    [null, `/home/${korean}`, `tovrin:logout:${korean}`, "홍길동"],
    ["a%2Fb", "/home/alice", "tovrin:a%252Fb:alice", "alice"],
    ["a%3Ab", "/home/alice", "tovrin:a%253Ab:alice", "alice"],
    ["ab:cd", "/home/alice", "tovrin:ab%3Acd:alice", "alice"],
    [":", "/home/alice", "tovrin:%3A:alice", "alice"],
    ["logout:bob", "/home/alice", "tovrin:logout%3Abob:alice", "alice"],
    ["x y", "/home/alice", "tovrin:x%20y:alice", "alice"],
    ["Zm9v+YmFy/ZQ==", "/home/alice", "tovrin:Zm9v%2BYmFy%2FZQ%3D%3D:alice", "alice"],
    ["a=b; c", "/home/alice", "tovrin:a%3Db%3B%20c:alice", "alice"],
    ["쿠키", "/home/alice", "tovrin:%EC%BF%A0%ED%82%A4:alice", "alice"],
    ["abc123", "/home/a%3Ab", "tovrin:abc123:a%3Ab", "a:b"],
    ["abc123", "/home/a:b", "tovrin:abc123:a%3Ab", "a:b"],
    ["abc123", "/home/%7Ealice", "tovrin:abc123:~alice", "~alice"],
    ["abc123", "/home/al%20ice", "tovrin:abc123:al%20ice", "al ice"],
    ["abc123", "/home/a+b", "tovrin:abc123:a%2Bb", "a+b"],
    ["abc123", "/home/100%2525", "tovrin:abc123:100%2525", "100%25"],
    ["abc123", "/home/a%252Fb", "tovrin:abc123:a%252Fb", "a%2Fb"],
    ["abc123", "/home/%E0%A4%A", "tovrin:abc123:%25E0%25A4%25A", "%E0%A4%A"],
  ];
  for (const [cookie, path, link, home] of cases) {
    const what = `${cookie} ${path}`;
    const outcome = linkForPage(base, cookie, base + path);
    assert.deepEqual(outcome, { link, home, loggedIn: cookie !== null }, what);
    assert.deepEqual(fieldsOf(outcome.link), ["tovrin", cookie ?? "logout", home], what);
    // Nothing the browser would escape again on its way to the desktop's handler.
    assert.match(outcome.link, /^[A-Za-z0-9%:_.!~*'()-]+$/, what);
  }
});

test("without a login cookie the link says logout", () => {
  for (const cookie of [null, undefined, "", "logout"]) {
    assert.deepEqual(linkForPage(base, cookie, `${base}/home/alice`),
                     { link: "tovrin:logout:alice", home: "alice", loggedIn: false }, String(cookie));
  }
});

test("pages that are not the service's give no link and read no home", () => {
  const pages = [
    "https://grumvale.example.evil.test/home/alice",  // look-alike host
    "https://evil.test/home/alice",
    "https://grumvale.example@evil.test/home/alice",  // the service's name as user info
    "https://evil.test/?next=https://grumvale.example/home/alice",
    "http://grumvale.example/home/alice",  // other scheme
    "https://grumvale.example:8443/home/alice",  // other port
    "chrome://extensions/",
    "about:blank",
    "",
    undefined,
  ];
  for (const page of pages) {
    assert.deepEqual(linkForPage(base, "abc123", page), { reason: "not-service" }, String(page));
  }
});

test("a loopback service is told apart by its port", () => {
  const local = "http://127.0.0.1:8080";
  assert.equal(homeFromPage(local, "http://127.0.0.1:8080/home/bob").home, "bob");
  for (const page of ["http://127.0.0.1:8081/home/bob", "http://localhost:8080/home/bob"]) {
    assert.equal(homeFromPage(local, page).reason, "not-service", page);
  }
});

test("service pages without a home in the address give no link", () => {
  const paths = ["", "/", "/home", "/home/", "/home//posts", "/home/new", "/home/new/",
                 "/homes/alice", "/about/alice", "//home/alice"];
  for (const path of paths) {
    assert.deepEqual(linkForPage(base, "abc123", base + path), { reason: "no-home" }, path);
  }
});

test("the home ID is percent-decoded once to the raw ID", () => {
  const cases = [
    ["/home/%7Ealice", "~alice"],
    ["/home/%ED%99%8D%EA%B8%B8%EB%8F%99", "홍길동"],
    ["/home/홍길동", "홍길동"],  // as typed; the address escapes it, the ID comes back raw
    ["/home/al%20ice", "al ice"],
    ["/home/100%2525", "100%25"],  // decoded once, not twice
    ["/home/%E0%A4%A", "%E0%A4%A"],  // a broken escape is kept as the address has it
  ];
  for (const [path, home] of cases) {
    assert.equal(homeFromPage(base, base + path).home, home, path);
  }
});

test("home IDs that would share another home's folder are refused", () => {
  // The program turns "/" into "_" in folder names, so "a/b" would land in the folder of "a_b".
  for (const path of ["/home/a%2Fb", "/home/new/a%2fb/posts", "/home/%2F"]) {
    for (const cookie of ["abc123", null]) {
      assert.deepEqual(linkForPage(base, cookie, base + path), { reason: "bad-home" }, path);
    }
  }
});

test("each outcome has its own line for the user", () => {
  const outcomes = [
    linkForPage(base, "abc123", `${base}/home/alice`),
    linkForPage(base, null, `${base}/home/alice`),
    { reason: "not-service" },
    { reason: "no-home" },
    { reason: "bad-home" },
    { reason: "open-failed" },
  ];
  const lines = outcomes.map(statusLine);
  assert.equal(new Set(lines).size, lines.length, lines.join("\n"));
  for (const line of lines) assert.match(line, /^[^\n]*[가-힣][^\n]*$/);
  assert.match(lines[0], /alice/);
  assert.match(lines[1], /alice/);
});

test("the line for a link names the home as the user knows it, not as the link escapes it", () => {
  for (const cookie of ["abc123", "ab:cd", null]) {
    const outcome = linkForPage(base, cookie, `${base}/home/%ED%99%8D%EA%B8%B8%EB%8F%99`);
    const line = statusLine(outcome);
    assert.match(line, /홈 ID 홍길동을\(를\) 보냈습니다\.$/, line);
    assert.doesNotMatch(line, /%|ab|cd/, line);
  }
});

test("the manifest template asks for the service origin, cookies and the active tab only", () => {
  const template = readFileSync(new URL("../src/manifest.json.in", import.meta.url), "utf8");
  for (const configured of ["https://grumvale.example", "http://127.0.0.1:8080"]) {
    const manifest = JSON.parse(template.replaceAll("@TOVRIN_SERVICE_BASE@", configured)
                                        .replaceAll("@PROJECT_VERSION@", "0.1"));
    assert.equal(manifest.manifest_version, 3);
    assert.deepEqual(manifest.permissions, ["cookies", "activeTab"]);
    assert.deepEqual(manifest.host_permissions, [`${configured}/*`]);
    assert.equal(manifest.optional_permissions, undefined);
    assert.equal(serviceBaseFromManifest(manifest), configured);
  }
});
