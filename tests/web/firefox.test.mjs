// The browser door end to end in Debian's Firefox ESR, headless, driven by
// Puppeteer over WebDriver BiDi (Playwright drives only its own patched
// Firefox). The extension is installed as a temporary add-on; the browser
// resolves every name to 127.0.0.1. scenarios.mjs says what is checked.
import path from "node:path";
import { after, before } from "node:test";
import puppeteer from "puppeteer-core";

import { log, prepare } from "./harness.mjs";
import { defineScenarios } from "./scenarios.mjs";

const source = process.env.FWCAPI_SOURCE || path.resolve(import.meta.dirname, "../..");
const build = process.env.FWCAPI_BUILD || path.join(source, "build");
const executablePath = process.env.FWCAPI_FIREFOX || "/usr/lib/firefox-esr/firefox-esr";

const browser = { scene: null, firefox: null };

before(async () => {
  browser.scene = await prepare({ build, source });
  browser.firefox = await puppeteer.launch({
    browser: "firefox",
    executablePath,
    headless: true,
    acceptInsecureCerts: true,
    env: browser.scene.env,
    extraPrefsFirefox: {
      "network.dns.forceResolve": "127.0.0.1",
      "network.proxy.type": 0,
      "xpinstall.signatures.required": false,
    },
    defaultViewport: { width: 1000, height: 1100 },
  });
  const id = await browser.firefox.installExtension(browser.scene.firefoxExtension);
  log("firefox extension", id);
});

after(async () => {
  if (browser.firefox) await browser.firefox.close();
  if (browser.scene) browser.scene.close();
});

browser.openDemo = async (host) => {
  const page = await browser.firefox.newPage();
  page.on("console", (m) => log("page:", m.text()));
  await page.goto(browser.scene.demoUrl(host));
  await page.waitForFunction(() => document.getElementById("version").textContent !== "…",
                             { timeout: 20000 });
  return page;
};

browser.openUrl = async (url) => {
  const page = await browser.firefox.newPage();
  page.on("console", (m) => log("page:", m.text()));
  await page.goto(url);
  return page;
};

browser.openBlank = async () => {
  const page = await browser.firefox.newPage();
  await page.goto("about:blank");
  await page.addScriptTag({ path: path.join(source, "web", "fwcapi.js") });
  return page;
};

defineScenarios(browser);
