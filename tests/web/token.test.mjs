// Signing with a token's key from the demo page in Debian's Chromium,
// headless: the page picks the token's certificate, the PIN dialog is
// answered, the token signs, OpenSSL checks the signature.
//   node --test token.test.mjs   (FWCAPI_BUILD and FWCAPI_SOURCE name the trees)
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { chromium } from "playwright-core";

import {
  TOKEN_ANSWERS, addSoftToken, launchChromium, prepare, signOrderOnDemo, utf16le, verifyPkcs7,
} from "./harness.mjs";

const source = process.env.FWCAPI_SOURCE || path.resolve(import.meta.dirname, "../..");
const build = process.env.FWCAPI_BUILD || path.join(source, "build");
const executablePath = process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium";

test("the demo page signs an order with the token's key after the PIN dialog", async () => {
  const scene = await prepare({ build, source });
  addSoftToken(scene, { label: "Investor Token", pin: "2468" });
  scene.answers(TOKEN_ANSWERS("Investor Token", "2468"));
  const context = await launchChromium(scene, chromium, executablePath);
  try {
    const { page, b64, steps } = await signOrderOnDemo(scene, context, 0x101);
    assert.deepEqual(steps, ["GetVersion → 成功(0)", "GetIECertCount → 成功(0)",
                             "SelectSigner(0x101) → 成功(0)", "SignPkcs7 → 成功(0)"]);
    assert.match(await page.textContent("#signer"), /^王小明 \(token\)/);
    assert.ok(b64, "SignPkcs7 gave no signature");
    const check = verifyPkcs7(scene, b64);
    assert.ok(check.ok, check.verdict);
    assert.ok(check.content.equals(utf16le(await page.inputValue("#order"))));
  } finally {
    await context.close();
    scene.close();
  }
});
