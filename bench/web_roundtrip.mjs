// The browser door's round trip in headless Chromium: page -> extension ->
// native host -> engine -> page. Prints the median and 99th percentile of
// GetVersion round trips and the time of 100 Hash calls in a row, against
// their goals.
//   bench/web_roundtrip.sh [build-dir]
import { createRequire } from "node:module";
import path from "node:path";

import { TRUSTED_HOST, launchChromium, prepare } from "../tests/web/harness.mjs";

const source = path.resolve(import.meta.dirname, "..");
const build = process.argv[2] || path.join(source, "build");
const require = createRequire(path.join(source, "tests", "web", "package.json"));
const { chromium } = require("playwright-core");

const scene = await prepare({ build, source });
const context = await launchChromium(scene, chromium,
                                     process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium");
try {
  const page = await context.newPage();
  await page.goto(scene.demoUrl(TRUSTED_HOST));
  await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: 20000 });
  const r = await page.evaluate(async () => {
    const ctl = window.demo.ctl;
    for (let i = 0; i < 20; i++) await ctl.GetVersion();  // warm up
    const times = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      await ctl.GetVersion();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const text = "BUY 2330 TSMC 1000 @ 1085.00 ACCOUNT 9876-543210";
    const t0 = performance.now();
    for (let i = 0; i < 100; i++) await ctl.Hash(text + i, 3);
    const hash100 = performance.now() - t0;
    return { median: times[100], p90: times[180], p99: times[198], hash100 };
  });
  const line = (what, value, goal) =>
    console.log(`${what.padEnd(34)} ${value.toFixed(2).padStart(9)} ms` + (goal === undefined
      ? "" : `   goal <= ${goal} ms   ${value <= goal ? "met" : "MISSED"}`));
  line("GetVersion round trip, median", r.median, 0.5);
  line("GetVersion round trip, 90th pct", r.p90);
  line("GetVersion round trip, 99th pct", r.p99, 1.5);
  line("100 Hash calls in a row", r.hash100, 50);
} finally {
  await context.close();
  scene.close();
}
