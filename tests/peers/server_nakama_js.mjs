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
// Pages a browser may call from (the preflight test); the port may be any.
const CORS_ORIGINS = "http://127.0.0.1:*";

// A kivo-server on a free port; `env` adds settings. Resolves to {proc, port}.
async function startServer(name, env = {}) {
  const proc = spawn(serverBin, ["--port", "0", "--db", join(dir, `${name}.sqlite`), "--content", "assets/server", "--log-level", "warn"], {
    env: { ...process.env, KIVO_SERVER_KEY: SERVER_KEY, KIVO_HTTP_KEY: HTTP_KEY, KIVO_NONCE_TTL_SEC: String(NONCE_TTL), ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const p = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on [\d.]+:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    proc.on("exit", (code) => reject(new Error(`kivo-server exited with ${code}`)));
  });
  return { proc, port: p };
}
async function stopServer(proc) {
  const exited = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  return exited;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivo-peer-"));
  ({ proc: server, port } = await startServer("kivo", { KIVO_CORS_ORIGINS: CORS_ORIGINS }));
});

after(async () => {
  const code = await stopServer(server);
  rmSync(dir, { recursive: true, force: true });
  assert.equal(code, 0, "kivo-server ends cleanly on SIGTERM");
});

const base = () => `http://127.0.0.1:${port}`;
// A short request timeout: the client keeps its timeout timers pending after each reply.
const client = (key = SERVER_KEY, at = port) => new Client(key, "127.0.0.1", String(at), false, 2000);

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

// A new player through the EIP-1193 route.
async function newPlayer(c = client(), noncePort = port) {
  const wallet = Wallet.createRandom();
  const r = await fetch(`http://127.0.0.1:${noncePort}/v2/rpc/getnonce?http_key=${HTTP_KEY}&unwrap=`, { method: "POST" });
  const session = await c.authenticateCustom(wallet.address, true, undefined, await eip1193Vars(wallet, await r.text()));
  return { wallet, session, c };
}

test("log-out: the session and its refresh token are refused afterwards", async () => {
  const { session, c } = await newPlayer();
  const { session: other } = await newPlayer();
  assert.deepEqual((await c.rpc(session, "rpcTest", {})).payload, {});
  assert.equal(await c.sessionLogout(session, session.token, session.refresh_token), true);
  for (const [name, call] of [["rpc", () => c.rpc(session, "rpcTest", {})], ["refresh", () => c.sessionRefresh(session)],
    ["account", () => c.getAccount(session)]]) {
    const e = await errorOf(call());
    assert.deepEqual([e.status, e.body.code], [401, 16], name);
  }
  assert.deepEqual((await c.rpc(other, "rpcTest", {})).payload, {}, "another player's session goes on");
});

test("account: get and update with Nakama's names", async () => {
  const { wallet, session, c } = await newPlayer();
  const account = await c.getAccount(session);
  assert.equal(account.user.id, session.user_id);
  assert.equal(account.user.username, session.username);
  assert.equal(account.custom_id, wallet.address.toLowerCase());
  assert.equal(JSON.parse(account.wallet).coins, (await c.rpc(session, "rpcGetSoftValuta", {})).payload.coins);
  assert.ok(!Number.isNaN(Date.parse(account.user.create_time)));

  const name = `Peer ${Math.random().toString(36).slice(2, 10)}`;
  assert.equal(await c.updateAccount(session, { username: name, display_name: "Peer Tester", avatar_url: "https://cdn.example/p.png",
    lang_tag: "de", location: "Berlin", timezone: "Europe/Berlin" }), true);
  const changed = (await c.getAccount(session)).user;
  assert.deepEqual([changed.username, changed.display_name, changed.avatar_url, changed.lang_tag, changed.location, changed.timezone],
    [name, "Peer Tester", "https://cdn.example/p.png", "de", "Berlin", "Europe/Berlin"]);
  assert.equal(await c.updateAccount(session, {}), true, "an empty update changes nothing");
  assert.deepEqual((await c.getAccount(session)).user, changed);

  const bad = await errorOf(c.updateAccount(session, { lang_tag: "not a tag" }));
  assert.deepEqual([bad.status, bad.body.code], [400, 3]);
  assert.match(bad.body.message, /lang_tag/);
  const { session: rival } = await newPlayer();
  const taken = await errorOf(c.updateAccount(rival, { username: name }));
  assert.deepEqual([taken.status, taken.body], [409, { code: 6, message: "Username is already in use." }]);
});

// Every game RPC as nakama-js sends it (the input JSON-encoded, "{}" for none), on a fresh player.
// expect: a value, {code} for a refusal, or a check (payload, seen) where `seen` holds earlier answers.
test("every game RPC through client.rpc with nakama-js's own encoding", async () => {
  const { session, c } = await newPlayer();
  const isCount = (p) => Number.isInteger(p) && p >= 0;
  const bar = (p) => typeof p === "number" && p >= 0 && p <= 100;
  const lot = (p) => typeof p.Name === "string" && Number.isInteger(p.Price) && typeof p.IsSoftPrice === "boolean";
  const cloth = (p) => typeof p.Name === "string" && typeof p.Tag === "string";
  const table = [
    ["rpcTest", {}, {}],
    ["rpcGetNft", {}, (p) => Array.isArray(p) && p.length > 0],
    ["rpcChangeClothInCloset", { Type: "TShirt", Direction: 0 }, (p) => p === null || Array.isArray(p.attributes)],
    ["rpcAddReferal", "", { credited: false, reason: "empty" }],
    ["rpcAddReferal", "https://kivo.local/invite/NoSuchCode", { credited: false, reason: "unknown link" }],
    ["rpcGetKivoState", {}, (p) => ["Mood", "Satiety", "Fatigue", "Physical"].every((k) => bar(p[k]))],
    ["rpcGetSoftValuta", {}, (p) => isCount(p.coins)],
    ["rpcGetHardValuta", {}, (p) => isCount(p.gems)],
    ["rpcGetTicketCount", {}, isCount],
    ["rpcGetKivoCharacteristics", {}, (p) => ["Strength", "Agility", "Stamina", "Intellect"].every((k) => isCount(p[k]))],
    ["rpcChangeMood", "0", bar],
    ["rpcChangeSatiety", 0, bar],
    ["rpcChangeFatigue", "0", bar],
    ["rpcChangePhysicalActivity", 0, bar],
    ["rpcChangeStrength", "0", isCount],
    ["rpcChangeAgility", 0, isCount],
    ["rpcChangeStamina", "0", isCount],
    ["rpcChangeIntellect", 0, isCount],
    ["rpcChangeStrength", 1, { code: 7 }],  // a real number arrived: refused only because tuning is off
    ["rpcGetProgress", {}, { Xp: 0 }],
    ["rpcGetTutorialStep", {}, "Satiety"],
    ["rpcGetPurchasedFoodList", {}, []],
    ["rpcEatFood", "Cookie", bar],  // the tutorial's free plate
    ["rpcSetTutorialStep", "Mood", "Mood"],
    ["rpcGetFoodLot", "0", lot],
    ["rpcGetFoodLot", 1, (p, seen) => lot(p) && p.Name !== seen[24].Name],
    ["rpcGetFoodLot", -1, (p, seen) => p.Name === seen[24].Name],
    ["rpcBuyFood", {}, true],
    ["rpcGetPurchasedFoodList", {}, (p, seen) => p.length === 1 && p[0].Name === seen[24].Name],
    ["rpcGetClothLot", {}, cloth],
    ["rpcSwitchClothLot", "1", (p, seen) => cloth(p) && p.Name !== seen[29].Name],
    ["rpcSwitchClothLot", -1, (p, seen) => p.Name === seen[29].Name],
    ["rpcBuyCloth", {}, (p) => typeof p === "boolean"],
    ["rpcBuyTiket", {}, (p) => typeof p === "boolean"],
    ["rpcSetMeditatingState", "True", true],
    ["rpcSetMeditatingState", "False", false],
    ["rpcSetSleepingState", {}, true],
    ["rpcSetSleepingState", {}, false],
    ["rpcGetReferalLink", {}, (p) => /\/invite\/[A-Za-z0-9]{20}$/.test(p)],
    ["rpcGetReferalsCount", {}, 0],
    ["startmemoryrpc", {}, true],
    ["startstagerpc", {}, (p) => Number.isInteger(p.NumberRows) && Number.isInteger(p.NumberColumns) && p.Time > 0],
    ["getcardrpc", 0, isCount],
    ["getcardrpc", "1", isCount],
    // The two faces decide: a pair waits for its check, a mismatch ended the move.
    ["checkpaircardsrpc", { FirstCard: 0, SecondCard: 1 }, (p, seen) => (seen[42] === seen[43] ? p === true : p.code === 3)],
    ["rpcGetMemoryState", {}, (p) => p !== null && typeof p === "object" && p.code === undefined],
    ["rpcPauseMemory", "True", (p) => p !== null && typeof p === "object" && p.code === undefined],
    ["rpcPauseMemory", "False", (p) => p !== null && typeof p === "object" && p.code === undefined],
    ["rpcGetSleepingState", {}, false],
    ["checkendrpc", {}, (p) => typeof p === "boolean"],
    ["rpcCheckEndGame", {}, -1],
    ["rpcGetScoreMemory", {}, isCount],
    ["rpcStartGame", {}, true],
    ["rpcGetTrainingState", {}, (p) => p.Fight === "running"],
    ["rpcGetPlayerHp", {}, 1],
    ["rpcGetBotHp", {}, 1],
    ["rpcTakeCard", "True", (p) => typeof p.Name === "string" && typeof p.TypeAction === "string"],
    ["rpcSetBlock", "True", { code: 9 }],  // the bot's turn now: the text arrived as "True"
    ["rpcAttack", "Maybe", { code: 3 }],
    ["rpcTakeCard", "False", (p) => typeof p.Name === "string"],
    ["rpcCheckEndTraining", {}, -1],
    ["rpcCheckEndTraining", "end", 0],
    ["rpcBuyFood", "x", { code: 3 }],
  ];
  const seen = [];
  for (const [i, [id, input, expect]] of table.entries()) {
    const label = `${i}: ${id}(${JSON.stringify(input)})`;
    let answer;
    try {
      answer = (await c.rpc(session, id, input)).payload;
    } catch (e) {
      if (!(e instanceof Response)) throw e;
      answer = await e.json();
      assert.equal(typeof answer.code, "number", label);
      if (!(typeof expect === "function")) {
        assert.ok(expect && expect.code !== undefined, `${label}: refused ${JSON.stringify(answer)}`);
        assert.equal(answer.code, expect.code, `${label}: ${answer.message}`);
        assert.match(answer.message, /\S/, label);
        assert.equal(answer.error.message, answer.message, `${label}: the error object`);
      }
    }
    seen.push(answer);
    if (typeof expect === "function") assert.ok(expect(answer, seen), `${label} -> ${JSON.stringify(answer)}`);
    else if (!(expect && expect.code !== undefined)) assert.deepEqual(answer, expect, label);
  }
  // By HTTP key, the link JSON-encoded as nakama-js encodes an input. (Its rpcHttpKey sends a GET,
  // whose ?payload= goes to the function as a query parameter, as on Nakama.)
  const byKey = await fetch(`${base()}/v2/rpc/rpcCheckReferalLink?http_key=${HTTP_KEY}`, { method: "POST",
    body: JSON.stringify(JSON.stringify(seen[38])) });
  assert.deepEqual(JSON.parse((await byKey.json()).payload), true);
});

test("a browser's preflight: allowed origins only", async () => {
  const preflight = (origin) => fetch(`${base()}/v2/rpc/rpcTest`, { method: "OPTIONS",
    headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type" } });
  const ok = await preflight("http://127.0.0.1:5173");
  assert.equal(ok.status, 200);
  assert.equal(ok.headers.get("access-control-allow-origin"), "http://127.0.0.1:5173");
  assert.match(ok.headers.get("access-control-allow-headers"), /Authorization/);
  assert.match(ok.headers.get("access-control-allow-methods"), /POST/);
  const refused = await preflight("https://evil.example");
  assert.equal(refused.status, 403);
  assert.equal(refused.headers.get("access-control-allow-origin"), null);
});

test("auto-refresh: a session near its expiry is refreshed before the call", async () => {
  // Sessions shorter than nakama-js's five-minute margin: every call refreshes first.
  const short = await startServer("short", { KIVO_SESSION_EXPIRY_SEC: "200" });
  try {
    const c = client(SERVER_KEY, short.port);
    assert.equal(c.autoRefreshSession, true);
    const { session } = await newPlayer(c, short.port);
    const before = { token: session.token, expires: session.expires_at };
    // Tokens of the same second are the same text: wait for the clock's next second.
    await new Promise((r) => { const t = setInterval(() => { if (Date.now() / 1000 >= before.expires - 200 + 1) { clearInterval(t); r(); } }, 20); });
    assert.deepEqual((await c.rpc(session, "rpcTest", {})).payload, {});
    assert.notEqual(session.token, before.token, "nakama-js refreshed the session in place");
    assert.ok(session.expires_at > before.expires);
    assert.deepEqual((await client(SERVER_KEY, short.port).rpc(Session.restore(session.token, session.refresh_token), "rpcTest", {})).payload, {});
  } finally {
    assert.equal(await stopServer(short.proc), 0);
  }
});
