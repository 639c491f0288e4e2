// The toolbar action: on a click, hand the page's home ID and the service's login cookie to the
// program by opening a link of its scheme, and say in the badge and the button's title what
// happened. Nothing is stored and nothing is sent anywhere but to the program's link handler.
import {
  COOKIE_NAME, homeFromPage, linkForPage, serviceBaseFromManifest, statusLine,
} from "./link.js";

const base = serviceBaseFromManifest(chrome.runtime.getManifest());

async function loginCookie(pageUrl) {
  // Looked up for the page itself, so that it is the cookie the service got with that page.
  const found = await chrome.cookies.get({ url: pageUrl, name: COOKIE_NAME });
  return found ? found.value : null;
}

async function show(tabId, outcome) {
  // Per tab, so the mark belongs to the page it was made for.
  const color = outcome.link ? "#2e7d32" : "#c62828";
  await chrome.action.setBadgeBackgroundColor({ tabId, color });
  await chrome.action.setBadgeText({ tabId, text: outcome.link ? "✓" : "!" });
  await chrome.action.setTitle({ tabId, title: statusLine(outcome) });
}

async function linkTab(tab) {
  const url = tab.url ?? "";
  // The cookie is read only once the page is known to be the service's.
  let outcome = homeFromPage(base, url);
  if (!outcome.reason) {
    try {
      outcome = linkForPage(base, await loginCookie(url), url);
      // A scheme the browser does not handle itself goes to the desktop's handler, after the
      // browser's own "open this link?" prompt; the page stays, as such a navigation never
      // commits.
      if (outcome.link) await chrome.tabs.update(tab.id, { url: outcome.link });
    } catch {
      outcome = { reason: "open-failed" };
    }
  }
  await show(tab.id, outcome);
}

chrome.action.onClicked.addListener((tab) => {
  linkTab(tab);
});
