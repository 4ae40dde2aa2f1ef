// Helper of browser_nakama.sh.
//   serve OUT                          two page servers (allowed and refused origin); writes "pages A B" to OUT
//   browse ALLOWED REFUSED PORT ART    Chromium opens both pages; each signs in with nakama-js
//   siwe GAME_LOG                      the siwe package parses and verifies the message the game signed
import { createServer } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(new URL("./package.json", import.meta.url));
const fail = (m) => { console.error("FAIL: " + m); process.exit(1); };
const [mode, ...args] = process.argv.slice(2);

const PAGE = `<!doctype html><meta charset="utf-8"><title>kivo second client</title>
<pre id="out">loading</pre>
<script type="module">
import { Client } from "/nakama-js.esm.mjs";
// Signs in with the vars handed over, calls RPCs as nakama-js encodes them, reports what happened.
window.run = async (port, id, vars) => {
  const client = new Client("defaultkey", "127.0.0.1", String(port), false, 5000);
  try {
    const session = await client.authenticateCustom(id, true, undefined, vars);
    const test = await client.rpc(session, "rpcTest", {});
    const coins = await client.rpc(session, "rpcGetSoftValuta", {});
    const account = await client.getAccount(session);
    return { ok: true, test: test.payload, coins: coins.payload.coins, user: account.user.id === session.user_id };
  } catch (e) {
    return { ok: false, error: e instanceof Response ? "HTTP " + e.status : String(e) };
  } finally {
    document.getElementById("out").textContent = "done";
  }
};
document.getElementById("out").textContent = "ready";
</script>`;

function pages(host) {
  const nakama = readFileSync(new URL("./node_modules/@heroiclabs/nakama-js/dist/nakama-js.esm.mjs", import.meta.url));
  const server = createServer((req, res) => {
    if (req.url === "/nakama-js.esm.mjs") return res.writeHead(200, { "Content-Type": "text/javascript" }).end(nakama);
    if (req.url === "/") return res.writeHead(200, { "Content-Type": "text/html" }).end(PAGE);
    res.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

async function eip1193Vars(base) {
  const { Wallet } = require("ethers");
  const wallet = Wallet.createRandom();
  const nonce = await (await fetch(`${base}/v2/rpc/getnonce?http_key=defaulthttpkey&unwrap=`, { method: "POST" })).text();
  const message = [`kivo.local wants you to sign in with your Ethereum account:`, wallet.address, "", "Some statement", "",
    "URI: https://localhost:8080", "Version: 1", "Chain ID: 1", `Nonce: ${nonce}`, `Issued At: ${new Date().toISOString()}`].join("\n");
  return { id: wallet.address, vars: { aud: "https://localhost:8080", domain: "kivo.local", statement: "Some statement",
    iat: message.split("Issued At: ")[1], nonce, signature: await wallet.signMessage(message) } };
}

if (mode === "serve") {
  const a = await pages("127.0.0.1");
  const b = await pages("localhost");
  writeFileSync(args[0], `pages http://127.0.0.1:${a} http://localhost:${b}\n`);
} else if (mode === "browse") {
  const [allowed, refused, port, art] = args;
  const puppeteer = require("puppeteer-core");
  const flags = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");  // Chromium's sandbox refuses root
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: flags });
  try {
    const visit = async (origin) => {
      const page = await browser.newPage();
      const blocked = [];
      page.on("console", (m) => { if (m.type() === "error") blocked.push(m.text()); });
      await page.goto(origin + "/", { waitUntil: "load" });
      await page.waitForFunction(() => document.getElementById("out").textContent === "ready");
      const { id, vars } = await eip1193Vars(`http://127.0.0.1:${port}`);
      const result = await page.evaluate((p, i, v) => window.run(p, i, v), Number(port), id, vars);
      await page.screenshot({ path: `${art}/browser_nakama_${origin.includes("127.0.0.1") ? "allowed" : "refused"}.png` });
      await page.close();
      return { result, blocked };
    };
    const ok = await visit(allowed);
    if (!ok.result.ok) fail(`the allowed page could not play: ${ok.result.error}`);
    if (JSON.stringify(ok.result.test) !== "{}" || !Number.isInteger(ok.result.coins) || !ok.result.user)
      fail(`the allowed page got unexpected answers: ${JSON.stringify(ok.result)}`);
    const no = await visit(refused);
    if (no.result.ok) fail("a page from an origin the server does not allow signed in");
    if (!no.blocked.some((t) => /CORS|Access-Control/i.test(t))) fail(`the refusal was not the browser's CORS check: ${no.blocked.join(" | ")}`);
    console.log(`browser: ${allowed} signed in and played; ${refused} was refused (${no.result.error})`);
  } finally {
    await browser.close();
  }
} else if (mode === "siwe") {
  const { SiweMessage } = require("siwe");
  const log = readFileSync(args[0], "utf8");
  const m = log.match(/msgParams {4}([\s\S]*?Issued At: \S+)/);
  if (!m) fail("no signed message in the game's log");
  const sig = log.match(/^.*\b(0x[0-9a-fA-F]{130})\s*$/m);
  if (!sig) fail("no signature in the game's log");
  const parsed = new SiweMessage(m[1]);  // throws on a message that is not EIP-4361
  if (!/^https?:\/\//.test(parsed.uri)) fail(`the URI "${parsed.uri}" is not the sign-in origin`);
  if (Number.isNaN(Date.parse(parsed.issuedAt))) fail(`Issued At "${parsed.issuedAt}" is not a time`);
  const verified = await parsed.verify({ signature: sig[1], domain: parsed.domain, nonce: parsed.nonce });
  if (!verified.success) fail(`siwe did not verify the signature: ${JSON.stringify(verified.error)}`);
  console.log(`siwe: the game's message parses (URI ${parsed.uri}, Issued At ${parsed.issuedAt}) and its signature verifies for ${parsed.address}`);
} else {
  fail("usage: browser_nakama.mjs serve|browse|siwe ...");
}
