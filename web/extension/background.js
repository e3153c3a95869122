// The extension's background (a service worker in Chromium, a background
// script in Firefox). Each control object a page creates is one port from the
// content script and one native port to the component's host, which serves
// one control. The origin the host is told is the browser's record of the
// sender's frame, never anything the page says.
"use strict";
const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kova.fenwickatlv2";

function originOf(sender) {
  if (typeof sender.origin === "string" && sender.origin !== "" && sender.origin !== "null") {
    return sender.origin;
  }
  try {
    return new URL(sender.url).origin;
  } catch (e) {
    return "";
  }
}

api.runtime.onConnect.addListener((port) => {
  if (port.name !== "fwcapi-control") return;
  const sender = port.sender || {};
  if (sender.id !== api.runtime.id) {
    port.disconnect();
    return;
  }
  let native;
  try {
    native = api.runtime.connectNative(HOST);
  } catch (e) {
    port.postMessage({ kind: "create-failed", error: "cannot start the component's host: " + e });
    port.disconnect();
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
                            : { kind: "create-failed", error: msg.error });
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
    native.disconnect();
  });

  native.postMessage({ type: "open", origin: originOf(sender) });
});
