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

test("the cookie goes into the link exactly as the browser holds it", () => {
  const cases = [
    ["Zm9v+YmFy/ZQ==", "tovrin:Zm9v+YmFy/ZQ==:alice"],
    ["a%2Fb", "tovrin:a%2Fb:alice"],
    ["x y", "tovrin:x y:alice"],
    ["a%3Ab", "tovrin:a%3Ab:alice"],  // an escaped ":" is no ":" and goes as it stands
  ];
  for (const [cookie, link] of cases) {
    assert.equal(linkForPage(base, cookie, `${base}/home/alice`).link, link, cookie);
  }
});

test("a cookie the program would cut at a \":\" is refused, not sent", () => {
  const cookies = [":abc", "ab:cd", "abcd:", ":", "a::b", "logout:alice"];
  for (const cookie of cookies) {
    assert.deepEqual(linkForPage(base, cookie, `${base}/home/alice`), { reason: "bad-cookie" },
                     cookie);
  }
  // A page that names no home is refused for that, as its cookie is never read.
  assert.deepEqual(linkForPage(base, "ab:cd", `${base}/home/a%3Ab`), { reason: "bad-home" });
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

test("home IDs the link or the program's addresses cannot carry are refused", () => {
  for (const path of ["/home/a%3Ab", "/home/a%2Fb", "/home/new/a%2fb/posts"]) {
    assert.deepEqual(linkForPage(base, "abc123", base + path), { reason: "bad-home" }, path);
  }
});

test("each outcome has its own line for the user", () => {
  const outcomes = [
    linkForPage(base, "abc123", `${base}/home/alice`),
    linkForPage(base, null, `${base}/home/alice`),
    { reason: "not-service" },
    { reason: "no-home" },
    { reason: "bad-home" },
    linkForPage(base, "secret:part", `${base}/home/alice`),
    { reason: "open-failed" },
  ];
  const lines = outcomes.map(statusLine);
  assert.equal(new Set(lines).size, lines.length, lines.join("\n"));
  for (const line of lines) assert.match(line, /^[^\n]*[가-힣][^\n]*$/);
  assert.match(lines[0], /alice/);
  assert.match(lines[1], /alice/);
  // The refusal says why without showing the login itself.
  assert.match(lines[5], /로그인/);
  assert.doesNotMatch(lines[5], /secret|part/);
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
