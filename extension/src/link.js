// What the toolbar action decides, without touching the browser: which link message to open
// for the page the user is on, or why there is none. The service worker feeds it the service
// base address, the login cookie and the tab's address, and carries out the answer.

export const COOKIE_NAME = "cookieinfouser";
export const SCHEME = "tovrin";
// The word the program takes for "nobody is logged in".
export const LOGOUT = "logout";

// The base address is only written into the manifest at build time, as the one host
// permission "<base>/*"; reading it back from there keeps a single place to configure.
export function serviceBaseFromManifest(manifest) {
  const pattern = (manifest.host_permissions ?? [])[0] ?? "";
  return pattern.replace(/\/\*$/, "");
}

// The home a service page belongs to, taken from its address:
//   <base>/home/<homeID>            and <base>/home/<homeID>/...
//   <base>/home/new/<homeID>        and <base>/home/new/<homeID>/...
// The second form is the one the program itself sends as its referrer, so "new" right after
// "/home/" is read as that prefix, never as a home called "new"; "/home/new" alone names no
// home. The home ID is percent-decoded once: the program works with the raw ID, the one it
// shows and names the home's folder after, not the escaped form the browser shows (the link
// escapes it afresh, for the program to undo). An escape that does not decode is kept as it
// stands, as the ID the address really names.
// Returns { home } or { reason } with reason "not-service", "no-home" or "bad-home".
export function homeFromPage(base, pageUrl) {
  let page;
  try {
    page = new URL(pageUrl);
  } catch {
    return { reason: "not-service" };
  }
  // Origins compare scheme, host and port whole, so a look-alike host such as
  // "<service host>.evil.test" or the same host over another scheme or port is not the service.
  if (page.origin !== new URL(base).origin) return { reason: "not-service" };

  const parts = page.pathname.split("/");
  if (parts[1] !== "home") return { reason: "no-home" };
  const raw = parts[2] === "new" ? parts[3] : parts[2];
  if (!raw) return { reason: "no-home" };

  let home = raw;
  try {
    home = decodeURIComponent(raw);
  } catch {
    // Not a valid escape: keep the text as the address has it.
  }
  // The program makes the ID into one folder name by turning "/" into "_", so "a/b" would
  // share the folder of the home "a_b". A ":" is fine: the link carries it escaped.
  if (home.includes("/")) return { reason: "bad-home" };
  return { home };
}

// The link message for a page: "tovrin:<cookie>:<homeID>". The program cuts the link at each
// ":" and then percent-decodes every field, so each field goes in percent-encoded, and a ":"
// in a cookie or a home ID stays inside its field. Raw fields would not do even without a ":":
// on the way to the desktop's handler the browser escapes some characters (those of "홍길동")
// but not a "%", so no one decoding on the other side could give back both. Escaped here, the
// fields hold only ASCII letters, digits, escapes and a few marks, which the browser passes
// on as they are. No cookie, or an empty one, is no login and is sent as "logout".
// Returns { link, home, loggedIn } or { reason } with the reasons of homeFromPage; "home" is
// the decoded ID, the one the program will show.
export function linkForPage(base, cookie, pageUrl) {
  const found = homeFromPage(base, pageUrl);
  if (found.reason) return found;
  const loggedIn = typeof cookie === "string" && cookie !== "" && cookie !== LOGOUT;
  const field = loggedIn ? cookie : LOGOUT;
  const link = [SCHEME, encodeURIComponent(field), encodeURIComponent(found.home)].join(":");
  return { link, home: found.home, loggedIn };
}

// The one line shown to the user for an outcome of linkForPage, or for a link that the
// browser refused to open (reason "open-failed").
export function statusLine(outcome) {
  if (outcome.link) {
    return outcome.loggedIn
      ? `Tovrin에 로그인과 홈 ID ${outcome.home}을(를) 보냈습니다.`
      : `로그인되어 있지 않아 로그아웃과 홈 ID ${outcome.home}을(를) 보냈습니다.`;
  }
  switch (outcome.reason) {
    case "not-service":
      return "서비스 페이지가 아닙니다.";
    case "no-home":
      return "주소에 홈 ID가 없습니다.";
    case "bad-home":
      return "주소의 홈 ID를 보낼 수 없습니다.";
    case "open-failed":
      return "Tovrin 링크를 열지 못했습니다.";
    default:
      return "알 수 없는 오류입니다.";
  }
}
