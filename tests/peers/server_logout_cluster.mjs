// Peer test: log-out through nakama-js against two kivo-server processes on one PostgreSQL.
// Signed in at one process, logged out at the other: both refuse the session and its refresh
// token at once. Usage: node tests/peers/server_logout_cluster.mjs <path to kivo-server>
// Runs itself under tools/pg-temp.sh (a throw-away PostgreSQL); exit 77 (skipped) without
// PostgreSQL or the npm packages.
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, after, before } from "node:test";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const serverBin = process.argv[2] ?? "build/bin/kivo-server";
if (!existsSync(join(here, "node_modules", "@heroiclabs", "nakama-js")) || !existsSync(join(here, "node_modules", "ethers"))) {
  console.log("skipped: tests/peers/node_modules is not installed (make deps)");
  process.exit(77);
}
if (!process.env.KIVO_TEST_DB) {
  const r = spawnSync("bash", [join(here, "..", "..", "tools", "pg-temp.sh"), "run", "--", process.execPath, fileURLToPath(import.meta.url), serverBin],
    { stdio: "inherit" });
  process.exit(r.status ?? 1);
}
const { Client, Session } = await import("@heroiclabs/nakama-js");
const { Wallet } = await import("ethers");

const servers = [];
async function start() {
  const proc = spawn(serverBin, ["--port", "0", "--db", process.env.KIVO_TEST_DB, "--content", "assets/server", "--log-level", "warn"],
    { env: { ...process.env, KIVO_DB_CONNECTIONS: "2" }, stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on [\d.]+:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    proc.on("exit", (code) => reject(new Error(`kivo-server exited with ${code}`)));
  });
  servers.push(proc);
  return port;
}
let a, b;
before(async () => {
  a = await start();  // migrates the database first
  b = await start();
});
after(async () => {
  for (const p of servers) {
    const exited = new Promise((r) => p.once("exit", r));
    p.kill("SIGTERM");
    assert.equal(await exited, 0);
  }
});

const client = (port) => new Client("defaultkey", "127.0.0.1", String(port), false, 5000);
async function signIn(port, wallet = Wallet.createRandom()) {
  const n = await (await fetch(`http://127.0.0.1:${port}/v2/rpc/getnonce?http_key=defaulthttpkey&unwrap=`, { method: "POST" })).text();
  const msg = [`kivo.local wants you to sign in with your Ethereum account:`, wallet.address, "", "Some statement", "",
    "URI: https://localhost:8080", "Version: 1", "Chain ID: 1", `Nonce: ${n}`, `Issued At: ${new Date().toISOString()}`].join("\n");
  const vars = { aud: "https://localhost:8080", domain: "kivo.local", statement: "Some statement", iat: msg.split("Issued At: ")[1],
    nonce: n, signature: await wallet.signMessage(msg) };
  return { wallet, session: await client(port).authenticateCustom(wallet.address, true, undefined, vars) };
}
async function status(promise) {
  try {
    await promise;
    return 200;
  } catch (e) {
    if (e instanceof Response) return e.status;
    throw e;
  }
}

test("a log-out at one process ends the sign-in at the other at once", async () => {
  const { session } = await signIn(a);
  const { session: other } = await signIn(a);
  // Both processes have served this session, so each has it in its caches.
  for (const port of [a, b]) assert.deepEqual((await client(port).rpc(session, "rpcGetSoftValuta", {})).payload.coins >= 0, true);
  assert.equal(await client(b).sessionLogout(session, session.token, session.refresh_token), true);
  for (const port of [a, b]) {
    const old = Session.restore(session.token, session.refresh_token);
    assert.equal(await status(client(port).rpc(old, "rpcTest", {})), 401, `rpc at ${port}`);
    assert.equal(await status(client(port).rpc(old, "rpcBuyFood", {})), 401, `write rpc at ${port}`);
    assert.equal(await status(client(port).sessionRefresh(old)), 401, `refresh at ${port}`);
    assert.deepEqual((await client(port).rpc(other, "rpcTest", {})).payload, {}, "another player goes on");
  }
});

test("a log-out that names no token ends every session of the player in both processes", async () => {
  const wallet = Wallet.createRandom();
  const { session: phone } = await signIn(a, wallet);
  const { session: tablet } = await signIn(b, wallet);
  assert.deepEqual((await client(a).rpc(phone, "rpcTest", {})).payload, {});
  const r = await fetch(`http://127.0.0.1:${b}/v2/session/logout`, { method: "POST", headers: { Authorization: `Bearer ${tablet.token}` }, body: "{}" });
  assert.equal(r.status, 200);
  for (const port of [a, b])
    for (const s of [phone, tablet]) assert.equal(await status(client(port).rpc(Session.restore(s.token, s.refresh_token), "rpcTest", {})), 401);
  const { session: again } = await signIn(a, wallet);
  assert.deepEqual((await client(b).rpc(again, "rpcTest", {})).payload, {}, "signing in again works");
});
