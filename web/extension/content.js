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

  function toPage(control, message) {
    // To this very window; an opaque document has no origin to name.
    window.postMessage(Object.assign({ channel: CHANNEL, dir: "to-page", control }, message),
                       self.origin === "null" ? "*" : window.location.origin);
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
      let port;
      try {
        port = api.runtime.connect({ name: "fwcapi-control " + origin });
      } catch (e) {
        toPage(control, { kind: "create-failed", error: String(e && e.message || e) });
        return;
      }
      ports.set(control, port);
      port.onMessage.addListener((reply) => {
        if (reply && typeof reply === "object") toPage(control, reply);
      });
      port.onDisconnect.addListener(() => {
        if (ports.delete(control)) {
          toPage(control, { kind: "closed", error: "the component's extension closed the control" });
        }
      });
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
})();
