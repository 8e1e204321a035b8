// The installer under Wine, as a shop uses it: an older version installed
// silently (/S) for the current user, the program started from its Start
// menu entry with its icon in the notification area, a conversation, then
// this version installed over it (the running copy stopped with --arreter,
// replaced, started again), and a silent uninstallation that keeps the data.
//   VELK_INSTALLATEUR, VELK_VERSION         this version's installer, signed
//   VELK_INSTALLATEUR_PRECEDENT             an older version's
//   VELK_CERTIFICAT                         the signing certificate (PEM)
//   VELK_LIRE_ZONE                          tests/windows/lire_zone.cpp's build
//   WINEPREFIX                              a ready Wine profile
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fauxGraph, fauxModele } from "../browser/faux.js";
import { attendrePort, portLibre } from "../browser/reseau.js";
import { Session, avantDelai } from "./session.js";

const PREFIXE = process.env.WINEPREFIX;
const PRODUIT = "VELK WhatsApp";
const CLE_DESINSTALLATION = `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${PRODUIT}`;
const CLE_DEMARRAGE = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

let modele, graph, port, env, session, programme;
let journal = "";
let utilisateur, installe, donnees, raccourci;

// A Windows path of the profile's C: drive, seen from Linux.
const linux = (windows) => path.join(PREFIXE, "drive_c", ...windows.replace(/^C:\\/i, "").split("\\"));

function wine(args, options = {}) {
  const r = spawnSync("wine", args, { env, encoding: "utf8", timeout: 120000, ...options });
  journal += `$ wine ${args.join(" ")} -> ${r.status}\n${r.stdout ?? ""}${r.stderr ?? ""}`;
  return r;
}

// An installer run: its output not read, since the copy it starts again
// would hold the pipes open for as long as it runs.
const installer = (exe, ...args) => wine([exe, ...args], { stdio: "ignore" });

// A registry key's values through Wine's reg: {} when the key is absent.
function registre(cle) {
  const r = wine(["reg", "query", cle]);
  if (r.status !== 0) return {};
  const valeurs = {};
  for (const ligne of r.stdout.split(/\r?\n/)) {
    const m = ligne.match(/^\s+(.+?)\s+(REG_\w+)\s+(.*)$/);
    if (m) valeurs[m[1]] = m[2] === "REG_DWORD" ? Number(m[3]) : m[3];
  }
  return valeurs;
}

// The target of a shell link (.lnk): its LinkInfo's local base path.
function cibleRaccourci(fichier) {
  const b = fs.readFileSync(fichier);
  assert.equal(b.readUInt32LE(0), 0x4c, "a shell link");
  const drapeaux = b.readUInt32LE(0x14);
  let i = 0x4c;
  if (drapeaux & 1) i += 2 + b.readUInt16LE(i);  // its item id list
  assert.ok(drapeaux & 2, "the link carries its target's path");
  const debut = i + b.readUInt32LE(i + 16);
  return b.toString("latin1", debut, b.indexOf(0, debut));
}

async function attendre(condition, ms, quoi) {
  const fin = Date.now() + ms;
  while (!condition()) {
    assert.ok(Date.now() < fin, quoi);
    await new Promise((ok) => setTimeout(ok, 250));
  }
}

function zone() {
  return JSON.parse(wine([process.env.VELK_LIRE_ZONE]).stdout.trim());
}

function verifierSignature(fichier) {
  const r = spawnSync("osslsigncode", ["verify", "-CAfile", process.env.VELK_CERTIFICAT, "-in", fichier],
                      { encoding: "utf8" });
  assert.equal(r.status, 0, `${fichier} :\n${r.stdout}${r.stderr}`);
  assert.match(r.stdout, /Signature verification: ok/);
}

before(async () => {
  for (const v of ["VELK_INSTALLATEUR", "VELK_INSTALLATEUR_PRECEDENT", "VELK_LIRE_ZONE"])
    assert.ok(fs.existsSync(process.env[v] || ""), `${v} names a file`);
  assert.ok(PREFIXE && fs.existsSync(path.join(PREFIXE, "drive_c")), "WINEPREFIX is a ready Wine profile");
  modele = await fauxModele();
  graph = await fauxGraph();
  port = await portLibre();
  // Everything started under Wine inherits it, the copy the installer
  // starts again included.
  env = { ...process.env, ANTHROPIC_BASE_URL: modele.url, VELK_WA_GRAPH_URL: graph.url + "/v23.0",
          VELK_WA_PORT: String(port), WINEDEBUG: "-all" };
  for (const v of ["VELK_WA_DATA", "ANTHROPIC_API_KEY", "VELK_WA_HOST"]) delete env[v];
  utilisateur = fs.readdirSync(path.join(PREFIXE, "drive_c", "users")).filter((u) => u !== "Public")[0];
  const profil = path.join(PREFIXE, "drive_c", "users", utilisateur);
  installe = path.join(profil, "AppData", "Local", "Programs", PRODUIT);
  donnees = path.join(profil, "AppData", "Roaming", PRODUIT);
  raccourci = path.join(profil, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                        `${PRODUIT}.lnk`);
  // A shop's first installation: no data left by an earlier journey.
  fs.rmSync(donnees, { recursive: true, force: true });
  session = new Session(`http://127.0.0.1:${port}`);
});

after(() => {
  if (programme && programme.exitCode === null) programme.kill("SIGKILL");
  if (fs.existsSync(path.join(installe, "velk-whatsapp.exe")))
    wine([path.join(installe, "velk-whatsapp.exe"), "--arreter"]);
  modele?.fermer();
  graph?.fermer();
  if (process.env.VELK_JOURNAL) fs.writeFileSync(process.env.VELK_JOURNAL, journal);
});

test("installation silencieuse pour l'utilisateur : fichiers, menu Démarrer, clés", () => {
  assert.equal(installer(process.env.VELK_INSTALLATEUR_PRECEDENT, "/S").status, 0);
  for (const f of ["velk-whatsapp.exe", "desinstaller.exe", "licences.txt"])
    assert.ok(fs.existsSync(path.join(installe, f)), `${f} installed`);
  assert.match(fs.readFileSync(path.join(installe, "licences.txt"), "utf8"), /======== libsqlite3-dev /);
  assert.ok(fs.existsSync(raccourci), "the Start menu entry");
  assert.ok(!fs.existsSync(path.join(PREFIXE, "drive_c", "users", utilisateur, "Desktop", `${PRODUIT}.lnk`)),
            "no desktop shortcut unless chosen");

  const cle = registre(CLE_DESINSTALLATION);
  assert.equal(cle.DisplayName, PRODUIT);
  assert.equal(cle.DisplayVersion, "0.9.0");
  assert.equal(cle.Publisher, "VELK");
  assert.ok(cle.EstimatedSize > 5000, `size in KiB: ${cle.EstimatedSize}`);
  assert.equal(linux(cle.UninstallString.replace(/^"|"$/g, "")), path.join(installe, "desinstaller.exe"));
  assert.match(cle.QuietUninstallString, /desinstaller\.exe" \/S$/);
  const demarrage = registre(CLE_DEMARRAGE)[PRODUIT];
  assert.ok(demarrage, "started with Windows, checked by default");
  assert.equal(linux(demarrage.match(/^"([^"]+)"/)[1]), path.join(installe, "velk-whatsapp.exe"));
  assert.match(demarrage, /" --sans-navigateur$/);
});

test("le programme démarre depuis le menu Démarrer, avec son icône près de l'horloge", async () => {
  const cible = cibleRaccourci(raccourci);
  assert.equal(linux(cible), path.join(installe, "velk-whatsapp.exe"));
  programme = spawn("wine", [cible, "--sans-navigateur"], { env, stdio: ["ignore", "pipe", "pipe"] });
  programme.stdout.on("data", (d) => (journal += d));
  programme.stderr.on("data", (d) => (journal += d));
  programme.fin = new Promise((ok) => programme.once("exit", (code) => ok(code)));
  await attendrePort(port, { programme, delaiMs: 90000, intervalleMs: 250 });

  let p = await session.page("/");
  p = await session.formulaire("/installation", {
    entreprise: "Atelier Koffi Électronique", ville: "Abidjan", nom: "Awa Koffi", identifiant: "awa",
    mot_de_passe: "motdepasse-solide", confirmation: "motdepasse-solide" });
  assert.ok(p.texte.includes("Installation terminée."), p.texte.slice(0, 400));
  p = await session.formulaire("/reglages/cle", { cle_api: "sk-ant-api03-cle-de-test-0123456789" });
  const r = await session.json("/api/simulateur/message",
                               { telephone: "+225 07 11 22 33 44", texte: "Avant la mise à niveau" });
  assert.equal(r.statut, 200, JSON.stringify(r.corps));

  await attendre(() => zone().icone, 20000, "the icon is registered in the notification area");
  assert.deepEqual(zone(), { fenetre: true, icone: true });
  assert.match(fs.readFileSync(path.join(donnees, "journal.txt"), "utf8"), /console sur http:\/\/127\.0\.0\.1:/,
               "the log is in the data folder");
});

test("mise à niveau : arrêt propre par --arreter, remplacement, redémarrage, conversation gardée", async () => {
  assert.equal(installer(process.env.VELK_INSTALLATEUR, "/S").status, 0);
  // The copy started from the menu was asked to stop, and stopped cleanly.
  assert.equal(await avantDelai(programme.fin, 30000, "délai"), 0);
  assert.match(fs.readFileSync(path.join(donnees, "journal.txt"), "utf8"), /Arrêt demandé/);
  assert.equal(registre(CLE_DESINSTALLATION).DisplayVersion, process.env.VELK_VERSION);

  // The new one was started again by the installer, on the same data.
  await attendrePort(port, { delaiMs: 90000, intervalleMs: 250 });
  const p = await session.page("/");
  assert.equal(p.statut, 200);
  assert.doesNotMatch(p.adresse, /\/(installation|connexion)/, "the same shop, the same session");
  await attendre(() => zone().icone, 20000, "the restarted copy shows its icon");
  for (const f of ["velk-whatsapp.exe", "desinstaller.exe"]) verifierSignature(path.join(installe, f));
  verifierSignature(process.env.VELK_INSTALLATEUR);

  const arret = wine([path.join(installe, "velk-whatsapp.exe"), "--arreter"]);
  assert.equal(arret.status, 0, arret.stdout + arret.stderr);
  assert.match(arret.stdout, /VELK WhatsApp est arrêté\./);
  assert.equal(wine([path.join(installe, "velk-whatsapp.exe"), "--arreter"]).status, 3, "none left to stop");
});

test("désinstallation silencieuse : programme, raccourci et clés partis, données gardées", async () => {
  const desinstalleur = path.join(installe, "desinstaller.exe");
  assert.equal(installer(desinstalleur, "/S").status, 0);
  // The uninstaller runs from a copy of itself in %TEMP%, and returns at once.
  await attendre(() => !fs.existsSync(installe), 60000, `${installe} removed`);
  assert.ok(!fs.existsSync(raccourci), "the Start menu entry removed");
  assert.deepEqual(registre(CLE_DESINSTALLATION), {});
  assert.equal(registre(CLE_DEMARRAGE)[PRODUIT], undefined);

  const base = path.join(donnees, "whatsapp.db");
  const sql = (requete) => execFileSync("sqlite3", ["-readonly", base, requete], { encoding: "utf8" }).trim();
  assert.equal(sql("PRAGMA integrity_check"), "ok");
  assert.equal(sql("SELECT texte FROM messages WHERE auteur = 'client'"), "Avant la mise à niveau");
  assert.ok(fs.readdirSync(path.join(donnees, "sauvegardes")).length > 0, "the backups are kept");
});
