// Peer check of our EIP-191 signatures with ethers.
// stdin: {"key": hex, "messages": [text], "ours": [sig], "keccak": [hex bytes]}
// stdout: {"address", "signatures": [ethers' sig per message], "recovered": [verifyMessage of ours], "keccak": [hash]}
import { Wallet, verifyMessage, keccak256, getBytes } from "ethers";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const req = JSON.parse(input);
const wallet = new Wallet(req.key);
const out = { address: wallet.address };
out.signatures = (req.messages ?? []).map((m) => wallet.signMessageSync(m));
out.recovered = (req.messages ?? []).map((m, i) => {
  try { return verifyMessage(m, req.ours[i]); } catch (e) { return "error: " + e.message; }
});
out.keccak = (req.keccak ?? []).map((h) => keccak256(getBytes(h)));
process.stdout.write(JSON.stringify(out) + "\n");
