// ethers as an EIP-1193/JSON-RPC client of kivo-wallet: its JsonRpcSigner asks the wallet to sign,
// verifyMessage checks the result, and a local ethers Wallet with the same key must sign identically.
// argv: <wallet url> <private key hex>; stdout: one JSON line.
import { JsonRpcProvider, Wallet, verifyMessage } from "ethers";

const [url, key] = process.argv.slice(2);
const provider = new JsonRpcProvider(url, 1, { staticNetwork: true });
const local = new Wallet(key);
const messages = ["hello world", "", "kivo.local wants you to sign in with your Ethereum account:\n" + local.address,
  "ünïcödé ✓", new Uint8Array([0, 1, 2, 255])];
const out = { accounts: await provider.send("eth_requestAccounts", []), chainId: await provider.send("eth_chainId", []), results: [] };
const signer = await provider.getSigner(local.address);
for (const m of messages) {
  const sig = await signer.signMessage(m);
  out.results.push({ sig, recovered: verifyMessage(m, sig), same: sig === (await local.signMessage(m)) });
}
provider.destroy();
process.stdout.write(JSON.stringify(out) + "\n");
