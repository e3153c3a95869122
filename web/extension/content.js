// The extension's content script: relays between the page's FWCapi2 object
// (window.postMessage on this very window) and the extension's background,
// one port per control object. It adds nothing of the page's to what it
// forwards but the method, the arguments and the ids: the page's origin is
// read by the background from the browser.
(() => {
  "use strict";
  const api = globalThis.browser ?? globalThis.chrome;
  const CHANNEL = "fwcapi-2";
  const ports = new Map();
  const RETRY_MS = 500;

  function toPage(control, message) {
    // To this very window; an opaque document has no origin to name.
    window.postMessage(Object.assign({ channel: CHANNEL, dir: "to-page", control }, message),
                       self.origin === "null" ? "*" : window.location.origin);
  }

  // connect opens the control's port to the background. At browser start the
  // background may not be up yet: a port that closes before the background
  // said anything is opened once more, a moment later.
  function connect(control, origin, mayRetry) {
    let port;
    try {
      port = api.runtime.connect({ name: "fwcapi-control " + origin });
    } catch (e) {
      ports.delete(control);
      toPage(control, { kind: "create-failed", error: String(e && e.message || e) });
      return;
    }
    let answered = false;
    ports.set(control, port);
    port.onMessage.addListener((reply) => {
      answered = true;
      if (reply && typeof reply === "object") toPage(control, reply);
    });
    port.onDisconnect.addListener(() => {
      if (ports.get(control) !== port) return;
      if (!answered && mayRetry) {
        setTimeout(() => {
          if (ports.get(control) === port) connect(control, origin, false);
        }, RETRY_MS);
        return;
      }
      ports.delete(control);
      toPage(control, {
        kind: answered ? "closed" : "create-failed",
        error: answered ? "the component's extension closed the control"
                        : "the FenwickATLv2 extension is not answering yet: reload the page in a moment",
      });
    });
  }

  window.addEventListener("message", (event) => {
    // Only the page's own window speaks to us; frames and other windows do not.
    if (event.source !== window) return;
    const m = event.data;
    if (!m || typeof m !== "object" || m.channel !== CHANNEL || m.dir !== "to-extension") return;
    const control = m.control;
    if (!Number.isSafeInteger(control)) return;
    if (m.kind === "create") {
      if (ports.has(control)) return;
      // A document whose origin is opaque (a sandboxed page or frame) or not
      // its page's own is not served: it would act with its site's rights.
      // The background checks the browser's record as well.
      const origin = self.origin;
      if (typeof origin !== "string" || origin === "null" || origin !== window.location.origin) {
        toPage(control, { kind: "create-failed",
                          error: "this document cannot use the component: only a site's own " +
                                 "https pages may, never a sandboxed or opaque document" });
        return;
      }
      toPage(control, { kind: "received" });
      connect(control, origin, true);
      return;
    }
    const port = ports.get(control);
    if (!port) return;
    if (m.kind === "call" && Number.isSafeInteger(m.id) && typeof m.method === "string" &&
        Array.isArray(m.args)) {
      port.postMessage({ kind: "call", id: m.id, method: m.method, args: m.args });
    } else if (m.kind === "release") {
      ports.delete(control);
      port.disconnect();
    }
  });

  // A page object that sent its create before this script was listening
  // sends it again on this word.
  toPage(0, { kind: "ready" });
})();
