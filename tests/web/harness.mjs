// The scene of the browser tests: a fresh data root and home folder, the
// component registered and its host installed for the browsers there, an
// investor's certificate in the personal store and in a PFX file, a scripted
// dialog host, and the demo page served over HTTPS on 127.0.0.1 under test
// host names that the browser maps there.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

export const TRUSTED_HOST = "trade.fwcapi.test";
export const OTHER_HOST = "evil.fwcapi.test";
// A second allowed site, which must not see what the first one keeps.
export const SECOND_HOST = "bank.fwcapi.test";
export const PFX_PASSWORD = "demo-1234";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

export function log(...args) {
  console.log("[web]", ...args);
}

// With FWCAPI_INSTALLED=1 the scene uses the installed component (the
// package's programs, extension and page object, registered for every user
// by the package) instead of the build tree's, and the origins it serves on
// the port FWCAPI_WEB_PORT are expected on the machine allow-list already.
export async function prepare({ build, source }) {
  const installed = process.env.FWCAPI_INSTALLED === "1";
  const share = "/usr/share/fenwickatlv2";
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "fwcapi-web-"));
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  const env = {
    ...process.env,
    HOME: home,
    FWCAPI_HOME: path.join(work, "data"),
    // A registration installed for every user of this machine stays out of
    // sight, unless the test is of that installation.
    ...(installed ? {} : { FWCAPI_SYSTEM_HOME: path.join(work, "machine") }),
    FWCAPI_DIALOGS: "script:" + path.join(work, "answers.txt"),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const fwcapi = installed ? "/usr/bin/fwcapi" : path.join(build, "bin", "fwcapi");
  const fw = (...args) => execFileSync(fwcapi, args, { env, encoding: "utf8" });
  const openssl = (...args) => execFileSync("openssl", args, { env, stdio: "pipe" });

  // The host's manifests for both browsers (registers the control too).
  if (!installed) log(fw("install-browser-host", "--user").trim());

  // An investor's certificate issued by a demo authority (signer selection
  // takes end-entity certificates): in a PFX file, and imported into the store.
  const caKey = path.join(work, "ca-key.pem");
  const ca = path.join(work, "ca.pem");
  const key = path.join(work, "investor-key.pem");
  const csr = path.join(work, "investor.csr");
  const cert = path.join(work, "investor.pem");
  const pfx = path.join(work, "investor.pfx");
  const ext = path.join(work, "investor.ext");
  openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
          "-subj", "/C=TW/O=Demo Securities/CN=Demo Securities CA", "-days", "3650",
          "-addext", "basicConstraints=critical,CA:true",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-utf8", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
          "-subj", "/C=TW/O=Demo Securities/CN=王小明");
  fs.writeFileSync(ext, "basicConstraints=critical,CA:FALSE\n" +
                   "keyUsage=critical,digitalSignature,nonRepudiation\n");
  openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-set_serial", "0x1A2B3C",
          "-days", "365", "-extfile", ext, "-out", cert);
  openssl("pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pfx,
          "-passout", "pass:" + PFX_PASSWORD);
  const passwordFile = path.join(work, "pfx-password");
  fs.writeFileSync(passwordFile, PFX_PASSWORD);
  fw("store", "import-pfx", pfx, "--password-file", passwordFile);

  // A certificate of over a megabyte (a large extension), whose Base64 is
  // larger than one message from the host may be.
  const bigDir = path.join(work, "big");
  fs.mkdirSync(bigDir);
  const bigConf = path.join(work, "big.cnf");
  fs.writeFileSync(bigConf, "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=ext\n" +
                   "[dn]\nCN=Big\n[ext]\n1.2.3.4=ASN1:UTF8String:" + "價".repeat(300000) + "\n");
  const bigCert = path.join(work, "big.pem");
  openssl("req", "-utf8", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
          path.join(work, "big-key.pem"), "-out", bigCert, "-config", bigConf, "-days", "2");
  openssl("pkcs12", "-export", "-in", bigCert, "-inkey", path.join(work, "big-key.pem"),
          "-out", path.join(bigDir, "big.pfx"), "-passout", "pass:" + PFX_PASSWORD);
  const bigB64 = fs.readFileSync(bigCert, "utf8").replace(/-----[^-]+-----|\s/g, "");

  // The web server's certificate, for both test host names.
  const tlsKey = path.join(work, "tls-key.pem");
  const tlsCert = path.join(work, "tls.pem");
  openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", tlsKey, "-out", tlsCert,
          "-subj", "/CN=" + TRUSTED_HOST, "-days", "2",
          "-addext", `subjectAltName=DNS:${TRUSTED_HOST},DNS:${OTHER_HOST},DNS:${SECOND_HOST}`);

  const webRoot = path.join(source, "web");
  const pageObject = fs.readFileSync(
    installed ? path.join(share, "web", "fwcapi.js") : path.join(webRoot, "fwcapi.js"), "utf8");
  const server = https.createServer(
    { key: fs.readFileSync(tlsKey), cert: fs.readFileSync(tlsCert) }, (req, res) => {
      const url = new URL(req.url, "https://x");
      const probe = probePage(url, pageObject);
      if (probe) {
        res.writeHead(200, probe.headers).end(probe.body);
        return;
      }
      const file = path.normalize(path.join(webRoot, decodeURIComponent(url.pathname)));
      if (!file.startsWith(webRoot + path.sep) || !fs.existsSync(file) ||
          !fs.statSync(file).isFile()) {
        res.writeHead(404).end("not found");
        return;
      }
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "text/plain" });
      res.end(fs.readFileSync(file));
    });
  const wantPort = installed ? Number(process.env.FWCAPI_WEB_PORT || 0) : 0;
  await new Promise((resolve) => server.listen(wantPort, "127.0.0.1", resolve));
  const port = server.address().port;
  const origin = (host) => `https://${host}:${port}`;

  for (const host of installed ? [] : [TRUSTED_HOST, SECOND_HOST]) {
    fw("reg", "set", "HKLM", "Software\\KOVA\\FenwickATLv2\\AllowedOrigins", origin(host),
       "--sz", "");
  }

  return {
    work, home, env, fw, ca, cert, pfx, port, origin, bigDir, bigB64,
    extension: installed ? path.join(share, "extension", "chromium")
                         : path.join(source, "web", "extension"),
    firefoxExtension: path.join(build, "web", "extension-firefox"),
    demoUrl: (host) => origin(host) + "/demo/index.html",
    probeUrl: (kind) => origin(TRUSTED_HOST) + "/probe/" + kind,
    // answers writes the dialog answers the next dialogs take.
    answers(text) {
      fs.writeFileSync(path.join(work, "answers.txt"), text);
    },
    close() {
      server.close();
      if (!process.env.FWCAPI_WEB_KEEP) fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// The documents that must get nothing from the component although they are
// served by an allowed site: each tries FWCapi2.create() and, as a hostile
// script would, the raw channel (a create, then calls that would write the
// registry and delete a certificate), and reports what came back.
export const ISOLATED_KINDS = ["csp-sandbox", "frame-sandbox", "frame-srcdoc", "frame-data",
                               "frame-blob"];

// The probe's own script; KIND names the document.
function probeScript(kind) {
  return `
window.probeResult = (async () => {
  const out = { kind: ${JSON.stringify(kind)}, origin: self.origin, seen: [] };
  addEventListener("message", (e) => {
    if (e.data && e.data.channel === "fwcapi-2" && e.data.dir === "to-page") {
      out.seen.push(e.data.kind + (e.data.reply ? ":" + JSON.stringify(e.data.reply) : ""));
    }
  });
  try {
    await FWCapi2.create({ timeout: 2500 });
    out.create = "created";
  } catch (e) {
    out.create = e.message;
  }
  const raw = (m) => postMessage(Object.assign({ channel: "fwcapi-2", dir: "to-extension",
                                                 control: 901 }, m), "*");
  raw({ kind: "create" });
  await new Promise((r) => setTimeout(r, 500));
  raw({ kind: "call", id: 1, method: "RegWriteHKCUStr",
        args: ["Software\\\\FwProbe\\\\" + out.kind, "written"] });
  raw({ kind: "call", id: 2, method: "DeleteIECert", args: [0] });
  await new Promise((r) => setTimeout(r, 1500));
  if (parent !== self) parent.postMessage({ probe: out }, "*");
  return out;
})();`;
}

function probeDocument(kind, pageObject) {
  return `<!doctype html><meta charset="utf-8"><title>probe</title>` +
         `<script>${pageObject}</script><script>${probeScript(kind)}</script>`;
}

// probePage answers /probe/<kind>: the document itself for csp-sandbox (its
// server sandboxes it), else an allowed page that holds the document in a
// frame and passes its report on as window.probeResult.
function probePage(url, pageObject) {
  const m = /^\/probe\/([a-z-]+)$/.exec(url.pathname);
  if (!m || !ISOLATED_KINDS.includes(m[1]) && m[1] !== "inner") return null;
  const kind = m[1] === "inner" ? url.searchParams.get("kind") : m[1];
  const html = { "content-type": "text/html; charset=utf-8" };
  if (kind === "csp-sandbox" || m[1] === "inner") {
    const headers = kind === "csp-sandbox"
      ? { ...html, "content-security-policy": "sandbox allow-scripts" } : html;
    return { headers, body: probeDocument(kind, pageObject) };
  }
  const inner = probeDocument(kind, pageObject);
  // A text inside the frame page's own script: no "</script>" may end it.
  const js = (t) => JSON.stringify(t).replace(/</g, "\\u003c");
  const frame = {
    "frame-sandbox": `f.sandbox = "allow-scripts"; f.src = "/probe/inner?kind=frame-sandbox";`,
    "frame-srcdoc": `f.srcdoc = ${js(inner)};`,
    "frame-data": `f.src = "data:text/html;base64," + ${JSON.stringify(
        Buffer.from(inner).toString("base64"))};`,
    "frame-blob": `f.src = URL.createObjectURL(new Blob([${js(inner)}],
                                                       { type: "text/html" }));`,
  }[kind];
  return {
    headers: html,
    body: `<!doctype html><meta charset="utf-8"><title>frame</title><script>
window.probeResult = new Promise((resolve) => {
  addEventListener("message", (e) => { if (e.data && e.data.probe) resolve(e.data.probe); });
});
addEventListener("DOMContentLoaded", () => {
  const f = document.createElement("iframe");
  ${frame}
  document.body.appendChild(f);
});
</script>`,
  };
}

// siteStoreKey is the key below HKEY_CURRENT_USER that holds a site's own
// registry values.
export function siteStoreKey(origin) {
  return "Software\\KOVA\\FenwickATLv2\\SiteData\\" + origin;
}

export const PFX_DIALOG_ANSWERS = (pfx) =>
  `dialog pfx-file\nclick 301\nchoose ${pfx}\ntype 303 ${PFX_PASSWORD}\nok\n`;

// addSoftToken gives the scene a SoftHSM2 token of its own, in its folder,
// holding a key and a certificate "王小明 (token)" from the scene's authority
// (written with OpenSC's pkcs11-tool, CKA_ID 01), and points the component at
// it through p11-kit's proxy. Call it before the browser starts: the host
// inherits the scene's environment.
export function addSoftToken(scene, { label, pin }) {
  const hsm = path.join(scene.work, "hsm");
  fs.mkdirSync(path.join(hsm, "tokens"), { recursive: true });
  fs.writeFileSync(path.join(hsm, "softhsm2.conf"),
                   `directories.tokendir = ${path.join(hsm, "tokens")}\n` +
                   "objectstore.backend = file\nlog.level = ERROR\n");
  scene.env.SOFTHSM2_CONF = path.join(hsm, "softhsm2.conf");
  scene.env.FWCAPI_PKCS11_MODULE = "p11-kit-proxy.so";
  const run = (cmd, ...args) => execFileSync(cmd, args, { env: scene.env, stdio: "pipe" });
  run("softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin,
      "--so-pin", "13572468");
  const key = path.join(scene.work, "token-key.pem");
  const csr = path.join(scene.work, "token.csr");
  const cert = path.join(scene.work, "token.der");
  run("openssl", "req", "-utf8", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
      csr, "-subj", "/C=TW/O=Demo Securities/CN=王小明 (token)");
  run("openssl", "x509", "-req", "-in", csr, "-CA", scene.ca, "-CAkey",
      path.join(scene.work, "ca-key.pem"), "-set_serial", "0x4D5E6F", "-days", "365",
      "-extfile", path.join(scene.work, "investor.ext"), "-outform", "DER", "-out", cert);
  for (const [file, type] of [[key, "privkey"], [cert, "cert"]]) {
    run("pkcs11-tool", "--module", "/usr/lib/softhsm/libsofthsm2.so", "--login", "--pin", pin,
        "--write-object", file, "--type", type, "--id", "01", "--label", "investor");
  }
}

// TOKEN_ANSWERS picks the token's certificate in the picker (the store lists
// the investor's own first) and gives the token's PIN.
export const TOKEN_ANSWERS = (label, pin) =>
  "dialog picker\nexpect-row 1 王小明 (token)\nselect 1\nok\n\n" +
  `dialog card-pin\nexpect-text 301 ${label}\ntype 303 ${pin}\nok\n`;

// signOrderOnDemo opens the demo page of the trusted site, lists the store,
// selects a signer with `selectFlags` and signs the page's order with
// SignPkcs7. It gives the page, the Base64 signature (null when none came)
// and the texts of the page's steps.
export async function signOrderOnDemo(scene, context, selectFlags) {
  const page = await context.newPage();
  await page.goto(scene.demoUrl(TRUSTED_HOST));
  await page.waitForFunction(() => document.getElementById("version").textContent !== "…",
                             null, { timeout: 20000 });
  await page.evaluate(() => window.demo.listCertificates());
  await page.evaluate((flags) => window.demo.selectSigner(flags), selectFlags);
  const b64 = await page.evaluate(() => window.demo.sign());
  const steps = await page.evaluate(
    () => [...document.querySelectorAll("#steps .step")].map((e) => e.textContent));
  return { page, b64, steps };
}

// utf16le is how the component signs and hashes a text by default.
export function utf16le(text) {
  return Buffer.from(text, "utf16le");
}

// verifyPkcs7 asks OpenSSL whether a Base64 signed-data message verifies,
// with the demo authority as the trust anchor; gives its verdict and the
// content.
export function verifyPkcs7(scene, b64) {
  const der = path.join(scene.work, "signature.p7");
  const out = path.join(scene.work, "signed-content");
  fs.writeFileSync(der, Buffer.from(b64, "base64"));
  const r = spawnSync("openssl", [
    "cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-CAfile", scene.ca,
    "-purpose", "any", "-out", out,
  ], { encoding: "utf8" });
  const verdict = String(r.stderr || "").trim().split("\n")[0];
  if (r.status !== 0) return { ok: false, verdict, content: null };
  return { ok: true, verdict, content: fs.readFileSync(out) };
}

// demoCheckSignature is the demos' check of one signed order: OpenSSL's
// verdict printed after `label`, and whether the message verifies and its
// content is the order.
export function demoCheckSignature(scene, b64, order, label) {
  const check = verifyPkcs7(scene, b64);
  const same = check.content !== null && check.content.equals(utf16le(order));
  console.log(`   ${label}openssl cms -verify:`, check.verdict,
              same ? "(the signed content is the order)" : "");
  return check.ok && same;
}

// launchChromium starts headless Chromium with the extension, the test host
// names mapped to 127.0.0.1 and the scene's environment (which the host
// inherits). Chromium looks for per-user hosts in NativeMessagingHosts of its
// user data folder, which is where install-browser-host --user wrote.
export function launchChromium(scene, chromium, executablePath) {
  return chromium.launchPersistentContext(path.join(scene.home, ".config", "chromium"), {
    executablePath,
    headless: true,
    ignoreHTTPSErrors: true,
    env: scene.env,
    ignoreDefaultArgs: ["--disable-extensions"],
    args: [
      `--disable-extensions-except=${scene.extension}`,
      `--load-extension=${scene.extension}`,
      `--host-resolver-rules=MAP ${TRUSTED_HOST} 127.0.0.1, MAP ${OTHER_HOST} 127.0.0.1, ` +
          `MAP ${SECOND_HOST} 127.0.0.1`,
    ],
    viewport: { width: 1000, height: 860 },
  });
}
