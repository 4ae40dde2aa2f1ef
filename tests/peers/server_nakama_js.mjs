// Peer test: the official Nakama JS client (2.8) and ethers against a real kivo-server.
// Usage: node tests/peers/server_nakama_js.mjs <path to kivo-server>
// Exit 77 (skipped) when the npm packages are not installed.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, after, before } from "node:test";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, "node_modules", "@heroiclabs", "nakama-js")) || !existsSync(join(here, "node_modules", "ethers"))) {
  console.log("skipped: tests/peers/node_modules is not installed (make deps)");
  process.exit(77);
}
const { Client, Session } = await import("@heroiclabs/nakama-js");
const { Wallet } = await import("ethers");

const serverBin = process.argv[2] ?? "build/bin/kivo-server";
const SERVER_KEY = "peerserverkey";
const HTTP_KEY = "peerhttpkey";
// Long enough that a sign-in on a loaded (or sanitized) build beats it, short enough to wait out once.
const NONCE_TTL = 3;

let server, port, dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivo-peer-"));
  server = spawn(serverBin, ["--port", "0", "--db", join(dir, "kivo.sqlite"), "--content", "assets/server", "--log-level", "warn"], {
    env: { ...process.env, KIVO_SERVER_KEY: SERVER_KEY, KIVO_HTTP_KEY: HTTP_KEY, KIVO_NONCE_TTL_SEC: String(NONCE_TTL) },
    stdio: ["ignore", "pipe", "inherit"],
  });
  port = await new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on [\d.]+:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on("exit", (code) => reject(new Error(`kivo-server exited with ${code}`)));
  });
});

after(async () => {
  const exited = new Promise((r) => server.once("exit", r));
  server.kill("SIGTERM");
  const code = await exited;
  rmSync(dir, { recursive: true, force: true });
  assert.equal(code, 0, "kivo-server ends cleanly on SIGTERM");
});

const base = () => `http://127.0.0.1:${port}`;
// A short request timeout: the client keeps its timeout timers pending after each reply.
const client = (key = SERVER_KEY) => new Client(key, "127.0.0.1", String(port), false, 2000);

// The game client's nonce call: HTTP key in the query, raw reply, an empty form body.
async function nonce() {
  const r = await fetch(`${base()}/v2/rpc/getnonce?http_key=${HTTP_KEY}&unwrap=`, { method: "POST", body: new FormData() });
  assert.equal(r.status, 200);
  const text = await r.text();
  assert.match(text, /^[A-Za-z0-9]{16,}$/);
  return text;
}

// The EIP-1193 route's message: fixed statement, URI and issued-at; the address as the wallet reported it.
function eip1193Message(domain, address, n) {
  return [`${domain} wants you to sign in with your Ethereum account:`, address, "", "Some statement", "",
    "URI: example_uri", "Version: 1", "Chain ID: 1", `Nonce: ${n}`, "Issued At: 123456789"].join("\n");
}
async function eip1193Vars(wallet, n, { domain = "kivo.local", address = wallet.address, signer = wallet } = {}) {
  const signature = await signer.signMessage(eip1193Message(domain, address, n));
  return { aud: "example_uri", domain, statement: "Some statement", iat: "123456789", nonce: n, signature };
}
// The pairing-URI route: the wallet formats the CACAO payload (EIP-55 address, RFC 3339 time).
async function pairingVars(wallet, n, origin = "localhost:8080") {
  const p = { aud: `https://${origin}/login`, domain: origin, statement: "This is a text to client", iat: new Date().toISOString(), nonce: n };
  const msg = [`${p.domain} wants you to sign in with your Ethereum account:`, wallet.address, "", p.statement, "",
    `URI: ${p.aud}`, "Version: 1", "Chain ID: 1", `Nonce: ${p.nonce}`, `Issued At: ${p.iat}`].join("\n");
  return { ...p, signature: await wallet.signMessage(msg) };
}

async function errorOf(promise) {
  try {
    await promise;
  } catch (e) {
    if (e instanceof Response) return { status: e.status, body: await e.json() };
    throw e;
  }
  assert.fail("expected the call to fail");
}

test("EIP-1193 route: sign in, RPCs with the session, refresh", async () => {
  const wallet = Wallet.createRandom();
  const c = client();
  const session = await c.authenticateCustom(wallet.address, true, undefined, await eip1193Vars(wallet, await nonce()));
  assert.equal(session.created, true);
  assert.match(session.username, /^[A-Za-z]{10}$/);
  assert.match(session.user_id, /^[0-9a-f-]{36}$/);
  assert.equal(session.vars.domain, "kivo.local");
  assert.ok(!session.isexpired(Date.now() / 1000));

  assert.deepEqual((await c.rpc(session, "rpcTest", {})).payload, {});
  assert.ok(Array.isArray((await c.rpc(session, "rpcGetNft", {})).payload));
  const look = (await c.rpc(session, "rpcChangeClothInCloset", { Type: "TShirt", Direction: 0 })).payload;
  assert.ok(look === null || Array.isArray(look.attributes));
  assert.deepEqual((await c.rpc(session, "rpcAddReferal", "")).payload.credited, false);

  const restored = Session.restore(session.token, session.refresh_token);
  assert.equal(restored.user_id, session.user_id);
  const refreshed = await c.sessionRefresh(restored);
  assert.equal(refreshed.user_id, session.user_id);
  assert.equal(refreshed.username, session.username);
  assert.deepEqual((await c.rpc(refreshed, "rpcTest", {})).payload, {});

  // Signing in again finds the same player, whatever the letter case of the id.
  const again = await c.authenticateCustom(wallet.address.toLowerCase(), true, undefined,
    await eip1193Vars(wallet, await nonce(), { address: wallet.address.toLowerCase() }));
  assert.equal(again.created, false);
  assert.equal(again.user_id, session.user_id);
});

test("pairing-URI route signs in", async () => {
  const wallet = Wallet.createRandom();
  const session = await client().authenticateCustom(wallet.address, true, undefined, await pairingVars(wallet, await nonce()));
  assert.equal(session.created, true);
  assert.deepEqual((await client().rpc(session, "rpcTest", {})).payload, {});
});

test("RPC with the HTTP key", async () => {
  const r = await client().rpcHttpKey(HTTP_KEY, "rpcCheckReferalLink");
  assert.equal(r.payload, false);
  const e = await errorOf(client().rpcHttpKey("wrong", "rpcCheckReferalLink"));
  assert.deepEqual([e.status, e.body.code, e.body.message], [401, 16, "HTTP key invalid"]);
});

test("refused sign-ins name the failed check and store nothing", async () => {
  const wallet = Wallet.createRandom();
  const other = Wallet.createRandom();
  const refuse = async (id, vars, reason, c = client()) => {
    const e = await errorOf(c.authenticateCustom(id, true, undefined, vars));
    assert.equal(e.status, 401, JSON.stringify(e.body));
    assert.equal(e.body.code, 16);
    assert.match(e.body.message, reason);
  };
  await refuse(wallet.address, await eip1193Vars(wallet, await nonce(), { signer: other }), /not made by the account id's wallet/);
  await refuse(other.address, await eip1193Vars(wallet, await nonce()), /not made by the account id's wallet/);
  await refuse(wallet.address, await eip1193Vars(wallet, await nonce(), { domain: "evil.example" }), /domain "evil\.example"/);
  await refuse(wallet.address, await eip1193Vars(wallet, "NeverIssuedNonce1234"), /not issued/);

  const used = await nonce();
  await client().authenticateCustom(other.address, true, undefined, await eip1193Vars(other, used));
  await refuse(other.address, await eip1193Vars(other, used), /already used/);

  const stale = await nonce();
  await new Promise((r) => setTimeout(r, NONCE_TTL * 1000 + 1100));
  await refuse(wallet.address, await eip1193Vars(wallet, stale), /expired/);

  const badKey = await errorOf(client("wrongkey").authenticateCustom(wallet.address, true, undefined, await eip1193Vars(wallet, await nonce())));
  assert.deepEqual([badKey.status, badKey.body], [401, { code: 16, message: "Server key invalid" }]);

  // None of the refusals above made an account for this wallet.
  const missing = await errorOf(client().authenticateCustom(wallet.address, false, undefined, await eip1193Vars(wallet, await nonce())));
  assert.deepEqual([missing.status, missing.body], [404, { code: 5, message: "User account not found." }]);
});

test("bad input gets clear errors and the server keeps serving", async () => {
  const wallet = Wallet.createRandom();
  const session = await client().authenticateCustom(wallet.address, true, undefined, await eip1193Vars(wallet, await nonce()));
  const post = (path, body, headers = {}) => fetch(`${base()}${path}`, { method: "POST", body, headers });
  const auth = { Authorization: `Bearer ${session.token}` };
  const cases = [
    ["missing token", post("/v2/rpc/rpcTest", ""), 401, 16, "Auth token or HTTP key required"],
    ["forged token", post("/v2/rpc/rpcTest", "", { Authorization: `Bearer ${session.token.slice(0, -2)}xx` }), 401, 16, "Auth token invalid"],
    ["malformed JSON", post("/v2/rpc/rpcAddReferal", "{nope", auth), 400, 3, /not valid JSON/],
    ["non-string wrapped body", post("/v2/rpc/rpcAddReferal", '{"a":1}', auth), 400, 3, /must be a JSON string/],
    ["oversized body", post("/v2/rpc/rpcAddReferal", JSON.stringify("x".repeat(300000)), auth), 400, 3, /larger than 262144/],
    ["bad UTF-8", post("/v2/rpc/rpcAddReferal?unwrap", Buffer.from([0x68, 0xff, 0xfe]), auth), 400, 3, /UTF-8/],
    ["unknown RPC", post("/v2/rpc/rpcNoSuchThing", '""', auth), 404, 5, "RPC function not found"],
    ["malformed auth body", post("/v2/account/authenticate/custom", "{", { Authorization: "Basic " + btoa(SERVER_KEY + ":") }), 400, 3, /Malformed/],
  ];
  for (const [name, pending, status, code, message] of cases) {
    const r = await pending;
    const body = await r.json();
    assert.equal(r.status, status, name);
    assert.equal(body.code, code, name);
    if (message instanceof RegExp) assert.match(body.message, message, name);
    else assert.equal(body.message, message, name);
    assert.equal((await fetch(`${base()}/healthcheck`)).status, 200, `${name}: still serving`);
  }
  const unknown = await errorOf(client().rpc(session, "rpcNoSuchThing", {}));
  assert.equal(unknown.status, 404);
  // The refused referral bodies credited nobody: a real link still counts once.
  assert.equal((await client().rpc(session, "rpcAddReferal", "")).payload.credited, false);
});
