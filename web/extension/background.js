// The extension's background (a service worker in Chromium, a background
// script in Firefox). Each control object a page creates is one port from the
// content script and one native port to the component's host, which serves
// one control. The origin the host is told is the browser's record of the
// sender's frame, never anything the page says; documents with an opaque
// origin get nothing.
"use strict";
const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kova.fenwickatlv2";

// The most hosts (one per control) a tab may keep at once, and all tabs
// together: a page cannot start host processes without end.
const HOSTS_PER_TAB = 4;
const HOSTS_IN_ALL = 16;
const hostsPerTab = new Map();
let hostsInAll = 0;

const SERVED = [
  /^https:\/\/[^/?#@\\\s]+$/,
  // The development exception; the host serves it only when the machine allows it.
  /^http:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/,
];

// originOf is the origin the host is told: the browser's record of the
// sending document's origin (sender.origin), which the content script's view
// of it must match. A document with an opaque origin (sandboxed by its
// server or by its frame, data:) has "null" there and is refused, as is any
// document that is not an https page of its own origin (about:, blob:, file:,
// extension pages): it must not act with its site's rights.
function originOf(sender, seen) {
  const origin = typeof sender.origin === "string" ? sender.origin : seen;
  if (typeof origin !== "string" || origin !== seen) return "";
  if (!SERVED.some((re) => re.test(origin))) return "";
  let url;
  try {
    url = new URL(sender.url);
  } catch (e) {
    return "";
  }
  if ((url.protocol !== "https:" && url.protocol !== "http:") || url.origin !== origin) return "";
  return origin;
}

// claimHost counts one more host for the tab, or says why it may not start.
function claimHost(tab) {
  const inTab = hostsPerTab.get(tab) || 0;
  if (inTab >= HOSTS_PER_TAB) {
    return `too many controls: a tab may keep ${HOSTS_PER_TAB} open at once; release one first`;
  }
  if (hostsInAll >= HOSTS_IN_ALL) {
    return `too many controls: the browser may keep ${HOSTS_IN_ALL} open at once; release one first`;
  }
  hostsPerTab.set(tab, inTab + 1);
  hostsInAll += 1;
  return "";
}

function releaseHost(tab) {
  const inTab = (hostsPerTab.get(tab) || 1) - 1;
  if (inTab > 0) hostsPerTab.set(tab, inTab);
  else hostsPerTab.delete(tab);
  hostsInAll -= 1;
}

api.runtime.onConnect.addListener((port) => {
  // The content script names the port with its document's origin as it sees it.
  const PREFIX = "fwcapi-control ";
  if (!port.name.startsWith(PREFIX)) return;
  const sender = port.sender || {};
  if (sender.id !== api.runtime.id) {
    port.disconnect();
    return;
  }
  const refuse = (error) => {
    port.postMessage({ kind: "create-failed", error });
    port.disconnect();
  };
  const origin = originOf(sender, port.name.slice(PREFIX.length));
  if (origin === "") {
    refuse("this document cannot use the component: only a site's own https pages may, " +
           "never a sandboxed or opaque document");
    return;
  }
  const tab = sender.tab && Number.isInteger(sender.tab.id) ? sender.tab.id : -1;
  const busy = claimHost(tab);
  if (busy) {
    refuse(busy);
    return;
  }
  let claimed = true;
  const release = () => {
    if (claimed) releaseHost(tab);
    claimed = false;
  };
  let native;
  try {
    native = api.runtime.connectNative(HOST);
  } catch (e) {
    release();
    refuse("cannot start the component's host: " + e);
    return;
  }
  let open = false;
  let portGone = false;
  const inFlight = [];
  let pieces = null;

  function deliver(reply) {
    const id = Number.isSafeInteger(reply.id) ? reply.id : inFlight[0];
    const at = inFlight.indexOf(id);
    if (at >= 0) inFlight.splice(at, 1);
    if (!portGone) port.postMessage({ kind: "reply", id, reply });
  }

  native.onMessage.addListener((msg) => {
    if (!msg || typeof msg !== "object") return;
    if (msg.type === "open") {
      open = msg.ok === true;
      port.postMessage(open ? { kind: "created", origin: msg.origin }
                            : { kind: "create-failed", error: msg.error,
                                errorCode: Number.isSafeInteger(msg.errorCode) ? msg.errorCode
                                                                               : undefined });
      return;
    }
    if (Number.isSafeInteger(msg.piece)) {
      // A large reply comes in pieces of its JSON text.
      if (msg.piece === 0) pieces = [];
      if (!pieces || pieces.length !== msg.piece) return;
      pieces.push(msg.data);
      if (pieces.length < msg.pieces) return;
      const text = pieces.join("");
      pieces = null;
      try {
        deliver(JSON.parse(text));
      } catch (e) {
        deliver({ id: msg.id, error: "the component's reply could not be read" });
      }
      return;
    }
    deliver(msg);
  });

  native.onDisconnect.addListener(() => {
    release();
    const why = api.runtime.lastError && api.runtime.lastError.message;
    const error = why ? "the component's host: " + why : "the component's host ended";
    if (!portGone) {
      port.postMessage(open ? { kind: "closed", error } : { kind: "create-failed", error });
      port.disconnect();
    }
  });

  port.onMessage.addListener((m) => {
    if (!m || m.kind !== "call" || !open) return;
    inFlight.push(m.id);
    native.postMessage({ id: m.id, method: m.method, args: m.args });
  });
  port.onDisconnect.addListener(() => {
    portGone = true;
    release();
    native.disconnect();
  });

  native.postMessage({ type: "open", origin });
});
