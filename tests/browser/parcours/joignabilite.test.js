// Meta reaching the shop's computer, as a shop on Linux sets it up: Debian's
// Pebble plays Let's Encrypt on loopback, Debian's Caddy runs the Caddyfile
// that the WhatsApp tab proposes and gets its certificate from Pebble. A
// signed notification sent over HTTPS through Caddy is stored and answered,
// the tab's test of the public address comes back through that path, the
// console's pages are not there, and the panel shows what happened.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { attendre, configurerWhatsApp, demarrer, installer, nouvellePage, signer, verifierPage } from "../banc.js";
import { attendrePort } from "../reseau.js";

const NOM = "whatsapp.atelier-koffi.test";
const PHONE_ID = "1098765432";
const SECRET = "secret-app-meta";
const TEL = "2250102030405";

let dossier, banc, page, pebble, caddy, relais, portHttps, racine;
const processus = [];

// `n` different free ports on 127.0.0.1, all held until each is known.
async function portsLibres(n) {
  const serveurs = await Promise.all(Array.from({ length: n }, () => new Promise((ok) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => ok(s));
  })));
  const ports = serveurs.map((s) => s.address().port);
  await Promise.all(serveurs.map((s) => new Promise((ok) => s.close(ok))));
  return ports;
}

// A child process whose output is kept for the failure message.
function lancer(commande, args, options) {
  const p = spawn(commande, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  p.journal = "";
  p.stdout.on("data", (d) => (p.journal += d));
  p.stderr.on("data", (d) => (p.journal += d));
  processus.push(p);
  return p;
}

// The public name resolves to this computer, as the shop's DNS would make it.
const resoudre = (nom, options, rappel) =>
  options?.all ? rappel(null, [{ address: "127.0.0.1", family: 4 }]) : rappel(null, "127.0.0.1", 4);

// An HTTPS request to the public address, trusting Pebble's root only.
function publique(chemin, { methode = "GET", corps = "", entetes = {} } = {}) {
  return new Promise((ok, echec) => {
    const req = https.request({ host: NOM, servername: NOM, port: portHttps, path: chemin, method: methode,
                                headers: entetes, ca: racine, lookup: resoudre, agent: false }, (rep) => {
      let texte = "";
      rep.on("data", (d) => (texte += d));
      rep.on("end", () => ok({ statut: rep.statusCode, corps: texte, entetes: rep.headers }));
    });
    req.on("error", echec);
    req.end(corps);
  });
}

// The root Pebble signs with, read from its management API (its own certificate is ours).
function lireRacine(port, ca) {
  return new Promise((ok, echec) => {
    https.get({ host: "127.0.0.1", port, path: "/roots/0", ca, servername: "localhost" }, (rep) => {
      let texte = "";
      rep.on("data", (d) => (texte += d));
      rep.on("end", () => (rep.statusCode === 200 ? ok(texte) : echec(new Error(`racine : ${rep.statusCode}`))));
    }).on("error", echec);
  });
}

// The CONNECT proxy of the program's own calls: the public name leads to
// this computer, anything else is refused.
function demarrerRelais() {
  const serveur = http.createServer((req, res) => res.writeHead(405).end());
  serveur.on("connect", (req, client, tete) => {
    const [hote, port] = req.url.split(":");
    if (hote !== NOM) return client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    const amont = net.connect(Number(port), "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      amont.write(tete);
      amont.pipe(client);
      client.pipe(amont);
    });
    amont.on("error", () => client.destroy());
    client.on("error", () => amont.destroy());
  });
  return new Promise((ok) => serveur.listen(0, "127.0.0.1", () => ok(serveur)));
}

const signee = (corps) => ({ methode: "POST", corps,
  entetes: { "Content-Type": "application/json", "X-Hub-Signature-256": signer(SECRET, corps) } });

function notification(id, texte) {
  return JSON.stringify({ object: "whatsapp_business_account", entry: [{ id: "5550001", changes: [{ field: "messages",
    value: { messaging_product: "whatsapp", metadata: { phone_number_id: PHONE_ID },
             contacts: [{ profile: { name: "Yao" }, wa_id: TEL }],
             messages: [{ from: TEL, id, timestamp: "1", type: "text", text: { body: texte } }] } }] }] });
}

before(async () => {
  dossier = fs.mkdtempSync(path.join(os.tmpdir(), "velk-joignabilite-"));
  // Pebble's package ships no certificate for its own API: one for 127.0.0.1.
  const cleApi = path.join(dossier, "pebble-api.key");
  const certApi = path.join(dossier, "pebble-api.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", cleApi, "-out", certApi, "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], { stdio: "ignore" });
  const [acme, gestion, defiHttp, defiTls, httpCaddy, httpsCaddy] = await portsLibres(6);
  portHttps = httpsCaddy;
  fs.writeFileSync(path.join(dossier, "pebble.json"), JSON.stringify({ pebble: {
    listenAddress: `127.0.0.1:${acme}`, managementListenAddress: `127.0.0.1:${gestion}`,
    certificate: certApi, privateKey: cleApi, httpPort: defiHttp, tlsPort: defiTls,
    ocspResponderURL: "", externalAccountBindingRequired: false } }));
  // Every challenge valid: nothing from the Internet has to reach Caddy.
  pebble = lancer("pebble", ["-config", path.join(dossier, "pebble.json")], {
    env: { ...process.env, PEBBLE_VA_ALWAYS_VALID: "1", PEBBLE_VA_NOSLEEP: "1", PEBBLE_WFE_NONCEREJECT: "0" } });
  await attendrePort(gestion, { programme: pebble });
  racine = await lireRacine(gestion, fs.readFileSync(certApi));
  const fichierRacine = path.join(dossier, "pebble-racine.pem");
  fs.writeFileSync(fichierRacine, racine);

  relais = await demarrerRelais();
  banc = await demarrer({ env: { https_proxy: `http://127.0.0.1:${relais.address().port}`,
                                 NO_PROXY: "127.0.0.1,localhost", no_proxy: "127.0.0.1,localhost",
                                 VELK_WA_AUTORITES: fichierRacine } });
  page = await nouvellePage(banc);
  await installer(banc, page);
  await configurerWhatsApp(banc, page, { phoneId: PHONE_ID, secret: SECRET });

  await page.locator("#adresse_publique").fill(`${NOM}:${portHttps}`);
  await page.getByRole("button", { name: "Enregistrer l'adresse" }).click();
  await page.locator(".flash", { hasText: "Adresse publique enregistrée" }).waitFor();

  // The Caddyfile as the tab gives it, after the global options that point
  // Caddy at Pebble and keep it on free ports and in our folder.
  const propose = await page.locator("#caddyfile").inputValue();
  assert.equal(propose, `${NOM}:${portHttps} {\n\treverse_proxy 127.0.0.1:${banc.portWebhook}\n}\n`);
  const globales = `{\n\tacme_ca https://127.0.0.1:${acme}/dir\n\tacme_ca_root ${certApi}\n` +
    `\thttp_port ${httpCaddy}\n\thttps_port ${portHttps}\n\tdefault_bind 127.0.0.1\n\tadmin off\n` +
    `\tskip_install_trust\n` +
    `\tstorage file_system ${path.join(dossier, "caddy")}\n}\n\n`;
  fs.writeFileSync(path.join(dossier, "Caddyfile"), globales + propose);
  caddy = lancer("caddy", ["run", "--config", path.join(dossier, "Caddyfile"), "--adapter", "caddyfile"], {
    env: { ...process.env, HOME: dossier, XDG_DATA_HOME: dossier, XDG_CONFIG_HOME: dossier } });
  // Caddy answers once it holds Pebble's certificate for the name.
  const fin = Date.now() + 90000;
  for (;;) {
    try {
      if ((await publique("/webhook/joignable")).statut === 200) break;
    } catch (e) {
      if (Date.now() > fin || caddy.exitCode !== null)
        throw new Error(`Caddy n'a pas de certificat : ${e}\n${caddy.journal.slice(-3000)}\n${pebble.journal.slice(-2000)}`);
    }
    await new Promise((ok) => setTimeout(ok, 250));
  }
});

after(async () => {
  if (banc) await banc.arreter();
  for (const p of processus) {
    if (p.exitCode !== null) continue;
    p.kill("SIGTERM");
    await new Promise((ok) => p.once("exit", ok));
  }
  if (relais) relais.close();
  if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
});

test("Meta vérifie le webhook et notifie en https à travers Caddy", async () => {
  const verif = await page.locator("#webhook-verif").inputValue();
  assert.equal(await page.locator("#webhook-url").inputValue(), `https://${NOM}:${portHttps}/webhook/meta`);
  const v = await publique(`/webhook/meta?hub.mode=subscribe&hub.verify_token=${encodeURIComponent(verif)}&hub.challenge=1234567890`);
  assert.equal(v.statut, 200);
  assert.equal(v.corps, "1234567890");

  const r = await publique("/webhook/meta", signee(notification("wamid.caddy1", "Bonjour, mon téléphone est prêt ?")));
  assert.equal(r.statut, 200);
  // No model key: the waiting message is the answer, sent to the customer.
  await attendre(() => banc.graph.envois().some((q) => q.corps.includes(TEL)), "the answer was sent");
  await page.goto(`${banc.url}/c/${TEL}`);
  await page.locator("#fil .texte", { hasText: "Bonjour, mon téléphone est prêt ?" }).waitFor();

  const refusee = await publique("/webhook/meta", { methode: "POST", corps: notification("wamid.faux", "intrus"),
                                                    entetes: { "Content-Type": "application/json" } });
  assert.equal(refusee.statut, 403);
});

test("rien de la console ne passe par Caddy", async () => {
  for (const chemin of ["/", "/connexion", "/installation", "/api/conversations", "/reglages?onglet=whatsapp",
                        "/static/style.css", `/c/${TEL}`]) {
    const r = await publique(chemin);
    assert.equal(r.statut, 404, chemin);
    assert.equal(r.corps, "", chemin);
    assert.equal(r.entetes["set-cookie"], undefined, chemin);
  }
  const r = await publique("/connexion", { methode: "POST", corps: "identifiant=awa&mot_de_passe=x",
                                           entetes: { "Content-Type": "application/x-www-form-urlencoded" } });
  assert.equal(r.statut, 404);
});

test("le test de l'adresse publique revient par Caddy, et le panneau montre les chiffres", async () => {
  await page.goto(banc.url + "/reglages?onglet=whatsapp");
  await page.getByRole("button", { name: "Tester l'adresse publique" }).click();
  await page.locator(".flash", { hasText: "mène bien à ce programme" }).waitFor();

  const panneau = page.locator("#joignabilite-wa");
  await panneau.locator("dd", { hasText: "réussie" }).waitFor();
  assert.equal(await panneau.locator(".refus-24h").textContent(), "1");
  assert.match(await panneau.locator("dd").nth(2).textContent(), /signature invalide/);
  assert.doesNotMatch(await panneau.locator("dd").nth(1).textContent(), /aucune/);
  assert.match(await panneau.locator("dd").nth(3).textContent(), new RegExp(`127\\.0\\.0\\.1:${banc.portWebhook}`));
  await verifierPage(page, "reglages-joignabilite");
  assert.deepEqual(page.erreurs, []);
});
