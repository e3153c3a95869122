// The page object's side of create(), without a browser: a window of our own
// stands in for the page, and a stand-in content script answers (or not) as
// the extension does in each case. What the page is told must say which
// case it is: an origin that can never be served, an extension that is not
// there, one that is there but not answering yet, and one that was late.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = readFileSync(path.join(here, "..", "..", "web", "fwcapi.js"), "utf8");

// A window at URL whose postMessage delivers to its own listeners, as a
// browser does, a task later. `creates` counts the creates the page sent.
function makeWindow(url) {
  const listeners = [];
  const loc = new URL(url);
  const win = {
    location: { protocol: loc.protocol, hostname: loc.hostname, origin: loc.origin },
    creates: 0,
    addEventListener(type, fn) {
      if (type === "message") listeners.push(fn);
    },
    postMessage(data) {
      const copy = structuredClone(data);
      if (copy.dir === "to-extension" && copy.kind === "create") win.creates += 1;
      setTimeout(() => { for (const fn of [...listeners]) fn({ source: win, data: copy }); }, 0);
    },
  };
  vm.runInNewContext(source, { window: win, setTimeout, clearTimeout, console });
  return win;
}

const toPage = (win, control, message) =>
  win.postMessage(Object.assign({ channel: "fwcapi-2", dir: "to-page", control }, message));

// contentScript(win, {listenAfterMs, ack, answer}): from listenAfterMs on it
// hears creates; it acknowledges them (ack) and lets the background answer
// "created" (answer). With announce it says "ready" when it starts.
function contentScript(win, { listenAfterMs = 0, ack = true, answer = true, announce = false }) {
  setTimeout(() => {
    win.addEventListener("message", (e) => {
      const m = e.data;
      if (m.dir !== "to-extension" || m.kind !== "create") return;
      if (ack) toPage(win, m.control, { kind: "received" });
      if (answer) toPage(win, m.control, { kind: "created", origin: win.location.origin });
    });
    if (announce) toPage(win, 0, { kind: "ready" });
  }, listenAfterMs);
}

async function outcome(win, timeout) {
  try {
    const ctl = await win.FWCapi2.create({ timeout });
    return `created for ${ctl.origin}`;
  } catch (e) {
    return e.message;
  }
}

test("create() says which of the cases stopped it", async () => {
  const cases = [
    // [name, page URL, content script (null: none), outcome, creates sent]
    ["a file is never served", "file:///home/me/demo/index.html", null,
     /^this page's origin \(file:\) cannot use .*https site.*http:\/\/localhost/, 0],
    ["plain http off the loopback is never served", "http://trade.example.com/demo/", null,
     /^this page's origin \(http:\/\/trade\.example\.com\) cannot use/, 0],
    ["no extension: asked twice, then not installed", "https://trade.example.com/", null,
     /not installed or not enabled/, 2],
    ["installed but the background is silent", "https://trade.example.com/",
     { ack: true, answer: false }, /not answering yet/, 1],
    ["a late content script that says ready is asked again", "https://trade.example.com/",
     { listenAfterMs: 20, announce: true }, /^created for https:\/\/trade\.example\.com$/, 2],
    ["a late content script gets the one retry", "https://trade.example.com/",
     { listenAfterMs: 40 }, /^created for https:/, 2],
    ["the loopback over http goes to the extension", "http://localhost:8080/demo/",
     {}, /^created for http:\/\/localhost:8080$/, 1],
  ];
  for (const [name, url, script, expected, creates] of cases) {
    const win = makeWindow(url);
    if (script) contentScript(win, script);
    assert.match(await outcome(win, 300), expected, name);
    assert.equal(win.creates, creates, `${name}: creates sent`);
  }
});

test("once the extension has spoken in a page, silence means not answering", async () => {
  const win = makeWindow("https://trade.example.com/");
  let answer = true;
  win.addEventListener("message", (e) => {
    const m = e.data;
    if (m.dir === "to-extension" && m.kind === "create" && answer) {
      toPage(win, m.control, { kind: "created", origin: win.location.origin });
    }
  });
  assert.match(await outcome(win, 300), /^created/);
  answer = false;
  assert.match(await outcome(win, 300), /not answering yet/);
});
