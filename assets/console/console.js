// The operator console page: plain JavaScript over the JSON API. The session cookie is HttpOnly;
// the CSRF token lives only in this page's memory and goes with every POST.
"use strict";
let csrf = "";
let current = null;  // the player shown
let poll = 0;
const $ = (id) => document.getElementById(id);

async function api(path, body) {
  const opts = { credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    opts.method = "POST";
    opts.headers["Content-Type"] = "application/json";
    opts.headers["X-CSRF-Token"] = csrf;
    opts.body = JSON.stringify(body);
  }
  const r = await fetch("/console/api/" + path, opts);
  let data = {};
  try { data = await r.json(); } catch (e) { data = { error: "The server answered " + r.status }; }
  if (r.status === 401 && path !== "login") showSignIn("Your sign-in has ended; sign in again.");
  if (!r.ok) throw new Error(data.error || ("The server answered " + r.status));
  return data;
}

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v; else if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}
function say(id, text, good) {
  const m = $(id);
  m.textContent = text;
  m.className = "message " + (good ? "good" : "bad");
}
const when = (unix) => unix ? new Date(unix * 1000).toLocaleString() : "never";
const whenMs = (ms) => new Date(ms).toLocaleString();
function duration(sec) {
  const d = Math.floor(sec / 86400), h = Math.floor(sec % 86400 / 3600), m = Math.floor(sec % 3600 / 60);
  return d ? `${d}d ${h}h` : h ? `${h}h ${m}m` : `${m}m ${sec % 60}s`;
}
function describe(detail) {
  if (!detail || typeof detail !== "object") return String(detail || "");
  const d = detail;
  if (d.balance !== undefined) return `${d.balance} ${d.before} → ${d.after}`;
  if (d.item !== undefined && d.before !== undefined) return `${d.item} ${d.before} → ${d.after}`;
  if (d.item !== undefined) return `${d.item}${d.bonus ? " (" + d.bonus + ")" : ""}`;
  if (d.game !== undefined) return `${d.game} game ended`;
  if (d.before !== undefined) return `tutorial ${d.before} → ${d.after}`;
  if (d.signed_out_at !== undefined) return `sessions before ${when(d.signed_out_at)} ended`;
  return Object.entries(d).map(([k, v]) => `${k}: ${v}`).join(", ");
}

function showSignIn(text) {
  csrf = "";
  clearInterval(poll);
  $("nav").hidden = true;
  document.querySelectorAll(".view").forEach((v) => v.hidden = true);
  $("signin").hidden = false;
  say("signin-message", text || "", false);
}
function signedIn(me) {
  csrf = me.csrf;
  $("who").textContent = me.operator;
  $("signin").hidden = true;
  $("nav").hidden = false;
  show(location.hash === "#players" ? "players" : location.hash === "#audit" ? "audit" : "status");
}

function show(view) {
  document.querySelectorAll(".view").forEach((v) => v.hidden = v.id !== "view-" + view);
  document.querySelectorAll(".tab").forEach((t) => t.classList.toggle("on", t.dataset.view === view));
  history.replaceState(null, "", "#" + view);
  clearInterval(poll);
  if (view === "status") { loadStatus(); poll = setInterval(loadStatus, 5000); }
  if (view === "audit") loadAudit();
}

async function loadStatus() {
  try {
    const s = await api("status");
    $("st-uptime").textContent = duration(s.uptime_sec);
    $("st-rate").textContent = s.per_sec.toFixed(1);
    $("st-errors").textContent = s.errors;
    $("st-db").textContent = s.store.db_seconds.toFixed(2) + " s";
    $("st-store").textContent = `${s.store.kind}, ${s.store.healthy ? "answering" : "NOT answering"}; ` +
      `${s.store.commits} commits, ${s.store.failed} rolled back, ${s.store.busy} refused busy, ${s.store.queued} waiting. ` +
      `Rates over the last ${s.window_sec} s.`;
    const body = $("st-rows");
    body.replaceChildren();
    const rows = s.rpcs.slice().sort((a, b) => b.count - a.count);
    for (const r of rows) {
      const p = (v) => v < 0 ? "> 2500" : String(v);
      body.append(el("tr", {}, el("td", { text: r.route }), el("td", { class: "mono", text: r.id || "-" }),
        el("td", { class: "num", text: r.count }), el("td", { class: "num", text: r.per_sec }),
        el("td", { class: "num", text: r.mean_ms }), el("td", { class: "num", text: p(r.p50_ms) }),
        el("td", { class: "num", text: p(r.p99_ms) }), el("td", { class: "num", text: r.errors })));
    }
    if (!rows.length) body.append(el("tr", {}, el("td", { colspan: 8, text: "No calls yet." })));
  } catch (e) { /* a sign-in that ended is shown by api() */ }
}

async function search(q) {
  $("results").replaceChildren();
  try {
    const r = await api("search?q=" + encodeURIComponent(q));
    say("search-message", r.players.length ? "" : "No player matches.", false);
    for (const p of r.players) {
      // The player the text names exactly (wallet, code, id) comes first, marked: a username may
      // read like someone else's wallet or code.
      const li = el("li", { tabindex: "0" }, el("b", { text: p.username }), el("span", { class: "mono", text: p.wallet }),
        el("span", { class: "mono", text: p.id }));
      if (p.exact) li.prepend(el("span", { class: "badge", text: "exact " + p.match.replace("_", " ") }));
      li.addEventListener("click", () => openPlayer(p.id));
      li.addEventListener("keydown", (e) => { if (e.key === "Enter") openPlayer(p.id); });
      $("results").append(li);
    }
    if (r.players.length === 1 || (r.players.length && r.players[0].exact && !r.players.slice(1).some((p) => p.exact)))
      openPlayer(r.players[0].id);
  } catch (e) { say("search-message", e.message, false); }
}

const BAR_COLOURS = { Mood: "var(--coral)", Satiety: "var(--sun)", Fatigue: "var(--lav)", Physical: "var(--mint)" };
const BAR_NAMES = { Mood: "Mood", Satiety: "Satiety", Fatigue: "Sleep", Physical: "Physical activity" };

async function openPlayer(id) {
  let p;
  try { p = await api("player?id=" + encodeURIComponent(id)); } catch (e) { say("search-message", e.message, false); return; }
  current = p;
  $("player").hidden = false;
  $("p-title").textContent = p.account.username;
  const badge = $("p-badge");
  badge.textContent = p.standing.banned ? "Banned: " + p.standing.ban_reason : "In good standing";
  badge.className = "badge" + (p.standing.banned ? " banned" : "");
  facts("p-account", [["User id", p.account.id], ["Wallet", p.account.wallet], ["Referral code", p.account.referral_code],
    ["Joined", when(p.account.created_at)], ["Signed out everywhere", when(p.standing.signed_out_at)]]);
  const bars = $("p-bars");
  bars.replaceChildren();
  for (const k of ["Mood", "Satiety", "Fatigue", "Physical"]) {
    const v = p.pet.bars[k];
    const fill = el("div", { class: "fill" });
    fill.style.width = v + "%";
    fill.style.background = BAR_COLOURS[k];
    bars.append(el("div", { class: "bar" }, el("div", { class: "caption" }, el("span", { text: BAR_NAMES[k] }), el("span", { text: v })),
      el("div", { class: "track" }, fill)));
  }
  facts("p-stats", [["Activity", p.pet.activity], ...Object.entries(p.pet.stats)]);
  const bal = $("p-balances");
  bal.replaceChildren();
  for (const k of ["coins", "gems", "tickets"])
    bal.append(el("span", { class: "coin", id: "bal-" + k }, el("i", { class: k }), `${p.pet[k]} ${k}`));
  $("p-food").textContent = p.food.map((f) => `${f.name} × ${f.portions}`).join(", ") || "none";
  $("p-wardrobe").textContent = p.wardrobe.map((w) => `${w.name} (${w.tag})`).join(", ") || "none";
  $("p-worn").textContent = Object.entries(p.worn).map(([c, i]) => `${c}: ${i}`).join(", ") || "nothing";
  $("p-nft").textContent = (p.nft.held.map((id) => "#" + id).join(", ") || "none") + (p.nft.worn ? ` (wearing #${p.nft.worn})` : "");
  const game = (g, text) => g ? text(g) : "none in progress";
  facts("p-progress", [["Tutorial", p.tutorial],
    ["Memory", game(p.memory, (m) => `stage ${m.stage + 1}, ${m.pairs_found} pairs, score ${m.score}`)],
    ["Training", game(p.training, (t) => `turn ${t.turn}, health ${t.player_hp / 10}% vs bot ${t.bot_hp / 10}%`)]]);
  const r = p.referrals;
  $("p-referrals").textContent = `${r.count} invited` + (r.invited_by ? `; invited by ${r.invited_by.wallet}` : "") + `. Link: ${r.link}`;
  const si = $("p-signins");
  si.replaceChildren();
  for (const s of p.signins.slice(0, 8)) si.append(el("li", { text: `${when(s.at)} from ${s.peer}${s.created ? " (new account)" : ""}` }));
  if (!p.signins.length) si.append(el("li", { text: "none recorded" }));
  const items = $("a-item");
  const keep = items.value;
  items.replaceChildren(...p.catalogue.foods.map((n) => el("option", { text: n })),
    ...p.catalogue.clothes.map((n) => el("option", { text: n })));
  if (keep) items.value = keep;
  auditRows($("p-audit"), p.audit, false);
}

function facts(id, pairs) {
  const dl = $(id);
  dl.replaceChildren();
  for (const [k, v] of pairs) dl.append(el("dt", { text: k }), el("dd", { class: String(v).length > 30 ? "mono" : "", text: v }));
}

function auditRows(body, entries, withPlayer) {
  body.replaceChildren();
  for (const a of entries) {
    const cells = [el("td", { class: "num", text: a.seq }), el("td", { text: whenMs(a.at_ms) }), el("td", { text: a.operator }),
      el("td", { text: a.action })];
    if (withPlayer) cells.push(el("td", { class: "mono", text: a.user_id }));
    cells.push(el("td", { text: describe(a.detail) }), el("td", { text: a.reason }));
    body.append(el("tr", {}, ...cells));
  }
  if (!entries.length) body.append(el("tr", {}, el("td", { colspan: withPlayer ? 7 : 6, text: "No actions yet." })));
}

async function loadAudit() {
  try { auditRows($("audit-rows"), (await api("audit")).entries, true); } catch (e) { /* shown by api() */ }
}

function actionFields() {
  const a = $("a-action").value;
  document.querySelectorAll("#action-form [data-for]").forEach((l) => l.hidden = !l.dataset.for.split(" ").includes(a));
}

document.addEventListener("DOMContentLoaded", async () => {
  document.querySelectorAll(".tab").forEach((t) => t.addEventListener("click", () => show(t.dataset.view)));
  $("signin-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const f = new FormData(e.target);
    try {
      signedIn(await api("login", { name: f.get("name"), password: f.get("password") }));
      e.target.reset();
    } catch (err) { say("signin-message", err.message, false); }
  });
  $("signout").addEventListener("click", async () => {
    try { await api("logout", {}); } catch (e) { /* signed out either way */ }
    showSignIn("Signed out.");
  });
  $("search-form").addEventListener("submit", (e) => { e.preventDefault(); search(new FormData(e.target).get("q").trim()); });
  $("a-action").addEventListener("change", actionFields);
  actionFields();
  $("action-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!current) return;
    const f = new FormData(e.target);
    const action = f.get("action");
    const body = { user_id: current.account.id, action, reason: f.get("reason") };
    if (action === "grant" || action === "take") body.balance = f.get("balance");
    if (action === "grant_item" || action === "take_item") body.item = f.get("item");
    if (["grant", "take", "grant_item", "take_item"].includes(action)) body.amount = parseInt(f.get("amount"), 10);
    if (action === "reset_game") body.game = f.get("game");
    if (action === "set_tutorial") body.step = f.get("step");
    try {
      const r = await api("action", body);
      say("action-message", `Done: ${r.action}, ${describe(r.detail)}.`, true);
      e.target.reason.value = "";
      openPlayer(current.account.id);
    } catch (err) { say("action-message", err.message, false); }
  });
  try { signedIn(await api("me")); } catch (e) { showSignIn(""); }
});
