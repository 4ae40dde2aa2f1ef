// 100 parallel purchases of one player spread over two kivo-server processes on one database
// (the official Nakama client, ethers for the sign-in): exactly what one server gives.
// Usage: node tests/peers/cluster_purchases.mjs PORT_A PORT_B   (default keys)
import assert from "node:assert/strict";

const { Client } = await import("@heroiclabs/nakama-js");
const { Wallet } = await import("ethers");
const ports = process.argv.slice(2, 4);
assert.equal(ports.length, 2, "two server ports");
const clients = ports.map((p) => new Client("defaultkey", "127.0.0.1", p, false, 10000));

const wallet = Wallet.createRandom();
const nonce = await (await fetch(`http://127.0.0.1:${ports[0]}/v2/rpc/getnonce?http_key=defaulthttpkey&unwrap=`, { method: "POST" })).text();
const message = ["kivo.local wants you to sign in with your Ethereum account:", wallet.address, "", "Some statement", "",
  "URI: example_uri", "Version: 1", "Chain ID: 1", `Nonce: ${nonce}`, "Issued At: 123456789"].join("\n");
const vars = { aud: "example_uri", domain: "kivo.local", statement: "Some statement", iat: "123456789", nonce,
  signature: await wallet.signMessage(message) };
// Signed in at the second server with the first one's nonce.
const session = await clients[1].authenticateCustom(wallet.address, true, undefined, vars);

// The game sends no payload for a purchase (the client library always sends one): plain fetch.
async function call(i, id, payload) {
  const r = await fetch(`http://127.0.0.1:${ports[i % 2]}/v2/rpc/${id}`, {
    method: "POST", headers: { Authorization: `Bearer ${session.token}` }, body: payload === undefined ? "" : JSON.stringify(payload) });
  assert.equal(r.status, 200, `${id}: ${await r.clone().text()}`);
  return JSON.parse((await r.json()).payload);
}
const coins = (await clients[0].rpc(session, "rpcGetSoftValuta", {})).payload.coins;
const lot = await call(1, "rpcGetFoodLot", "0");
assert.equal(lot.IsSoftPrice, true);
const n = 100;
const replies = await Promise.all(Array.from({ length: n }, (_, i) => call(i, "rpcBuyFood")));
const bought = replies.filter((r) => r === true).length;
const expected = Math.min(n, Math.floor(coins / lot.Price));
assert.equal(bought, expected, `purchases that went through (coins ${coins}, price ${lot.Price})`);
assert.equal(replies.filter((r) => r === false).length, n - expected);
for (const i of [0, 1]) {
  assert.equal((await clients[i].rpc(session, "rpcGetSoftValuta", {})).payload.coins, coins - expected * lot.Price);
  assert.equal((await call(i, "rpcGetFoodLot", "0")).Count, lot.Count + expected);
}
console.log(`cluster purchases: ${bought} of ${n} bought over two servers (coins ${coins} -> ${coins - expected * lot.Price}), exact`);
