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
  TOKEN_ANSWERS, addSoftToken, demoCheckSignature, launchChromium, prepare, signOrderOnDemo,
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
  // The store only, the picker always (0x101): the token's certificate is picked.
  const { page, b64, steps } = await signOrderOnDemo(scene, context, 0x101);
  for (const s of steps) console.log("   step:", s);
  console.log("   signer:", await page.textContent("#signer"));
  if (b64) {
    const order = await page.inputValue("#order");
    if (!demoCheckSignature(scene, b64, order, "signed on the token; ")) status = 1;
  } else {
    console.log("   no signature: see the steps above");
    status = 1;
  }
} finally {
  await context.close();
  scene.close();
}
process.exit(status);
