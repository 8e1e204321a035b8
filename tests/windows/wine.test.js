// The Windows executable under Wine, as a shop starts it: a fresh Wine
// profile (so a fresh %APPDATA%), no VELK_WA_DATA, a free loopback port, the
// fake model and Graph APIs. Installation, the API key, a simulator
// conversation, WhatsApp linking and a signed notification, a stop asked by
// --arreter (a windowed program hears no Ctrl+C); then the data folder's
// place, the log file and what the database holds.
//   VELK_EXE=build-windows/velk-whatsapp.exe WINEPREFIX=<fresh prefix> node --test tests/windows
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fauxGraph, fauxModele } from "../browser/faux.js";
import { attendrePort, portLibre } from "../browser/reseau.js";
import { Session, avantDelai } from "./session.js";

const EXE = process.env.VELK_EXE;
const PREFIXE = process.env.WINEPREFIX;
const CLE = "sk-ant-api03-cle-de-test-0123456789";
const SECRET = "secret-app-meta";


let modele, graph, programme, session, port;
let journal = "";
let sortie;

before(async () => {
  assert.ok(EXE && fs.existsSync(EXE), "VELK_EXE names the Windows executable");
  assert.ok(PREFIXE && fs.existsSync(path.join(PREFIXE, "drive_c")), "WINEPREFIX is a ready Wine profile");
  modele = await fauxModele();
  graph = await fauxGraph();
  port = await portLibre();
  const env = { ...process.env, ANTHROPIC_BASE_URL: modele.url, VELK_WA_GRAPH_URL: graph.url + "/v23.0",
                WINEDEBUG: "-all" };
  for (const v of ["VELK_WA_DATA", "ANTHROPIC_API_KEY", "VELK_WA_PORT", "VELK_WA_HOST"]) delete env[v];
  // Started from a folder of its own: nothing may land there.
  const ici = fs.mkdtempSync(path.join(os.tmpdir(), "velk-wine-cwd-"));
  programme = spawn("wine", [path.resolve(EXE), "--port", String(port), "--port-webhook", "0", "--sans-navigateur"],
                    { env, cwd: ici, stdio: ["ignore", "pipe", "pipe"] });
  programme.stdout.on("data", (d) => (journal += d));
  programme.stderr.on("data", (d) => (journal += d));
  sortie = new Promise((ok) => programme.once("exit", (code) => ok(code)));
  programme.ici = ici;
  programme.env = env;
  // Wine takes a few seconds to start a program in a fresh profile.
  await attendrePort(port, { programme, delaiMs: 90000, intervalleMs: 250 });
  session = new Session(`http://127.0.0.1:${port}`);
});

after(async () => {
  if (programme && programme.exitCode === null) programme.kill("SIGKILL");
  modele?.fermer();
  graph?.fermer();
  if (process.env.VELK_JOURNAL) fs.writeFileSync(process.env.VELK_JOURNAL, journal);
  if (programme?.ici) fs.rmSync(programme.ici, { recursive: true, force: true });
});

test("installation et clé API", async () => {
  let p = await session.page("/");
  assert.match(p.adresse, /\/installation$/);
  p = await session.formulaire("/installation", {
    entreprise: "Atelier Koffi Électronique", ville: "Abidjan", nom: "Awa Koffi", identifiant: "awa",
    mot_de_passe: "motdepasse-solide", confirmation: "motdepasse-solide" });
  assert.ok(p.texte.includes("Installation terminée."), p.texte.slice(0, 400));
  p = await session.formulaire("/reglages/cle", { cle_api: CLE });
  assert.ok(p.texte.includes("Clé API vérifiée et enregistrée"), "the key was checked with the fake model API");
  assert.ok(!p.texte.includes(CLE));
});

// The console's event stream, read as a tab does: its first bytes, then
// the events until one of type `type` arrives.
async function ouvrirFlux() {
  const r = await session.envoyer("/api/flux", { headers: { Accept: "text/event-stream" } });
  assert.equal(r.status, 200);
  assert.match(r.headers.get("content-type"), /^text\/event-stream/);
  const lecteur = r.body.getReader();
  const decodeur = new TextDecoder();
  let lu = "";
  let enCours = null;
  const lire = async (attendu) => {
    const fin = Date.now() + 30000;
    while (!attendu.test(lu) && Date.now() < fin) {
      // A read that outlasts the second is awaited again, not dropped with its bytes.
      enCours ??= lecteur.read();
      const morceau = await avantDelai(enCours, 1000, null);
      if (!morceau) continue;
      enCours = null;
      if (morceau.done) break;
      lu += decodeur.decode(morceau.value, { stream: true });
    }
    return lu;
  };
  return { lire, fermer: () => lecteur.cancel() };
}

test("une conversation du simulateur avec l'agent, annoncée en direct", async () => {
  const flux = await ouvrirFlux();
  assert.match(await flux.lire(/^retry: \d+\n\n/), /^retry: 2000/);
  const r = await session.json("/api/simulateur/message",
                               { telephone: "+225 07 11 22 33 44", texte: "Bonjour, où en est ma réparation ?" });
  assert.equal(r.statut, 200, JSON.stringify(r.corps));
  assert.equal(r.corps.repondu, true);
  assert.ok(modele.requetes.some((q) => JSON.stringify(q.messages).includes("tool_result")),
            "the agent read the repair status and answered");
  assert.match(await flux.lire(/event: conversation\n/), /event: conversation\ndata: \{[^\n]*"tel":"\d+"/,
               "the open stream was told");
  await flux.fermer();
});

test("WhatsApp : liaison, notification signée, réponse envoyée", async () => {
  let p = await session.formulaire("/reglages/whatsapp",
                                   { phone_id: "1098765432", jeton_meta: "jeton-meta-secret", secret: SECRET });
  assert.ok(p.texte.includes("En attente d'activation"));
  p = await session.formulaire("/reglages/whatsapp/activer", { waba_id: "5550001", pin: "123456", action: "activer" });
  assert.ok(p.texte.includes("Numéro activé."));

  const corps = JSON.stringify({ object: "whatsapp_business_account", entry: [{ id: "5550001", changes: [{
    field: "messages", value: { messaging_product: "whatsapp", metadata: { phone_number_id: "1098765432" },
      contacts: [{ profile: { name: "Yao" }, wa_id: "2250102030405" }],
      messages: [{ from: "2250102030405", id: "wamid.wine1", timestamp: "1", type: "text",
                   text: { body: "Bonjour, c'est Yao" } }] } }] }] });
  const signature = "sha256=" + crypto.createHmac("sha256", SECRET).update(corps).digest("hex");
  const faux = await fetch(session.url + "/webhook/meta", { method: "POST", body: corps,
    headers: { "Content-Type": "application/json", "X-Hub-Signature-256": "sha256=" + "0".repeat(64) } });
  assert.equal(faux.status, 403, "a wrong signature is refused");
  const r = await fetch(session.url + "/webhook/meta", { method: "POST", body: corps,
    headers: { "Content-Type": "application/json", "X-Hub-Signature-256": signature } });
  assert.equal(r.status, 200);
  const fin = Date.now() + 30000;
  while (!graph.envois().length && Date.now() < fin) await new Promise((ok) => setTimeout(ok, 200));
  const [envoi] = graph.envois();
  assert.ok(envoi, "the agent's answer reached the Graph API");
  assert.equal(JSON.parse(envoi.corps).to, "2250102030405");
});

test("--arreter, puis le dossier de données, le journal et la base", async () => {
  const arret = spawnSync("wine", [path.resolve(EXE), "--arreter"], { env: programme.env, encoding: "utf8" });
  assert.equal(arret.status, 0, arret.stdout + arret.stderr);
  const code = await avantDelai(sortie, 30000, "délai");
  assert.equal(code, 0, journal.slice(-2000));
  assert.match(journal, /Arrêt demandé/);

  const utilisateur = fs.readdirSync(path.join(PREFIXE, "drive_c", "users")).filter((u) => u !== "Public")[0];
  const donnees = path.join(PREFIXE, "drive_c", "users", utilisateur, "AppData", "Roaming", "VELK WhatsApp");
  const base = path.join(donnees, "whatsapp.db");
  assert.ok(fs.existsSync(base), `${base} exists`);
  assert.deepEqual(fs.readdirSync(programme.ici), [], "nothing written where it was started");
  assert.ok(fs.readdirSync(path.join(donnees, "sauvegardes")).some((f) => /^whatsapp-.*\.db$/.test(f)),
            "the start-up backup is in sauvegardes/");
  assert.match(fs.readFileSync(path.join(donnees, "journal.txt"), "utf8"), /Arrêt demandé/,
               "the log is kept in the data folder");

  const sql = (requete) => execFileSync("sqlite3", ["-readonly", base, requete], { encoding: "utf8" }).trim();
  assert.equal(sql("PRAGMA integrity_check"), "ok");
  assert.match(sql("SELECT role || ' ' || substr(mot_de_passe, 1, 9) FROM utilisateurs WHERE identifiant = 'awa'"),
               /^admin \$argon2id/);
  const messages = sql("SELECT c.canal || '|' || c.telephone || '|' || m.auteur FROM messages m " +
                       "JOIN conversations c ON c.id = m.conversation_id ORDER BY m.id").split("\n");
  assert.deepEqual(messages.filter((m) => m.endsWith("|client")).length, 2, messages.join("\n"));
  assert.ok(messages.some((m) => m.startsWith("whatsapp|2250102030405|agent")), messages.join("\n"));
  assert.ok(messages.some((m) => /^simulateur\|\d+\|agent$/.test(m)), messages.join("\n"));
  assert.equal(sql("SELECT texte FROM messages WHERE auteur = 'client' ORDER BY id DESC LIMIT 1"),
               "Bonjour, c'est Yao");
});
