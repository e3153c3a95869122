// The browser door's scenarios, the same in every browser: the demo page on
// an allowed origin lists the store, hashes, selects a signer from a PFX file
// through a scripted dialog and signs, and OpenSSL verifies the signature;
// the same page on another origin is refused. A browser file provides
// openDemo(host), giving a page with evaluate(fn, arg) and screenshot().
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import { createHash } from "node:crypto";
import { test } from "node:test";
import { promisify } from "node:util";

import {
  ISOLATED_KINDS, OTHER_HOST, PFX_DIALOG_ANSWERS, PFX_PASSWORD, SECOND_HOST, TRUSTED_HOST, log,
  siteStoreKey, utf16le, verifyPkcs7,
} from "./harness.mjs";

const run = promisify(execFile);

function text(page, selector) {
  return page.evaluate((s) => document.querySelector(s).textContent, selector);
}

// defineScenarios registers the tests; `browser` gives the scene (once it is
// set up) and opens pages.
export function defineScenarios(browser) {
  const sceneOf = () => browser.scene;
  test("a page on the allow-list lists the store, hashes and keeps the error pair", async () => {
    const page = await browser.openDemo(TRUSTED_HOST);
    assert.equal(await text(page, "#version"), "4.2.2.69");
    assert.equal(await page.evaluate(() => window.demo.ctl.origin), sceneOf().origin(TRUSTED_HOST));

    assert.equal(await page.evaluate(() => window.demo.listCertificates()), 1);
    assert.match(await text(page, "#certs tbody"), /王小明/);
    // The validity as people read it, not the store's digits.
    assert.match(await text(page, "#certs tbody td:nth-child(4)"), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/);

    const got = await page.evaluate(async () => {
      const ctl = window.demo.ctl;
      const digests = [];
      for (const flags of [1, 2, 3, 4, 0x13]) digests.push(await ctl.Hash("委託單 abc", flags));
      const failing = await ctl.RegReadHKCU("NoBackslash");
      const pair = [ctl.errorCode, ctl.errorMsg, ctl.capiErrorCode];
      const again = [await ctl.GetErrorCode(), await ctl.GetErrorMsg(), await ctl.GetCapiErrorCode()];
      // A second control has its own engine and error pair.
      const other = await FWCapi2.create();
      const otherCode = await other.GetErrorCode();
      return { digests, failing, pair, again, otherCode, stillFailing: await ctl.GetErrorCode() };
    });
    const sample = "委託單 abc";
    assert.deepEqual(got.digests, [
      createHash("md5").update(utf16le(sample)).digest("hex").toUpperCase(),
      createHash("sha1").update(utf16le(sample)).digest("hex").toUpperCase(),
      createHash("sha256").update(utf16le(sample)).digest("hex").toUpperCase(),
      createHash("sha512").update(utf16le(sample)).digest("hex").toUpperCase(),
      // 0x10: the text in the ANSI code page, Big5.
      createHash("sha256").update(Buffer.from([0xA9, 0x65, 0xB0, 0x55, 0xB3, 0xE6, 0x20, 0x61,
                                               0x62, 0x63])).digest("hex").toUpperCase(),
    ]);
    assert.equal(got.failing, "");
    assert.equal(got.pair[0], 5005);
    assert.match(got.pair[1], /\(5005\)$/);
    assert.deepEqual(got.again, got.pair);
    assert.equal(got.otherCode, 0);
    assert.equal(got.stillFailing, 5005);
    await page.close();
  });

  test("a page whose origin is never served is told so at once", async () => {
    // A document the extension does not serve (about:blank, as file: pages)
    // with the page object.
    const page = await browser.openBlank();
    const outcome = await page.evaluate(async () => {
      try {
        await FWCapi2.create({ timeout: 300 });
        return "created";
      } catch (e) {
        return e.message;
      }
    });
    assert.match(outcome, /^this page's origin \(about:\) cannot use the FenwickATLv2 component/);
    await page.close();
  });

  test("wrong arguments reject with a TypeError before anything is sent", async () => {
    const page = await browser.openDemo(TRUSTED_HOST);
    const cases = await page.evaluate(async () => {
      const ctl = window.demo.ctl;
      const calls = {
        "too few": () => ctl.Hash("abc"),
        "too many": () => ctl.GetVersion(1),
        "number for a string": () => ctl.Hash(1, 0),
        "string for a number": () => ctl.GetIECertSerial("0"),
        "fraction": () => ctl.GetIECertSerial(0.5),
        "beyond 32 bits": () => ctl.Hash("a", 2 ** 32),
      };
      const out = {};
      for (const [name, call] of Object.entries(calls)) {
        try {
          await call();
          out[name] = "resolved";
        } catch (e) {
          out[name] = e instanceof TypeError ? "TypeError" : String(e);
        }
      }
      // Nothing reached the engine: the last call's error pair is still GetVersion's.
      out.errorCode = await ctl.GetErrorCode();
      out.unsignedMask = await ctl.Hash("a", 0xFFFFFFF1) === await ctl.Hash("a", -15);
      return out;
    });
    for (const name of ["too few", "too many", "number for a string", "string for a number",
                        "fraction", "beyond 32 bits"]) {
      assert.equal(cases[name], "TypeError", name);
    }
    assert.equal(cases.errorCode, 0);
    assert.equal(cases.unsignedMask, true);
    await page.close();
  });

  test("a result larger than one host message arrives whole", async () => {
    const page = await browser.openDemo(TRUSTED_HOST);
    const got = await page.evaluate(async ([dir, password]) => {
      const ctl = window.demo.ctl;
      const query = await ctl.QueryPfxInfo(dir, "big.pfx", password, 0, 0);
      return [query, await ctl.GetCertB64(), ctl.errorCode];
    }, [sceneOf().bigDir, PFX_PASSWORD]);
    assert.equal(got[0], 0);
    assert.ok(sceneOf().bigB64.length > 1 << 20);
    assert.equal(got[1].length, sceneOf().bigB64.length);
    assert.ok(got[1] === sceneOf().bigB64);
    assert.equal(got[2], 0);
    await page.close();
  });

  test("a dialog the page opens names the page's origin as the browser reported it", async () => {
    const origin = sceneOf().origin(TRUSTED_HOST);
    // Answered only if line 399 shows that origin; otherwise the dialog
    // cannot be created (5002).
    sceneOf().answers(`dialog 202\nexpect-text 399 提出要求的網站：${origin}\ncancel\n`);
    const page = await browser.openDemo(TRUSTED_HOST);
    const got = await page.evaluate(async () => {
      const ctl = window.demo.ctl;
      return [await ctl.QueryPfxInfo("", "", "", 0, 0), ctl.errorCode];
    });
    assert.deepEqual(got, [5070, 5070]);
    await page.close();
  });

  test("the investor selects a signer from a PFX file and signs an order", async () => {
    const origin = sceneOf().origin(TRUSTED_HOST);
    // The PFX file dialog, then the sign confirmation of the second signature,
    // which must name the page's site.
    sceneOf().answers(PFX_DIALOG_ANSWERS(sceneOf().pfx) +
                      `dialog confirm\nexpect-text 399 提出要求的網站：${origin}\nok\n`);
    const page = await browser.openDemo(TRUSTED_HOST);
    const selected = await page.evaluate(() => window.demo.selectSigner(0x200));
    assert.equal(selected, 0, await text(page, "#steps"));
    assert.match(await text(page, "#signer"), /王小明/);
    const b64 = await page.evaluate(() => window.demo.sign());
    assert.ok(b64, await text(page, "#steps"));
    const order = await page.evaluate(() => document.getElementById("order").value);
    const check = verifyPkcs7(sceneOf(), b64);
    log("OpenSSL:", check.verdict);
    assert.ok(check.ok, check.verdict);
    assert.deepEqual(check.content, utf16le(order));

    // Confirmed in the dialog (0x8000), with authenticated attributes (0x2000).
    const confirmed = await page.evaluate(
      () => window.demo.ctl.SignPkcs7("SELL 2330 TSMC 500 @ 1090.00", 0xA000));
    assert.equal(await page.evaluate(() => window.demo.ctl.errorCode), 0);
    const second = verifyPkcs7(sceneOf(), confirmed);
    assert.ok(second.ok, second.verdict);
    assert.deepEqual(second.content, utf16le("SELL 2330 TSMC 500 @ 1090.00"));
    await page.close();
  });

  test("the investor signs a basket of three orders with one confirmation", async () => {
    const origin = sceneOf().origin(TRUSTED_HOST);
    // The PFX file dialog, then one batch confirmation listing the three
    // orders in order, naming the page's site; Cancel first, then OK.
    const listed = (orders) =>
      orders.map((o, i) => `expect-row ${i} ${o}\n`).join("") +
      `expect-text 306 共 ${orders.length} 筆簽章內容(${orders.length} texts to be signed)\n` +
      `expect-text 399 提出要求的網站：${origin}\n`;
    const page = await browser.openDemo(TRUSTED_HOST);
    const orders = await page.evaluate(
      () => [...document.querySelectorAll(".basket-order")].map((e) => e.value));
    assert.equal(orders.length, 3);
    sceneOf().answers(PFX_DIALOG_ANSWERS(sceneOf().pfx) +
                      `dialog batch-confirm\n${listed(orders)}cancel\n` +
                      `dialog batch-confirm\n${listed(orders)}ok\n`);
    assert.equal(await page.evaluate(() => window.demo.selectSigner(0x200)), 0,
                 await text(page, "#steps"));
    const cancelled = await page.evaluate(async () => {
      const sigs = await window.demo.signBasket();
      return [sigs, window.demo.ctl.errorCode, window.demo.ctl.batchErrorIndex];
    });
    assert.deepEqual(cancelled, [null, 5070, -1]);
    const sigs = await page.evaluate(() => window.demo.signBasket());
    assert.ok(Array.isArray(sigs) && sigs.length === 3, await text(page, "#steps"));
    for (let i = 0; i < 3; i++) {
      const check = verifyPkcs7(sceneOf(), sigs[i]);
      log(`OpenSSL, order ${i + 1}:`, check.verdict);
      assert.ok(check.ok, check.verdict);
      assert.deepEqual(check.content, utf16le(orders[i]));
    }
    // Each is the single signature of its order; wrong arguments never leave the page.
    const after = await page.evaluate(async (first) => {
      const ctl = window.demo.ctl;
      const single = await ctl.SignPkcs7(first, 0);
      const typeErrors = [];
      for (const bad of [() => ctl.SignPkcs7Batch("one order", 0),
                         () => ctl.SignPkcs7Batch(["a", 2], 0)]) {
        try {
          await bad();
          typeErrors.push("resolved");
        } catch (e) {
          typeErrors.push(e instanceof TypeError);
        }
      }
      const over = await ctl.SignPkcs7Batch(Array(101).fill("x"), 0x8000);
      return { single, typeErrors, over, overCode: ctl.errorCode };
    }, orders[0]);
    assert.equal(after.single, sigs[0]);
    assert.deepEqual(after.typeErrors, [true, true]);
    assert.deepEqual(after.over, []);
    assert.equal(after.overCode, 5005);
    await page.close();
  });

  test("a page off the allow-list is refused with 5906 at create() and its host ends", async () => {
    const page = await browser.openDemo(OTHER_HOST);
    const got = await page.evaluate(async () => {
      try {
        await FWCapi2.create();
        return { created: true };
      } catch (e) {
        return { message: e.message, errorCode: e.errorCode };
      }
    });
    assert.equal(got.errorCode, 5906, JSON.stringify(got));
    assert.match(got.message, /not on the machine's allow-list/);
    assert.match(await text(page, "#version"), /not on the machine's allow-list/);
    // A page that names another origin in its own messages is still judged
    // as what the browser says it is.
    const served = await page.evaluate((claimed) => new Promise((resolve) => {
      window.addEventListener("message", (e) => {
        // The content script's acknowledgement comes first; the verdict after it.
        if (e.data && e.data.dir === "to-page" && e.data.control === 4242 &&
            e.data.kind !== "received") resolve(e.data);
      });
      window.postMessage({ channel: "fwcapi-2", dir: "to-extension", control: 4242,
                           kind: "create", origin: claimed, sender: { origin: claimed } }, "*");
    }), sceneOf().origin(TRUSTED_HOST));
    assert.equal(served.kind, "create-failed");
    assert.equal(served.errorCode, 5906);
    assert.ok(served.error.includes(sceneOf().origin(OTHER_HOST)), served.error);
    await page.close();
    assert.match(sceneOf().fw("store", "list", "MY"), /王小明/);
  });

  test("a page off the allow-list that creates 200 controls starts few hosts", async () => {
    const page = await browser.openDemo(OTHER_HOST);
    // The page's own control was refused before: let its host end first.
    await new Promise((r) => setTimeout(r, 500));
    const before = await hostProcesses(sceneOf());
    let most = 0;
    let mostRssKb = 0;
    let sampling = true;
    const started = new Set();
    const sampler = (async () => {
      while (sampling) {
        const now = (await hostProcesses(sceneOf())).filter((p) => !before.some((b) => b.pid === p.pid));
        for (const p of now) started.add(p.pid);
        most = Math.max(most, now.length);
        mostRssKb = Math.max(mostRssKb, now.reduce((sum, p) => sum + p.rssKb, 0));
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    const outcomes = await page.evaluate(async () => {
      const all = await Promise.allSettled(
          Array.from({ length: 200 }, () => FWCapi2.create({ timeout: 20000 })));
      const out = { created: 0, refused: 0, tooMany: 0, other: [] };
      for (const r of all) {
        if (r.status === "fulfilled") out.created += 1;
        else if (r.reason.errorCode === 5906) out.refused += 1;
        else if (/too many controls/.test(r.reason.message)) out.tooMany += 1;
        else out.other.push(r.reason.message);
      }
      return out;
    });
    sampling = false;
    await sampler;
    log(`200 creates: ${JSON.stringify(outcomes)}; ${started.size} hosts started, at most ` +
        `${most} at once, ${mostRssKb} KiB`);
    assert.equal(outcomes.created, 0);
    assert.deepEqual(outcomes.other, []);
    assert.equal(outcomes.refused + outcomes.tooMany, 200);
    assert.ok(outcomes.refused >= 1);
    // Every host the page got was refused at open and ended, which makes room
    // for another; at any moment the tab holds at most 4 (one more may be
    // seen finishing its exit after its channel closed).
    assert.ok(most <= 5, `${most} hosts at once`);
    assert.ok(mostRssKb < 4 * 64 * 1024, `${mostRssKb} KiB`);
    await page.close();
  });

  test("a tab keeps at most four controls; releasing one makes room", async () => {
    const page = await browser.openDemo(TRUSTED_HOST);
    const got = await page.evaluate(async () => {
      // The demo holds one already.
      const more = [];
      for (let i = 0; i < 3; i++) more.push(await FWCapi2.create());
      const fifth = await FWCapi2.create().then(() => "created", (e) => e.message);
      more[0].release();
      await new Promise((r) => setTimeout(r, 300));
      const again = await FWCapi2.create().then(async (c) => c.GetVersion(), (e) => e.message);
      return { fifth, again };
    });
    assert.match(got.fifth, /too many controls: a tab may keep 4/);
    assert.equal(got.again, "4.2.2.69");
    await page.close();
  });

  test("a site reads back what it wrote; another site and the real registry do not see it",
       async () => {
    const trade = await browser.openDemo(TRUSTED_HOST);
    const wrote = await trade.evaluate(async () => {
      const ctl = window.demo.ctl;
      return [await ctl.RegWriteHKCUStr("Software\\FwSite\\Note", "from trade"),
              await ctl.RegWriteHKCUInt("Software\\FwSite\\Count", 7),
              await ctl.RegReadHKCU("Software\\FwSite\\Note"), ctl.errorCode];
    });
    assert.deepEqual(wrote, [0, 0, "from trade", 0]);
    const tab = await browser.openDemo(TRUSTED_HOST);
    assert.deepEqual(await tab.evaluate(async () => {
      const ctl = window.demo.ctl;
      return [await ctl.RegReadHKCU("Software\\FwSite\\Count"), ctl.errorCode];
    }), ["7", 0]);
    const bank = await browser.openDemo(SECOND_HOST);
    assert.deepEqual(await bank.evaluate(async () => {
      const ctl = window.demo.ctl;
      return [await ctl.RegReadHKCU("Software\\FwSite\\Note"), ctl.errorCode,
              await ctl.RegReadHKLM("Software\\Microsoft\\Windows NT\\CurrentVersion\\x"),
              ctl.errorCode];
    }), ["", 5906, "", 5906]);
    for (const page of [trade, tab, bank]) await page.close();
    assert.equal(registryEntry(sceneOf(), "Software\\FwSite"), null);
    const stored = registryEntry(
        sceneOf(), siteStoreKey(sceneOf().origin(TRUSTED_HOST)) + "\\Software\\FwSite");
    assert.ok(stored && JSON.stringify(stored).includes("from trade"), JSON.stringify(stored));
  });

  test("a second allowed site never takes over the first site's signer; its second tab does",
       async () => {
    // Nothing in the store matches this filter: only a take-over can succeed.
    const noMatch = "S_CN=Nobody At All";
    const first = await browser.openDemo(TRUSTED_HOST);
    assert.equal(await first.evaluate(
        () => window.demo.ctl.SelectSignerEx2("", "", "", 0, "", 0x100, 0)), 0);
    const takeOver = (page) => page.evaluate(async (filter) => {
      const ctl = window.demo.ctl;
      const selected = await ctl.SelectSignerEx2(filter, "", "", 1, "", 0x108, 0);
      const signature = await ctl.SignPkcs7("BUY 2330 1000 @ 1085", 0);
      return { selected, signed: signature !== "", code: ctl.errorCode };
    }, noMatch);
    const tab = await browser.openDemo(TRUSTED_HOST);
    const sameSite = await takeOver(tab);
    assert.equal(sameSite.selected, 0, JSON.stringify(sameSite));
    assert.ok(sameSite.signed, JSON.stringify(sameSite));
    const bank = await browser.openDemo(SECOND_HOST);
    const otherSite = await takeOver(bank);
    assert.notEqual(otherSite.selected, 0, JSON.stringify(otherSite));
    assert.equal(otherSite.signed, false, JSON.stringify(otherSite));
    for (const page of [first, tab, bank]) await page.close();
  });

  test("documents an allowed site isolates get nothing", async () => {
    for (const kind of ISOLATED_KINDS) {
      const page = await browser.openUrl(sceneOf().probeUrl(kind));
      const result = await page.evaluate(() => window.probeResult);
      log(kind, JSON.stringify(result));
      assert.notEqual(result.create, "created", kind);
      assert.ok(!result.seen.some((k) => /^(created|reply)/.test(k)), `${kind}: ${result.seen}`);
      await page.close();
    }
    // Nothing was written, in the user's registry or in the site's own store.
    for (const key of ["Software\\FwProbe",
                       siteStoreKey(sceneOf().origin(TRUSTED_HOST)) + "\\Software\\FwProbe"]) {
      assert.throws(() => sceneOf().fw("reg", "get", "HKCU", key), undefined, key);
    }
    assert.match(sceneOf().fw("store", "list", "MY"), /王小明/);
  });
}

// RegistryEntry reads one value through `fwcapi reg get` (null when the key
// does not exist).
function registryEntry(scene, key) {
  try {
    return JSON.parse(scene.fw("reg", "get", "HKCU", key));
  } catch (e) {
    return null;
  }
}

// The live processes of this scene's host (ended ones that the browser has
// not reaped yet left out, and the hosts of other browsers under test at the
// same time, which have another data root): pid and resident size.
async function hostProcesses(scene) {
  const ours = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")
        .includes("FWCAPI_HOME=" + scene.env.FWCAPI_HOME);
    } catch (e) {
      return false;  // gone meanwhile
    }
  };
  const { stdout } = await run("ps", ["-C", "fwcapi-nmhost", "-o", "pid=,rss=,stat="]).catch(
      (e) => ({ stdout: e.stdout || "" }));
  return stdout.trim().split("\n").filter(Boolean).map((line) => {
    const [pid, rss, stat] = line.trim().split(/\s+/);
    return { pid: Number(pid), rssKb: Number(rss), ended: stat.startsWith("Z") };
  }).filter((p) => !p.ended && ours(p.pid));
}
