// The console through a shop's day, in a real browser at desktop and phone
// sizes: the conversation gets the screen, Enter sends, the phone can attach
// a file, a stopped program and an ended session are told at once, and a
// reply typed meanwhile is sent after the login.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { RACINE, attendre, demarrer, ecrireCommeClient, enregistrerNotifications, installer, nouvellePage } from "../banc.js";

const CAPTURES = path.join(RACINE, "build", "screenshots");
const TEL = "2250707070707";
const TAILLES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
let banc;
let etat;  // the logged-in session, for new pages

before(async () => {
  banc = await demarrer();
  const page = await nouvellePage(banc);
  await installer(banc, page);
  for (let i = 1; i <= 30; i++) assert.equal(await ecrireCommeClient(page, TEL, `Message du client numéro ${i}`), 200);
  etat = await page.context().storageState();
  await page.context().close();
});

after(async () => {
  await banc?.arreter();
});

const ouvrir = async (taille) => {
  const page = await nouvellePage(banc, { viewport: taille, storageState: etat });
  await page.goto(`${banc.url}/c/${TEL}`);
  await page.waitForLoadState("load");
  await page.locator("#fil li.message").last().waitFor();
  return page;
};

// The bubbles wholly in view, inside the thread and the window, above the reply box.
const bullesVisibles = (page) =>
  page.evaluate(() => {
    const fil = document.getElementById("fil").getBoundingClientRect();
    const boite = document.getElementById("form-repondre").getBoundingClientRect();
    const bas = Math.min(fil.bottom, boite.top, window.innerHeight);
    const haut = Math.max(fil.top, 0);
    return [...document.querySelectorAll("#fil li.message")].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.top >= haut - 1 && r.bottom <= bas + 1;
    }).length;
  });

test("la conversation occupe l'écran : au moins 12 bulles au bureau, le nom reste visible en écrivant", async () => {
  for (const taille of TAILLES) {
    const page = await ouvrir(taille);
    const n = await bullesVisibles(page);
    console.log(`# bulles visibles à ${taille.width}x${taille.height} : ${n}`);
    await page.screenshot({ path: path.join(CAPTURES, `journee-mesure-${taille.width}.png`) });
    if (taille.width === 1280) assert.ok(n >= 12, `${n} bubbles in view at 1280x800`);
    await page.locator("#texte-reponse").click();
    await page.keyboard.type("Bonjour");
    const nom = await page.locator(".entete-conv h1").boundingBox();
    assert.ok(nom && nom.y >= 0 && nom.y + nom.height <= taille.height && nom.width > 80, "the customer's name stays on screen");
    if (taille.width === 390) {
      // Compact: the header leaves the phone's screen to the thread.
      const entete = await page.locator(".entete-conv").boundingBox();
      console.log(`# en-tête à 390x844 : ${Math.round(entete.height)} px`);
      assert.ok(entete.height <= 120, `${entete.height} px of header`);
    }
    await page.screenshot({ path: path.join(CAPTURES, `journee-conversation-${taille.width}.png`) });
    await page.context().close();
  }
});

test("le programme arrêté : le bandeau le dit, puis dit son retour", async () => {
  for (const taille of TAILLES) {
    const page = await ouvrir(taille);
    await page.waitForFunction(() => document.body.dataset.direct === "flux");
    await banc.arreterProgramme();
    const bandeau = page.locator("#bandeau-liaison");
    await bandeau.getByText("Connexion perdue, nouvel essai…").waitFor({ timeout: 10000 });
    await page.screenshot({ path: path.join(CAPTURES, `journee-connexion-perdue-${taille.width}.png`) });
    await banc.relancerProgramme();
    await bandeau.getByText("Connexion rétablie.").waitFor({ timeout: 15000 });
    assert.deepEqual(page.erreurs.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
    await page.context().close();
  }
});

test("la session terminée : la connexion sur place, la réponse tapée part après", async () => {
  for (const taille of TAILLES) {
    const page = await ouvrir(taille);
    await page.waitForFunction(() => document.body.dataset.direct === "flux");
    // The same session logged out from another tab ends this one's stream.
    const ailleurs = await nouvellePage(banc, { storageState: await page.context().storageState() });
    await ailleurs.goto(banc.url + "/");
    await ailleurs.getByRole("button", { name: /Déconnexion/ }).click();
    // A reply sent then waits for the login instead of a script error.
    const texte = `Réponse tapée pendant la coupure ${taille.width}`;
    await page.locator("#texte-reponse").fill(texte);
    await page.locator("#texte-reponse").press("Enter");
    const fenetre = page.locator("#session-finie");
    await fenetre.waitFor({ state: "visible", timeout: 15000 });
    const bulle = page.locator("#fil li.message.technicien", { hasText: texte });
    await bulle.getByText("En attente de votre reconnexion").waitFor();
    await page.screenshot({ path: path.join(CAPTURES, `journee-session-finie-${taille.width}.png`) });
    await fenetre.getByLabel("Mot de passe").fill("mauvais-mot-de-passe");
    await fenetre.getByRole("button", { name: "Se reconnecter" }).click();
    await fenetre.getByText("Identifiant ou mot de passe incorrect.").waitFor();
    await fenetre.getByLabel("Mot de passe").fill("motdepasse-solide");
    await fenetre.getByRole("button", { name: "Se reconnecter" }).click();
    await fenetre.waitFor({ state: "hidden" });
    await page.locator("#fil li.message.technicien[data-id]", { hasText: texte }).waitFor({ timeout: 10000 });
    await attendre(async () => (await page.locator("#fil li.message", { hasText: texte }).count()) === 1, "sent once");
    // Stored on the server too: a fresh page shows it.
    await page.reload();
    await page.locator("#fil li.message", { hasText: texte }).waitFor();
    etat = await page.context().storageState();
    await ailleurs.context().close();
    await page.context().close();
  }
});

test("Entrée envoie, Maj+Entrée va à la ligne ; sur un téléphone, le bouton Joindre et les réponses rapides entières", async () => {
  const page = await ouvrir(TAILLES[1]);
  const zone = page.locator("#texte-reponse");
  await zone.fill("Ligne 1");
  await zone.press("Shift+Enter");
  await zone.type("Ligne 2");
  assert.equal(await zone.inputValue(), "Ligne 1\nLigne 2");
  await zone.press("Enter");
  await page.locator("#fil li.message.technicien[data-id]", { hasText: "Ligne 2" }).waitFor();
  assert.equal(await zone.inputValue(), "");
  // No keyboard hint on a phone; quick replies keep their whole label.
  assert.equal(await page.locator(".aide-clavier").isVisible(), false);
  const coupes = await page.locator("button.rapide").evaluateAll((bs) => bs.filter((b) => b.scrollWidth > b.clientWidth + 1).length);
  assert.equal(coupes, 0);
  await page.context().close();
});

test("les alertes : « Activer le son » en un clic, rien pour la conversation à l'écran, l'attribution prévient", async () => {
  const contexte = await banc.navigateur.newContext({ viewport: TAILLES[0], storageState: etat, permissions: ["notifications"] });
  await enregistrerNotifications(contexte);
  // Audio kept off until a click, as a browser does for a page it opened by
  // itself (headless chromium lets it play).
  await contexte.addInitScript(() => {
    const Vrai = window.AudioContext;
    window.AudioContext = class extends Vrai {
      coupe = true;
      get state() { return this.coupe ? "suspended" : super.state; }
      resume() {
        this.coupe = false;
        this.dispatchEvent(new Event("statechange"));
        return super.resume();
      }
    };
  });
  const tableau = await contexte.newPage();
  await tableau.goto(banc.url + "/");
  await tableau.waitForFunction(() => document.body.dataset.direct === "flux");
  // The browser keeps audio off until a click: one click turns it on.
  const son = tableau.getByRole("button", { name: "Activer le son" });
  await son.waitFor();
  await tableau.screenshot({ path: path.join(CAPTURES, "journee-activer-son.png") });
  await son.click();
  await son.waitFor({ state: "hidden" });

  const conversation = await contexte.newPage();
  await conversation.goto(`${banc.url}/c/${TEL}`);
  await conversation.waitForFunction(() => document.body.dataset.direct === "flux");
  const notifications = async () => [...(await tableau.evaluate(() => window.notifications)),
                                     ...(await conversation.evaluate(() => window.notifications))];
  // The customer writes to the conversation in view: nobody is called for it.
  assert.equal(await ecrireCommeClient(tableau, TEL, "Vous êtes toujours là ?"), 200);
  await conversation.locator("#fil").getByText("Vous êtes toujours là ?").waitFor();
  await new Promise((ok) => setTimeout(ok, 800));
  assert.deepEqual(await notifications(), []);

  // Out of view, the notification names the customer and gives the first words.
  await conversation.goto(banc.url + "/reponses");
  assert.equal(await ecrireCommeClient(tableau, TEL, "Mon téléphone est prêt ?"), 200);
  await attendre(async () => (await notifications()).length === 1, "one notification");
  assert.deepEqual(await notifications(), [{ titre: "+2250707070707 attend l'équipe", corps: "Mon téléphone est prêt ?" }]);

  // Assigned to this member: their tabs are told, once.
  const statut = await tableau.evaluate(async (tel) => {
    const donnees = new FormData();
    donnees.set("utilisateur_id", document.body.dataset.utilisateur);
    const r = await fetch(`/c/${tel}/attribuer`, { method: "POST", body: donnees, credentials: "same-origin",
      headers: { Accept: "application/json", "X-Jeton": document.querySelector('meta[name="jeton"]').content } });
    return r.status;
  }, TEL);
  assert.equal(statut, 200);
  await attendre(async () => (await notifications()).length === 2, "the assignee notified");
  // The two tabs' records side by side: order the titles.
  assert.deepEqual((await notifications()).map((n) => n.titre).sort(),
                   ["+2250707070707 attend l'équipe", "Conversation attribuée : +2250707070707"]);
  await new Promise((ok) => setTimeout(ok, 500));
  assert.equal((await notifications()).length, 2, "once across the tabs");
  await contexte.close();
});

test("les compteurs comptent les clients qui attendent, en tête de liste, avec leurs derniers mots", async () => {
  const TEL2 = "2250505050505";
  for (const taille of TAILLES) {
    const page = await ouvrir(taille);
    if (taille === TAILLES[0]) {
      assert.equal(await ecrireCommeClient(page, TEL2, "Bonjour, mon écran est noir"), 200);
      // The team answers the first customer: that one no longer waits.
      await page.locator("#texte-reponse").fill("Oui, il est prêt depuis ce matin.");
      await page.locator("#texte-reponse").press("Enter");
      await page.locator("#fil li.message.technicien[data-id]", { hasText: "il est prêt" }).waitFor();
    }
    await page.goto(banc.url + "/conversations");
    const lignes = page.locator("#liste li");
    await attendre(async () => (await lignes.first().locator(".dernier").textContent()) === "Bonjour, mon écran est noir",
                   "the waiting customer first, with their words");
    assert.match(await lignes.nth(1).locator(".dernier").textContent(), /^Awa Koffi : Oui, il est prêt/);
    assert.equal(await page.locator("#nb-attente").textContent(), "1");
    assert.equal(await page.locator("#lib-attente").textContent(), "en attente");
    assert.match(await page.title(), /^\(1\) /);
    assert.equal(await lignes.nth(1).locator(".attente").count(), 0, "no 'attend depuis' once answered");
    await page.screenshot({ path: path.join(CAPTURES, `journee-liste-${taille.width}.png`) });
    await page.context().close();
  }
});

test("un brouillon reste à sa conversation, la recherche suit la frappe", async () => {
  const TEL2 = "2250505050505";
  const page = await ouvrir(TAILLES[0]);
  await page.locator("#texte-reponse").fill("Brouillon pour le premier client");
  // Another conversation opened, then back: each keeps its own draft.
  await page.goto(`${banc.url}/c/${TEL2}`);
  assert.equal(await page.locator("#texte-reponse").inputValue(), "");
  await page.locator("#texte-reponse").fill("Brouillon pour le second");
  await page.goto(`${banc.url}/c/${TEL}`);
  assert.equal(await page.locator("#texte-reponse").inputValue(), "Brouillon pour le premier client");
  await page.goto(`${banc.url}/c/${TEL2}`);
  assert.equal(await page.locator("#texte-reponse").inputValue(), "Brouillon pour le second");
  // Sent, the draft is gone.
  await page.locator("#texte-reponse").press("Enter");
  await page.locator("#fil li.message.technicien[data-id]", { hasText: "Brouillon pour le second" }).waitFor();
  await page.reload();
  assert.equal(await page.locator("#texte-reponse").inputValue(), "");

  // The list narrows as one types, without Enter, and the address keeps the
  // search; a word typed in one go asks the program once, not per key.
  const recherches = [];
  page.on("request", (r) => {
    if (new URL(r.url()).searchParams.has("q")) recherches.push(r.url());
  });
  await page.locator("#recherche-q").pressSequentially("mon écran");
  await attendre(async () => (await page.locator("#liste li").count()) === 1, "one conversation found");
  assert.equal(await page.locator("#liste li .nom").textContent(), "+" + TEL2);
  assert.match(page.url(), /q=mon(\+|%20)%C3%A9cran/);
  assert.ok(recherches.length <= 2, `${recherches.length} requests for one typed search`);
  // Words in any order, not side by side; all of them.
  await page.locator("#recherche-q").fill("noir introuvable");
  await attendre(async () => (await page.locator("#liste li.vide").count()) === 1, "nothing with an absent word");
  await page.locator("#recherche-q").fill("noir ecran");
  await attendre(async () => (await page.locator("#liste li .nom").count()) === 1, "found in any order");
  assert.equal(await page.locator("#liste li .nom").textContent(), "+" + TEL2);
  await page.context().close();
});

test("une réponse rapide à variable inconnue ne part pas : la variable est à remplir", async () => {
  const page = await ouvrir(TAILLES[0]);
  await page.goto(banc.url + "/reponses");
  assert.match(await page.locator(".nouvelle-reponse").textContent(), /\{prenom\}.*\{entreprise\}/s, "variables listed");
  await page.locator("#nouveau-titre").fill("Relance");
  await page.locator("#nouveau-texte").fill("Bonjour {prenom}, avez-vous pu passer ?");
  await page.getByRole("button", { name: "Ajouter" }).click();
  await page.waitForLoadState("load");

  for (const taille of TAILLES) {
    await page.setViewportSize(taille);
    await page.goto(`${banc.url}/c/${TEL}`);
    await page.locator("button.rapide", { hasText: "Relance" }).click();
    const zone = page.locator("#texte-reponse");
    assert.equal(await zone.inputValue(), "Bonjour {prenom}, avez-vous pu passer ?");
    const avant = await page.locator("#fil li.message").count();
    await zone.press("Enter");
    const erreur = page.locator("#erreur-reponse");
    await erreur.waitFor();
    assert.equal(await erreur.textContent(), "Remplacez {prenom} avant d'envoyer : le prénom du client n'est pas connu.");
    assert.equal(await page.locator("#fil li.message").count(), avant, "nothing sent");
    // The placeholder is selected: typing replaces it.
    await page.keyboard.type("Monsieur");
    assert.equal(await zone.inputValue(), "Bonjour Monsieur, avez-vous pu passer ?");
    await page.screenshot({ path: path.join(CAPTURES, `journee-variable-${taille.width}.png`) });
    await zone.fill("");
  }
  await page.context().close();
});

test("une mise à jour en direct ne relit que la ligne changée", async () => {
  const TEL2 = "2250505050505";
  const page = await ouvrir(TAILLES[0]);
  await page.goto(banc.url + "/conversations");
  await page.waitForFunction(() => document.body.dataset.direct === "flux");
  const lus = [];
  page.on("request", (r) => { if (r.url().includes("/api/conversations")) lus.push(new URL(r.url()).pathname); });
  assert.equal(await ecrireCommeClient(page, TEL2, "Toujours rien ?"), 200);
  await page.locator(`#liste li[data-tel="${TEL2}"] .dernier`, { hasText: "Toujours rien ?" }).waitFor();
  assert.ok(lus.length > 0 && lus.every((p) => p === `/api/conversations/ligne/${TEL2}`), lus.join(", "));
  await page.context().close();
});

test("la sauvegarde : faite dès l'installation, « Sauvegarder maintenant » donne le fichier nommé", async () => {
  const page = await ouvrir(TAILLES[0]);
  await page.goto(banc.url + "/reglages?onglet=entreprise");
  // Taken right after the installation, not only the empty base of start-up.
  await page.getByText("Dernière sauvegarde :").waitFor();
  const dossier = path.join(banc.donnees, "sauvegardes");
  const derniere = fs.readdirSync(dossier).filter((n) => n.endsWith(".db")).sort().pop();
  assert.equal(execFileSync("sqlite3", [path.join(dossier, derniere), "SELECT identifiant FROM utilisateurs"]).toString().trim(), "awa");
  const [telechargement] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("button", { name: "Sauvegarder maintenant" }).click(),
  ]);
  assert.match(telechargement.suggestedFilename(), /^velk-conversations-\d{4}-\d\d-\d\d-\d{4}\.db$/);
  await page.locator(".etat-sauvegarde", { hasText: "Sauvegarde faite le" }).waitFor();
  await page.screenshot({ path: path.join(CAPTURES, "journee-sauvegarde.png") });
  await page.context().close();
});

test("l'export tableur : les mois cochés, un fichier .xlsx à chaque taille", async () => {
  for (const taille of TAILLES) {
    const page = await ouvrir(taille);
    await page.goto(banc.url + "/");
    await page.getByText("Exporter en tableur (Excel)").click();
    const mois = page.locator(".export-tableur input[name=mois]");
    assert.equal(await mois.count(), 12);
    assert.equal(await page.locator(".export-tableur input[name=mois]:checked").count(), 3, "the last three months");
    // One month more: the oldest offered.
    await mois.last().check();
    const bouton = page.getByRole("button", { name: "Télécharger le fichier .xlsx" });
    const boite = await bouton.boundingBox();
    assert.ok(boite && boite.x >= 0 && boite.x + boite.width <= taille.width, "the button fits the screen");
    await page.screenshot({ path: path.join(CAPTURES, `journee-export-tableur-${taille.width}.png`) });
    const [telechargement] = await Promise.all([page.waitForEvent("download"), bouton.click()]);
    assert.match(telechargement.suggestedFilename(), /^velk-whatsapp-\d{8}\.xlsx$/);
    assert.match(new URL(telechargement.url()).search, /^\?mois=\d{4}-\d\d(&mois=\d{4}-\d\d){3}$/);
    const octets = fs.readFileSync(await telechargement.path());
    assert.equal(octets.subarray(0, 2).toString(), "PK", "a zip, as workbooks are");
    assert.deepEqual(page.erreurs, []);
    await page.context().close();
  }
});

test("l'employé commence sur sa boutique ; les heures se lisent « 15:52 » aujourd'hui, « hier 15:52 » la veille", async () => {
  const TEL2 = "2250505050505";
  const admin = await ouvrir(TAILLES[0]);
  await admin.goto(banc.url + "/reglages?onglet=boutiques");
  await admin.getByLabel("Nouvelle boutique").fill("Cocody");
  await admin.getByRole("button", { name: "Ajouter" }).click();
  await admin.locator(".flash").first().waitFor();
  await admin.goto(banc.url + "/reglages?onglet=equipe");
  await admin.locator("#nouvel-identifiant").fill("koffi");
  await admin.locator("#nouveau-nom").fill("Koffi");
  await admin.locator("#nouveau-mdp").fill("motdepasse-koffi");
  await admin.locator("#nouvelle-boutique").selectOption({ label: "Cocody" });
  await admin.getByRole("button", { name: "Créer le compte" }).click();
  await admin.locator(".flash").first().waitFor();
  await admin.context().close();
  // One of the second customer's messages dated back to yesterday.
  execFileSync("sqlite3", [path.join(banc.donnees, "whatsapp.db"),
    "UPDATE messages SET cree = datetime('now', 'localtime', '-1 day') WHERE texte = 'Bonjour, mon écran est noir';"]);

  for (const taille of TAILLES) {
    const page = await nouvellePage(banc, { viewport: taille });
    await page.goto(banc.url + "/connexion");
    await page.getByLabel("Identifiant").fill("koffi");
    await page.getByLabel("Mot de passe").fill("motdepasse-koffi");
    await page.getByRole("button", { name: "Se connecter" }).click();
    await page.waitForLoadState("load");
    await page.goto(banc.url + "/conversations");
    assert.equal(await page.locator("#recherche-boutique option:checked").textContent(), "Cocody", "the employee's shop");
    await page.goto(`${banc.url}/c/${TEL2}?boutique=0`);
    const heure = (texte) => page.locator("#fil li.message", { hasText: texte }).locator("time").textContent();
    assert.match(await heure("Bonjour, mon écran est noir"), /^hier \d\d:\d\d$/);
    assert.match(await heure("Toujours rien ?"), /^\d\d:\d\d$/);
    assert.deepEqual(page.erreurs, []);
    await page.context().close();
  }
});
