// The demo page in headless Chromium, as scripts/demo.sh shows it: the page
// lists the store, selects the investor's signer from a PFX file (the dialog
// answered from a script), signs an order, then a basket of three orders with
// one confirmation (answered OK), and OpenSSL checks every signature.
// Prints each step's error text, the signature and OpenSSL's verdict.
//   node tests/web/demo_run.mjs BUILD-DIR [SCREENSHOT.png]
import path from "node:path";
import { chromium } from "playwright-core";

import {
  PFX_DIALOG_ANSWERS, TRUSTED_HOST, demoCheckSignature, launchChromium, prepare, signOrderOnDemo,
} from "./harness.mjs";

const source = path.resolve(import.meta.dirname, "../..");
const build = process.argv[2] || path.join(source, "build");
const shot = process.argv[3];

const scene = await prepare({ build, source });
scene.answers(PFX_DIALOG_ANSWERS(scene.pfx) + "dialog batch-confirm\nok\n");
const context = await launchChromium(scene, chromium,
                                     process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium");
let status = 0;
try {
  const { page, b64, steps } = await signOrderOnDemo(scene, context, 0x200);
  console.log("   page:", scene.demoUrl(TRUSTED_HOST));
  for (const s of steps) console.log("   step:", s);
  if (b64) {
    // The whole message goes to OpenSSL below; the screen shows its ends.
    console.log("   signature (Base64 PKCS#7):", `${b64.slice(0, 20)}…${b64.slice(-8)} (${b64.length} chars)`);
    if (!demoCheckSignature(scene, b64, await page.inputValue("#order"), "")) status = 1;
  } else {
    console.log("   no signature: see the steps above");
    status = 1;
  }
  // The basket: three orders, one confirmation, one PKCS#7 each.
  const orders = await page.evaluate(
    () => [...document.querySelectorAll(".basket-order")].map((e) => e.value));
  const sigs = await page.evaluate(() => window.demo.signBasket());
  const last = await page.evaluate(
    () => [...document.querySelectorAll("#steps .step")].pop().textContent);
  console.log("   step:", last);
  if (!sigs || sigs.length !== orders.length) {
    console.log("   the basket was not signed: see the step above");
    status = 1;
  } else {
    sigs.forEach((sig, i) => {
      if (!demoCheckSignature(scene, sig, orders[i], `order ${i + 1} "${orders[i]}": `)) status = 1;
    });
  }
  if (shot) await page.screenshot({ path: shot, fullPage: true });
} finally {
  await context.close();
  scene.close();
}
process.exit(status);
