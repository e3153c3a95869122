// The demo page signing with a token's key in headless Chromium, as
// scripts/demo.sh shows it: a SoftHSM2 token of the scene's own holds an
// investor's key and certificate (written with OpenSC's pkcs11-tool), the
// component reaches it through p11-kit's proxy, the page picks the token's
// certificate (the picker answered from a script), the PIN dialog is
// answered, the token signs the order, and OpenSSL checks the signature.
//   node tests/web/demo_token_run.mjs BUILD-DIR
import path from "node:path";
import { chromium } from "playwright-core";

import {
  TRUSTED_HOST, TOKEN_ANSWERS, addSoftToken, launchChromium, prepare, utf16le, verifyPkcs7,
} from "./harness.mjs";

const source = path.resolve(import.meta.dirname, "../..");
const build = process.argv[2] || path.join(source, "build");
const PIN = "2468";

const scene = await prepare({ build, source });
addSoftToken(scene, { label: "Investor Token", pin: PIN });
scene.answers(TOKEN_ANSWERS("Investor Token", PIN));

const context = await launchChromium(scene, chromium,
                                     process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium");
let status = 0;
try {
  const page = await context.newPage();
  await page.goto(scene.demoUrl(TRUSTED_HOST));
  await page.waitForFunction(() => document.getElementById("version").textContent !== "…",
                             null, { timeout: 20000 });
  await page.evaluate(() => window.demo.listCertificates());
  await page.evaluate(() => window.demo.selectSigner(0x101));
  const b64 = await page.evaluate(() => window.demo.sign());
  const steps = await page.evaluate(
    () => [...document.querySelectorAll("#steps .step")].map((e) => e.textContent));
  for (const s of steps) console.log("   step:", s);
  console.log("   signer:", await page.textContent("#signer"));
  if (b64) {
    const check = verifyPkcs7(scene, b64);
    const order = await page.inputValue("#order");
    const same = check.content !== null && check.content.equals(utf16le(order));
    console.log("   signed on the token; openssl cms -verify:", check.verdict,
                same ? "(the signed content is the order)" : "");
    if (!check.ok || !same) status = 1;
  } else {
    console.log("   no signature: see the steps above");
    status = 1;
  }
} finally {
  await context.close();
  scene.close();
}
process.exit(status);
