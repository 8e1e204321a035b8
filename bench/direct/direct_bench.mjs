// The console live, measured: the time from a WhatsApp notification's 200
// to its message in the DOM of an open conversation page, with the event
// stream and with the stream refused (the page then polls), then the
// program's memory and threads with 50 streams open. Loopback only: the
// program runs with the browser journeys' fake Graph API and no model key
// (each customer goes to the team at their first message; the rest is storage).
//
// Usage: node bench/direct/direct_bench.mjs <velk-whatsapp> [messages]
// (messages 0: memory and threads only). Each message is sent once the
// previous one has shown, 20 to 100 ms later: in polling mode that lands
// just after a poll, so its figures stand near the polling period (4 s)
// rather than at its half.
// Needs playwright-core (tests/browser/node_modules) and Debian's chromium.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const ICI = path.dirname(fileURLToPath(import.meta.url));
const RACINE = path.resolve(ICI, "../..");
const require = createRequire(path.join(RACINE, "tests/browser/package.json"));
const { chromium } = require("playwright-core");
const { fauxGraph } = await import(path.join(RACINE, "tests/browser/faux.js"));
const { attendrePort, portLibre } = await import(path.join(RACINE, "tests/browser/reseau.js"));

const binaire = process.argv[2] || path.join(RACINE, "build/velk-whatsapp");
const N = Number(process.argv[3] || 100);
const FLUX = 50;
const SECRET = "secret-bench";
const TEL = "2250102030405";
const maintenant = () => performance.timeOrigin + performance.now();

const graph = await fauxGraph();
const donnees = fs.mkdtempSync(path.join(os.tmpdir(), "velk-bench-direct-"));
const port = await portLibre();
const url = `http://127.0.0.1:${port}`;
const env = { ...process.env, VELK_WA_DATA: donnees, VELK_WA_GRAPH_URL: graph.url + "/v23.0" };
delete env.ANTHROPIC_API_KEY;
const programme = spawn(binaire, ["--port", String(port), "--port-webhook", "0", "--sans-navigateur"], { env, stdio: "ignore" });
await attendrePort(port);
const navigateur = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});

function etatProcessus() {
  const s = fs.readFileSync(`/proc/${programme.pid}/status`, "utf8");
  const champ = (nom) => Number(new RegExp(`^${nom}:\\s+(\\d+)`, "m").exec(s)[1]);
  return { vmrss_ko: champ("VmRSS"), fils: champ("Threads") };
}

let numero = 0;
async function webhook(texte) {
  const corps = JSON.stringify({ object: "whatsapp_business_account", entry: [{ id: "1", changes: [{ field: "messages",
    value: { messaging_product: "whatsapp", metadata: { phone_number_id: "1098765432" },
             contacts: [{ profile: { name: "Yao" }, wa_id: TEL }],
             messages: [{ from: TEL, id: "wamid.bench" + ++numero, timestamp: "1", type: "text", text: { body: texte } }] } }] }] });
  const signature = "sha256=" + crypto.createHmac("sha256", SECRET).update(corps).digest("hex");
  const r = await fetch(url + "/webhook/meta", { method: "POST", body: corps,
    headers: { "Content-Type": "application/json", "X-Hub-Signature-256": signature } });
  const t = maintenant();
  if (r.status !== 200) throw new Error("webhook " + r.status);
  return t;
}

async function flash(page, texte) {
  await page.locator(".flash", { hasText: texte }).first().waitFor({ timeout: 10000 });
}

// Installation, the WhatsApp link and three more accounts, through the console.
async function installer(page) {
  await page.goto(url + "/");
  await page.getByLabel("Nom de l'entreprise").fill("Banc");
  await page.getByLabel("Ville").fill("Abidjan");
  await page.getByLabel("Votre nom").fill("Admin");
  await page.getByLabel("Identifiant").fill("admin");
  await page.getByLabel("Mot de passe", { exact: true }).fill("motdepasse-banc");
  await page.getByLabel("Confirmation du mot de passe").fill("motdepasse-banc");
  await page.getByRole("button", { name: "Terminer l'installation" }).click();
  await flash(page, "Installation terminée.");
  await page.goto(url + "/reglages?onglet=whatsapp");
  await page.locator("#phone_id").fill("1098765432");
  await page.locator("#jeton_meta").fill("jeton-banc");
  await page.locator("#secret").fill(SECRET);
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash(page, "En attente d'activation");
  await page.locator("#waba_id").fill("1");
  await page.locator("#pin").fill("123456");
  await page.getByRole("button", { name: "Activer le numéro" }).click();
  await flash(page, "Numéro activé.");
  for (const id of ["banc1", "banc2", "banc3"]) {
    await page.goto(url + "/reglages?onglet=equipe");
    await page.locator("#nouvel-identifiant").fill(id);
    await page.locator("#nouveau-nom").fill(id);
    await page.locator("#nouveau-mdp").fill("motdepasse-banc");
    await page.getByRole("button", { name: "Créer le compte" }).click();
    await flash(page, "Compte créé.");
  }
}

// Sends N messages one after the other; each time, how long after the 200
// the page showed it.
async function mesurer(page, etiquette) {
  await page.goto(`${url}/c/${TEL}`);
  await page.waitForLoadState("load");
  const mode = etiquette === "flux" ? "flux" : "polling";
  await page.waitForFunction((m) => document.body.dataset.direct === m, mode, { timeout: 70000 });
  await page.evaluate((etiquette) => {
    window.vus = {};
    const prefixe = `banc-${etiquette}-`;
    new MutationObserver((changements) => {
      const t = performance.timeOrigin + performance.now();
      for (const c of changements)
        for (const li of c.addedNodes) {
          const texte = li.querySelector?.(".texte")?.textContent || "";
          if (texte.startsWith(prefixe)) window.vus[texte.slice(prefixe.length)] = t;
        }
    }).observe(document.getElementById("fil"), { childList: true });
  }, etiquette);
  const delais = [];
  for (let i = 0; i < N; i++) {
    const t200 = await webhook(`banc-${etiquette}-${i}`);
    const vu = await page.waitForFunction((n) => window.vus[n], String(i), { timeout: 10000, polling: 5 })
      .then((h) => h.jsonValue());
    delais.push(vu - t200);
    await page.evaluate((n) => delete window.vus[n], String(i));
    await new Promise((ok) => setTimeout(ok, 20 + Math.random() * 80));
  }
  delais.sort((a, b) => a - b);
  const q = (p) => delais[Math.min(delais.length - 1, Math.floor(p * delais.length))];
  return { mode: etiquette, messages: N, mediane_ms: +q(0.5).toFixed(1), p95_ms: +q(0.95).toFixed(1),
           max_ms: +delais[delais.length - 1].toFixed(1) };
}

// A logged-in session's cookie, by the login form.
async function connecter(identifiant) {
  const r1 = await fetch(url + "/connexion");
  let cookie = r1.headers.get("set-cookie").split(";")[0];
  const jeton = /name="jeton" value="([^"]+)"/.exec(await r1.text())[1];
  const r2 = await fetch(url + "/connexion", { method: "POST", redirect: "manual",
    headers: { Cookie: cookie, "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ jeton, identifiant, mot_de_passe: "motdepasse-banc" }) });
  cookie = r2.headers.get("set-cookie").split(";")[0];
  return cookie;
}

function ouvrirFlux(cookie) {
  return new Promise((ok, ko) => {
    const req = http.get(url + "/api/flux", { headers: { Cookie: cookie }, agent: false }, (rep) => {
      if (rep.statusCode !== 200) return ko(new Error("flux " + rep.statusCode));
      rep.once("data", () => ok(req));
    });
    req.on("error", ko);
  });
}

const resultats = { charge: os.loadavg().map((x) => +x.toFixed(2)) };
try {
  const contexte = await navigateur.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await contexte.newPage();
  await installer(page);
  await webhook("banc premier");  // the conversation, handed to the team
  if (N > 0) {
    resultats.flux = await mesurer(page, "flux");
    // The stream refused: the page falls back to polling.
    await page.route("**/api/flux**", (r) => r.fulfill({ status: 503, body: "" }));
    resultats.polling = await mesurer(page, "polling");
    await page.unroute("**/api/flux**");
  }
  await contexte.close();

  // Connections kept alive by the clients end after the server's 5 s.
  await new Promise((ok) => setTimeout(ok, 6000));
  resultats.sans_flux = etatProcessus();
  const cookies = [];
  for (const id of ["admin", "banc1", "banc2", "banc3"]) cookies.push(await connecter(id));
  const flux = [];
  for (let i = 0; i < FLUX; i++) flux.push(await ouvrirFlux(cookies[i % cookies.length]));
  await new Promise((ok) => setTimeout(ok, 6000));
  resultats.avec_50_flux = etatProcessus();
  for (const f of flux) f.destroy();
} finally {
  await navigateur.close();
  programme.kill("SIGINT");
  await new Promise((ok) => programme.once("exit", ok));
  graph.fermer();
  fs.rmSync(donnees, { recursive: true, force: true });
}
console.log(JSON.stringify(resultats));
