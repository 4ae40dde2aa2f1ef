// A real browser (Debian's Chromium, headless, through puppeteer-core) uses the operator console:
// signs in, looks at the status page, finds the player by wallet address, grants coins with a
// reason and sees the balance and the audit row. Screenshots go to ARTEFACTS.
// Usage: node console_browser.mjs CONSOLE_URL OPERATOR PASSWORD WALLET ARTEFACTS
import { createRequire } from "node:module";

// The pinned test peers live in tests/peers.
const require = createRequire(new URL("../peers/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");

const [url, operator, password, wallet, art] = process.argv.slice(2);
const fail = (m) => { console.error("FAIL: " + m); process.exit(1); };
if (!art) fail("usage: console_browser.mjs CONSOLE_URL OPERATOR PASSWORD WALLET ARTEFACTS");

const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium's sandbox refuses root
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  // The 401s of the page's first look and of the wrong password are expected answers.
  page.on("console", (m) => { if (m.type() === "error" && !m.text().includes("status of 401")) problems.push(m.text()); });

  await page.goto(url, { waitUntil: "networkidle0" });
  await page.waitForSelector("#signin:not([hidden])");
  await page.type("#signin-form [name=name]", operator);
  await page.type("#signin-form [name=password]", "not the password");
  await page.click("#signin-form button");
  await page.waitForFunction(() => document.getElementById("signin-message").textContent.includes("Wrong"));
  await page.$eval("#signin-form [name=password]", (e) => { e.value = ""; });
  await page.type("#signin-form [name=password]", password);
  await page.click("#signin-form button");
  await page.waitForSelector("#view-status:not([hidden])");
  await page.waitForFunction(() => document.querySelectorAll("#st-rows tr td.mono").length > 0);
  const cookieFlags = (await page.cookies()).find((c) => c.name === "kivo_console");
  if (!cookieFlags || !cookieFlags.httpOnly || cookieFlags.sameSite !== "Strict") fail("the session cookie lacks HttpOnly/SameSite");
  if (await page.evaluate(() => document.cookie.includes("kivo_console"))) fail("the page's script can read the session");
  await page.screenshot({ path: `${art}/console_status.png`, fullPage: true });

  await page.click('.tab[data-view="players"]');
  await page.type("#search-form [name=q]", wallet);
  await page.click("#search-form button");
  await page.waitForSelector("#player:not([hidden])");
  const before = await page.$eval("#bal-coins", (e) => e.textContent);
  if (!before.includes("100 coins")) fail("the player page shows " + before);

  await page.select("#a-action", "grant");
  await page.select("#action-form [name=balance]", "coins");
  await page.$eval("#action-form [name=amount]", (e) => { e.value = ""; });
  await page.type("#action-form [name=amount]", "250");
  await page.click("#action-form button");  // no reason: the browser holds the form back
  await page.type("#action-form [name=reason]", "Support mail: coins lost in the shop");
  await page.click("#action-form button");
  await page.waitForFunction(() => document.getElementById("bal-coins").textContent.includes("350 coins"));
  await page.waitForFunction(() => document.getElementById("p-audit").textContent.includes("coins lost in the shop"));
  await page.screenshot({ path: `${art}/console_player.png`, fullPage: true });

  await page.click('.tab[data-view="audit"]');
  await page.waitForFunction(() => document.getElementById("audit-rows").textContent.includes(" grant"), { timeout: 5000 })
    .catch(() => page.waitForFunction(() => document.getElementById("audit-rows").textContent.includes("grant")));
  await page.screenshot({ path: `${art}/console_audit.png`, fullPage: true });

  await page.click("#signout");
  await page.waitForSelector("#signin:not([hidden])");
  if (problems.length) fail("the page reported errors: " + problems.join("; "));
  console.log("console browser: ok");
} finally {
  await browser.close();
}
