// Starts the real program on a free port with a fresh data folder and the
// fakes, and a headless chromium from Debian; checks every page at phone width.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { fauxGraph, fauxModele } from "./faux.js";
import { attendrePort, portLibre } from "./reseau.js";

const ICI = path.dirname(fileURLToPath(import.meta.url));
export const RACINE = path.resolve(ICI, "../..");
const CAPTURES = path.join(RACINE, "build", "screenshots");

// `env`: variables added to the program's environment. The webhook-only
// listener gets a free port of its own, so journeys never take 5032.
export async function demarrer({ env: plus = {} } = {}) {
  const modele = await fauxModele();
  const graph = await fauxGraph();
  const donnees = fs.mkdtempSync(path.join(os.tmpdir(), "velk-parcours-"));
  const port = await portLibre();
  let portWebhook = await portLibre();
  while (portWebhook === port) portWebhook = await portLibre();
  const env = { ...process.env, VELK_WA_DATA: donnees, ANTHROPIC_BASE_URL: modele.url,
                VELK_WA_GRAPH_URL: graph.url + "/v23.0", ...plus };
  delete env.ANTHROPIC_API_KEY;
  const binaire = process.env.VELK_BINAIRE || path.join(RACINE, "build", "velk-whatsapp");
  let journal = "";
  let programme = null;
  // The program on the same port and data folder, as after a restart.
  const lancer = async () => {
    programme = spawn(binaire, ["--port", String(port), "--port-webhook", String(portWebhook), "--sans-navigateur"],
                      { env, stdio: ["ignore", "pipe", "pipe"] });
    programme.stdout.on("data", (d) => (journal += d));
    programme.stderr.on("data", (d) => (journal += d));
    await attendrePort(port);
  };
  const stopper = async () => {
    if (!programme) return;
    const fini = new Promise((ok) => programme.once("exit", ok));
    programme.kill("SIGINT");
    await fini;
    programme = null;
  };
  await lancer();
  const navigateur = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  fs.mkdirSync(CAPTURES, { recursive: true });
  return {
    url: `http://127.0.0.1:${port}`, port, portWebhook, modele, graph, navigateur, donnees,
    journal: () => journal,
    arreterProgramme: stopper,
    relancerProgramme: lancer,
    async arreter() {
      await navigateur.close();
      await stopper();
      modele.fermer();
      graph.fermer();
      fs.rmSync(donnees, { recursive: true, force: true });
    },
  };
}

// A page that records its script errors.
export async function nouvellePage(banc, options = {}) {
  const contexte = await banc.navigateur.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  const page = await contexte.newPage();
  page.erreurs = [];
  page.on("pageerror", (e) => page.erreurs.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") page.erreurs.push(m.text()); });
  return page;
}

// Screenshots at desktop and phone width, and the checks every page must pass
// on a phone: no horizontal scroll, no script error, a label on every field.
// The first installation, as the shop's owner does it: Awa Koffi, login "awa".
export async function installer(banc, page) {
  await page.goto(banc.url + "/installation");
  await page.getByLabel("Nom de l'entreprise").fill("Atelier Koffi");
  await page.getByLabel("Votre nom").fill("Awa Koffi");
  await page.getByLabel("Identifiant").fill("awa");
  await page.getByLabel("Mot de passe", { exact: true }).fill("motdepasse-solide");
  await page.getByLabel("Confirmation du mot de passe").fill("motdepasse-solide");
  await page.getByRole("button", { name: "Terminer l'installation" }).click();
  await page.locator(".flash", { hasText: "Installation terminée." }).waitFor();
  // The flash shows before the page's deferred scripts have run.
  await page.waitForLoadState("load");
}

// The WhatsApp tab filled and checked, as the owner does it; returns once the
// check's message shows.
export async function configurerWhatsApp(banc, page, { phoneId, secret }) {
  await page.goto(banc.url + "/reglages?onglet=whatsapp");
  await page.locator("#phone_id").fill(phoneId);
  await page.locator("#jeton_meta").fill("jeton-meta-secret");
  await page.locator("#secret").fill(secret);
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await page.locator(".flash").first().waitFor();
}

export async function verifierPage(page, nom) {
  await page.screenshot({ path: path.join(CAPTURES, `${nom}-bureau.png`), fullPage: true });
  const taille = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(CAPTURES, `${nom}-telephone.png`), fullPage: true });
  const defauts = await page.evaluate(() => {
    const d = [];
    if (document.documentElement.scrollWidth > window.innerWidth + 1)
      d.push(`défilement horizontal (${document.documentElement.scrollWidth} px)`);
    for (const champ of document.querySelectorAll("input, select, textarea")) {
      if (["hidden", "submit", "button"].includes(champ.type)) continue;
      const etiquette = (champ.id && document.querySelector(`label[for="${CSS.escape(champ.id)}"]`)) ||
                        champ.closest("label") || champ.getAttribute("aria-label") || champ.getAttribute("aria-labelledby");
      if (!etiquette) d.push(`champ sans étiquette : ${champ.name || champ.id || champ.outerHTML.slice(0, 60)}`);
    }
    return d;
  });
  await page.setViewportSize(taille);
  return [...defauts, ...page.erreurs.map((e) => `erreur de script : ${e}`)];
}

export function signer(secret, corps) {
  return "sha256=" + crypto.createHmac("sha256", secret).update(corps).digest("hex");
}

// Posts a notification signed as Meta does, for the linked number
// `phoneId`, with `valeur` (messages, contacts, statuses); the 200 is checked.
export async function notifierMeta(banc, valeur, { phoneId, secret }) {
  const corps = JSON.stringify({ object: "whatsapp_business_account", entry: [{ id: "5550001", changes: [{ field: "messages",
    value: { messaging_product: "whatsapp", metadata: { phone_number_id: phoneId }, ...valeur } }] }] });
  const r = await fetch(banc.url + "/webhook/meta", { method: "POST", body: corps,
    headers: { "Content-Type": "application/json", "X-Hub-Signature-256": signer(secret, corps) } });
  if (r.status !== 200) throw new Error(`webhook : ${r.status}`);
}

// Waits up to 15 s for `condition` (which may be async), else fails with `message`.
export async function attendre(condition, message) {
  for (const fin = Date.now() + 15000; Date.now() < fin; await new Promise((ok) => setTimeout(ok, 100)))
    if (await condition()) return;
  throw new Error(message);
}

// A customer's message through the simulator, posted from `page` with its
// session; returns the HTTP status.
export function ecrireCommeClient(page, telephone, texte) {
  return page.evaluate(async ([telephone, texte]) => {
    const r = await fetch("/api/simulateur/message", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Jeton": document.querySelector('meta[name="jeton"]').content },
      body: JSON.stringify({ telephone, texte }),
    });
    return r.status;
  }, [telephone, texte]);
}

// Desktop notifications as the pages of `contexte` make them, recorded in
// window.notifications as {titre, corps}.
export function enregistrerNotifications(contexte) {
  return contexte.addInitScript(() => {
    window.notifications = [];
    const Vraie = window.Notification;
    window.Notification = class extends Vraie {
      constructor(titre, options) {
        super(titre, options);
        window.notifications.push({ titre, corps: options?.body || "" });
      }
    };
  });
}
