// The browser door end to end in Debian's Chromium, headless, driven by
// Playwright (scenarios.mjs says what is checked).
//   node --test chromium.test.mjs   (FWCAPI_BUILD and FWCAPI_SOURCE name the trees)
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

import { launchChromium, log, prepare } from "./harness.mjs";
import { defineScenarios } from "./scenarios.mjs";

const source = process.env.FWCAPI_SOURCE || path.resolve(import.meta.dirname, "../..");
const build = process.env.FWCAPI_BUILD || path.join(source, "build");
const executablePath = process.env.FWCAPI_CHROMIUM || "/usr/lib/chromium/chromium";

const browser = { scene: null, context: null };

before(async () => {
  browser.scene = await prepare({ build, source });
  browser.context = await launchChromium(browser.scene, chromium, executablePath);
});

after(async () => {
  if (browser.context) await browser.context.close();
  if (browser.scene) browser.scene.close();
});

browser.openDemo = async (host) => {
  const page = await browser.context.newPage();
  page.on("console", (m) => log("page:", m.text()));
  await page.goto(browser.scene.demoUrl(host));
  await page.waitForFunction(() => document.getElementById("version").textContent !== "…",
                             null, { timeout: 20000 });
  return page;
};

browser.openUrl = async (url) => {
  const page = await browser.context.newPage();
  page.on("console", (m) => log("page:", m.text()));
  await page.goto(url);
  return page;
};

browser.openBlank = async () => {
  const page = await browser.context.newPage();
  await page.goto("about:blank");
  await page.addScriptTag({ path: path.join(source, "web", "fwcapi.js") });
  return page;
};

defineScenarios(browser);
