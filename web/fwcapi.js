// FWCapi2 for today's browsers: the page's side of the browser door.
//
//   const ctl = await FWCapi2.create();
//   const version = await ctl.GetVersion();
//   const digest = await ctl.Hash("text", 0);
//   if (ctl.errorCode !== 0) alert(ctl.errorMsg);
//
// Each create() gives one control object (one engine in the component, so a
// signer selected on it is the one its SignPkcs7 uses). Every method returns a
// Promise of its result; after it settles, ctl.errorCode, ctl.errorMsg and
// ctl.capiErrorCode hold the error pair the call left, as GetErrorCode,
// GetErrorMsg and GetCapiErrorCode would. A call with the wrong number or type
// of arguments rejects with a TypeError before anything is sent; a call the
// component cannot be reached for rejects with an Error. Calls on one control
// run one after the other, in the order they were made.
//
// A basket of orders is signed with one confirmation:
//   const sigs = await ctl.SignPkcs7Batch(["BUY 2330 ...", "SELL 2317 ..."], 0x8000);
// resolves to one Base64 PKCS#7 per text (none when the batch failed, and
// then ctl.batchErrorIndex names the text that failed, -1 for the batch).
//
// The page talks to the component's browser extension with window.postMessage;
// the extension takes the page's origin from the browser, and the machine's
// allow-list decides what the page may do.
//
// Generated from web/fwcapi.js.in and src/engine/operations.toml by scripts/gen_operations.py;
// do not edit: change those, then run "cmake --build --preset default --target
// update-generated".
(function (global) {
  "use strict";

  // [name, parameter kinds ("S" string, "I" 32-bit integer, "L" array of
  // strings), parameter names]
  const METHODS = [
    ["GetVersion", "", []],
    ["GetErrorCode", "", []],
    ["GetErrorMsg", "", []],
    ["GetCapiErrorCode", "", []],
    ["GetCapiErrorMsg", "", []],
    ["GetMacAddress", "", []],
    ["GetOSName", "", []],
    ["GetUserHomePath", "", []],
    ["RegReadHKCU", "S", ["strName"]],
    ["RegWriteHKCUInt", "SI", ["strName", "dw"]],
    ["RegWriteHKCUStr", "SS", ["strName", "str"]],
    ["RegReadHKLM", "S", ["strName"]],
    ["Hash", "SI", ["strPlainText", "dwFlags"]],
    ["HashFile", "SI", ["strFileName", "dwFlags"]],
    ["SetProviderName", "S", ["strProviderName"]],
    ["CreatePKCS10", "SII", ["commonName", "keyBits", "genKeyFlags"]],
    ["CreatePKCS10Pair", "SII", ["commonName", "keyBits", "genKeyFlags"]],
    ["GetCsrForSign", "", []],
    ["GetCsrForEncrypt", "", []],
    ["AcceptPKCS7", "S", ["strPkcs7"]],
    ["SetDefaultPfxFileName", "S", ["strPrefix"]],
    ["PresetPasswdLengthRange", "II", ["min", "max"]],
    ["ChangePfxPasswd", "SSSSI", ["strPfxPath", "strPfxName", "strOldPass", "strNewPass", "dwFlags"]],
    ["ChangePfxPasswdEx", "SSSSII", ["strPfxPath", "strPfxName", "strOldPass", "strNewPass", "dwPort", "dwFlags"]],
    ["QueryPfxInfo", "SSSII", ["strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"]],
    ["ImportPfxToIE", "SSSII", ["strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"]],
    ["GetImportedPfxFilePath", "", []],
    ["GetImportedPfxFileName", "", []],
    ["ExportPfxFromIE", "SSSII", ["strSubject", "strPfxPath", "strPassword", "dwFlags", "dwKeyUsage"]],
    ["ExportMobileFromPfx", "SSSII", ["strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"]],
    ["ExportMobileFromIE", "SSII", ["strSubject", "strPasswd", "dwFlags", "dwKeyUsage"]],
    ["GetExportedPfxFilePath", "", []],
    ["GetExportedPfxFileName", "", []],
    ["SelectSigner", "SII", ["certFilter", "dwFlags", "dwKeyUsage"]],
    ["SelectSignerEx", "SSSSSII", ["certFilter", "strPfxPath", "strPfxName", "strPasswd", "strCompareDate", "dwFlags", "dwKeyUsage"]],
    ["GetSignerPfxFilePath", "", []],
    ["GetSignerPfxFileName", "", []],
    ["SignPkcs1", "SI", ["strContent", "dwFlags"]],
    ["SignPkcs7", "SI", ["strContent", "dwFlags"]],
    ["SelectSignerEx2", "SSSISII", ["certFilter", "strPfxPath", "strPfxName", "dwPort", "strCompareDate", "dwFlags", "dwKeyUsage"]],
    ["GetPortEx", "", []],
    ["GetCertB64", "", []],
    ["GetCertSubject", "", []],
    ["GetCertSubjectCN", "", []],
    ["GetCertIssuer", "", []],
    ["GetCertSerial", "", []],
    ["GetCertNotBefore", "", []],
    ["GetCertNotAfter", "", []],
    ["GetCertFinger", "", []],
    ["GetCertKeyUsage", "", []],
    ["SymEncrypt", "SSII", ["strPlainText", "strPasswdHex", "iAlgorithm", "dwFlags"]],
    ["SymDecrypt", "SSII", ["strCipher", "strPasswdHex", "iAlgorithm", "dwFlags"]],
    ["CertEncryptPkcs7", "SSII", ["strPlainText", "strCertB64", "iAlgorithm", "dwFlags"]],
    ["CertDecryptPkcs7", "SI", ["strCipher", "dwFlags"]],
    ["GetIECertCount", "", []],
    ["GetIECertSerial", "I", ["dwIndex"]],
    ["GetIECertCommonName", "I", ["dwIndex"]],
    ["GetIECertSubject", "I", ["dwIndex"]],
    ["GetIECertIssuer", "I", ["dwIndex"]],
    ["GetIECertNotBefore", "I", ["dwIndex"]],
    ["GetIECertNotAfter", "I", ["dwIndex"]],
    ["GetIECertFinger", "I", ["dwIndex"]],
    ["DeleteIECert", "I", ["dwIndex"]],
    ["SignPkcs7Batch", "LI", ["texts", "dwFlags"]],
    ["GetBatchErrorIndex", "", []],
  ];

  const CHANNEL = "fwcapi-2";
  const CREATE_TIMEOUT_MS = 5000;
  // A create the content script has not acknowledged by then is sent once
  // more: at browser start the extension may not be listening yet.
  const CREATE_RETRY_MS = 1000;
  let nextControl = 1;
  const controls = new Map();
  // Whether the extension's content script has ever spoken in this document.
  let extensionHeard = false;

  const NOT_INSTALLED = "the FenwickATLv2 extension is not installed or not enabled in this " +
                        "browser (if the browser has just started, reload the page)";
  const NOT_ANSWERING = "the FenwickATLv2 extension is not answering yet: reload the page in a moment";

  // originProblem says why this document's origin can never use the
  // component, or "" when the extension may serve it (the machine's
  // allow-list still decides): https pages, and plain http on the loopback
  // only, where the machine's development setting decides.
  function originProblem() {
    const loc = global.location || {};
    if (loc.protocol === "https:") return "";
    if (loc.protocol === "http:" && /^(localhost|127\.0\.0\.1|\[::1\])$/.test(loc.hostname)) return "";
    const shown = loc.origin && loc.origin !== "null" ? loc.origin : loc.protocol;
    return `this page's origin (${shown}) cannot use the FenwickATLv2 component: serve the page ` +
           "from an https site on the machine's allow-list (or, for development, from " +
           "http://localhost with the machine's loopback setting)";
  }

  // Messages go to this window only ("/": the page's own origin, opaque ones
  // included), where the extension's content script listens.
  function post(message) {
    global.postMessage(Object.assign({ channel: CHANNEL, dir: "to-extension" }, message), "/");
  }

  global.addEventListener("message", (event) => {
    if (event.source !== global) return;
    const m = event.data;
    if (!m || typeof m !== "object" || m.channel !== CHANNEL || m.dir !== "to-page") return;
    extensionHeard = true;
    if (m.kind === "ready") {
      // The content script arrived after a create was sent: send those again.
      for (const c of controls.values()) c._resend();
      return;
    }
    const control = controls.get(m.control);
    if (control) control._receive(m);
  });

  function checkArgs(name, kinds, params, args) {
    if (args.length !== kinds.length) {
      throw new TypeError(`${name} takes ${kinds.length} argument(s), not ${args.length}`);
    }
    return args.map((value, i) => {
      if (kinds[i] === "S") {
        if (typeof value !== "string") {
          throw new TypeError(`${name}: ${params[i]} (argument ${i + 1}) must be a string`);
        }
        return value;
      }
      if (kinds[i] === "L") {
        if (!Array.isArray(value) || !value.every((t) => typeof t === "string")) {
          throw new TypeError(
              `${name}: ${params[i]} (argument ${i + 1}) must be an array of strings`);
        }
        return [...value];
      }
      // 32-bit integers, signed or written as unsigned bit masks (0x80000000).
      if (typeof value !== "number" || !Number.isInteger(value) ||
          value < -0x80000000 || value > 0xFFFFFFFF) {
        throw new TypeError(`${name}: ${params[i]} (argument ${i + 1}) must be a 32-bit integer`);
      }
      return value | 0;
    });
  }

  class Control {
    constructor(id) {
      this._id = id;
      this._nextCall = 1;
      this._waiting = new Map();
      this._queue = Promise.resolve();
      this._closed = null;
      this._heard = false; // the content script acknowledged the create
      this._resent = false; // the create was sent a second time
      this.origin = "";
      this.errorCode = 0;
      this.errorMsg = "";
      this.capiErrorCode = 0;
      // After SignPkcs7Batch: the index of the text that failed, -1 none.
      this.batchErrorIndex = -1;
    }

    _receive(m) {
      if (m.kind === "received") {
        this._heard = true;
      } else if (m.kind === "created") {
        this.origin = m.origin;
        this._created.resolve(this);
      } else if (m.kind === "create-failed") {
        // A page its origin does not allow is refused here, with the code
        // every method would give it (5906).
        this._fail(m.error, m.errorCode);
      } else if (m.kind === "closed") {
        this._fail(m.error || "the component closed the connection");
      } else if (m.kind === "reply") {
        const waiter = this._waiting.get(m.id);
        if (!waiter) return;
        this._waiting.delete(m.id);
        const r = m.reply || {};
        if (typeof r.error === "string") {
          waiter.reject(new Error(r.error));
          return;
        }
        this.errorCode = r.errorCode;
        this.errorMsg = r.errorMsg;
        this.capiErrorCode = r.capiErrorCode;
        if (typeof r.batchErrorIndex === "number") this.batchErrorIndex = r.batchErrorIndex;
        waiter.resolve(r.result);
      }
    }

    // _resend sends a create the extension has not acknowledged once more.
    _resend() {
      if (this._heard || this._resent || this._closed || !this._created) return;
      this._resent = true;
      post({ control: this._id, kind: "create" });
    }

    _fail(text, errorCode) {
      const error = new Error(text);
      if (Number.isSafeInteger(errorCode)) {
        error.errorCode = errorCode;
        this.errorCode = errorCode;
      }
      this._closed = error;
      controls.delete(this._id);
      if (this._created) this._created.reject(error);
      for (const waiter of this._waiting.values()) waiter.reject(error);
      this._waiting.clear();
    }

    _call(name, args) {
      const run = () => new Promise((resolve, reject) => {
        if (this._closed) {
          reject(this._closed);
          return;
        }
        const id = this._nextCall++;
        this._waiting.set(id, { resolve, reject });
        post({ control: this._id, kind: "call", id, method: name, args });
      });
      const result = this._queue.then(run, run);
      this._queue = result.catch(() => {});
      return result;
    }

    // release ends the control object (and the component's process for it).
    release() {
      if (this._closed) return;
      post({ control: this._id, kind: "release" });
      this._fail("the control was released");
    }
  }

  for (const [name, kinds, params] of METHODS) {
    Object.defineProperty(Control.prototype, name, {
      value: function (...args) {
        let checked;
        try {
          checked = checkArgs(name, kinds, params, args);
        } catch (e) {
          return Promise.reject(e);
        }
        return this._call(name, checked);
      },
      enumerable: false,
    });
  }

  const FWCapi2 = {
    // The methods' names, and each one's parameters: names and kinds ("S"
    // string, "I" 32-bit integer, "L" array of strings), in order.
    methods: METHODS.map((m) => m[0]),
    parameters: Object.fromEntries(
        METHODS.map(([name, kinds, names]) => [name, { names, kinds: [...kinds] }])),
    // create opens a new control object. Rejects when the page's origin can
    // never be served (file:, http: off the loopback), the extension is not
    // installed or not answering yet, the component's host cannot be
    // started, the origin is not on the machine's allow-list (the error's
    // errorCode is then 5906), or the page keeps too many controls open.
    create(options = {}) {
      const problem = originProblem();
      if (problem) return Promise.reject(new Error(problem));
      const timeout = options.timeout || CREATE_TIMEOUT_MS;
      const control = new Control(nextControl++);
      controls.set(control._id, control);
      const created = new Promise((resolve, reject) => {
        control._created = { resolve, reject };
      });
      const retry = setTimeout(() => control._resend(), Math.min(CREATE_RETRY_MS, timeout / 2));
      const timer = setTimeout(() => control._fail(
          control._heard || extensionHeard ? NOT_ANSWERING : NOT_INSTALLED), timeout);
      post({ control: control._id, kind: "create" });
      return created.finally(() => {
        clearTimeout(retry);
        clearTimeout(timer);
      });
    },
  };

  global.FWCapi2 = FWCapi2;
})(window);
