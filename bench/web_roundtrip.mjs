// The browser door's round trip in headless Chromium: page -> extension ->
// native host -> engine -> page. Prints the median and the 90th and 99th
// percentiles of GetVersion round trips and the time of 100 Hash calls in a
// row, against their goals.
//   bench/web_roundtrip.sh [build-dir] [--split]
//
// The round trips are timed after 200 calls of warm-up, 2000 of them, so that
// the 99th percentile is the 20th slowest call rather than one stray. 100 Hash
// calls are timed five times; the median of the five is shown.
//
// --split also times the same round trip cut short at each hop, with copies
// of the extension whose content script, or whose background, answers
// GetVersion itself: what the page's own messaging costs, what the
// extension's port to its background adds, and what native messaging to the
// host adds on top (the host's own share is nmhost_bench's).
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

import { TRUSTED_HOST, launchChromium, prepare } from "../tests/web/harness.mjs";

const source = path.resolve(import.meta.dirname, "..");
const argv = process.argv.slice(2);
const split = argv.includes("--split");
const build = argv.find((a) => !a.startsWith("--")) || path.join(source, "build");
const require = createRequire(path.join(source, "tests", "web", "package.json"));
const { chromium } = require("playwright-core");
const browser = process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium";

const ECHO = '{ kind: "reply", id: m.id, reply: { id: m.id, result: "echo", errorCode: 0, ' +
             'capiErrorCode: 0, errorMsg: "" } }';

// shortCut copies the extension into `dir` with `file`'s call handler
// answering GetVersion at once, right after the line `marker` (where a call
// has been checked and is about to be passed on).
function shortCut(dir, file, marker, answer) {
  fs.cpSync(path.join(source, "web", "extension"), dir, { recursive: true });
  const text = fs.readFileSync(path.join(dir, file), "utf8");
  if (!text.includes(marker)) throw new Error(`${file} changed: update bench/web_roundtrip.mjs`);
  const cut = `${marker}\n    if (m.method === "GetVersion") { ${answer}; return; }`;
  fs.writeFileSync(path.join(dir, file), text.replace(marker, cut));
  return dir;
}

// measure times the round trips with `extension`; a copy of it runs in a
// browser profile of its own (`home`), since a profile keeps the background
// of the extension it first saw.
async function measure(scene, extension, home = scene.home) {
  if (home !== scene.home) {
    fs.cpSync(path.join(scene.home, ".config", "chromium", "NativeMessagingHosts"),
              path.join(home, ".config", "chromium", "NativeMessagingHosts"), { recursive: true });
  }
  const context = await launchChromium({ ...scene, extension, home }, chromium, browser);
  try {
    const page = await context.newPage();
    await page.goto(scene.demoUrl(TRUSTED_HOST));
    await page.waitForFunction(() => document.body.dataset.ready === "1", null,
                               { timeout: 20000 });
    return await page.evaluate(async () => {
      const ctl = window.demo.ctl;
      for (let i = 0; i < 200; i++) await ctl.GetVersion();  // warm up
      const times = [];
      for (let i = 0; i < 2000; i++) {
        const t0 = performance.now();
        await ctl.GetVersion();
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      const text = "BUY 2330 TSMC 1000 @ 1085.00 ACCOUNT 9876-543210";
      const runs = [];
      for (let run = 0; run < 5; run++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) await ctl.Hash(text + i, 3);
        runs.push(performance.now() - t0);
      }
      runs.sort((a, b) => a - b);
      // The page's clock has a 0.1 ms grain; the mean of the middle 90 %
      // resolves finer (the split below uses it).
      const middle = times.slice(100, 1900);
      const mean = middle.reduce((a, b) => a + b, 0) / middle.length;
      return { median: times[1000], p90: times[1800], p99: times[1980], mean, hash100: runs[2] };
    });
  } finally {
    await context.close();
  }
}

const line = (what, value, goal) =>
  console.log(`${what.padEnd(38)} ${value.toFixed(2).padStart(9)} ms` + (goal === undefined
    ? "" : `   goal <= ${goal} ms   ${value <= goal ? "met" : "MISSED"}`));

const scene = await prepare({ build, source });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "fwcapi-bench-ext-"));
try {
  const r = await measure(scene, scene.extension);
  line("GetVersion round trip, median", r.median, 0.5);
  line("GetVersion round trip, 90th pct", r.p90);
  line("GetVersion round trip, 99th pct", r.p99, 1.5);
  line("100 Hash calls in a row", r.hash100, 50);
  if (split) {
    const content = await measure(scene, shortCut(
        path.join(scratch, "content"), "content.js", "if (!port) return;",
        `toPage(control, ${ECHO})`), path.join(scratch, "content-home"));
    const background = await measure(scene, shortCut(
        path.join(scratch, "background"), "background.js",
        'if (!m || m.kind !== "call" || !open) return;', `port.postMessage(${ECHO})`),
        path.join(scratch, "background-home"));
    console.log("Where a GetVersion round trip goes (means of the middle 90 %):");
    line("  page <-> content script", content.mean);
    line("  + content script <-> background", background.mean - content.mean);
    line("  + background <-> native host", r.mean - background.mean);
    line("  whole round trip", r.mean);
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
  scene.close();
}
