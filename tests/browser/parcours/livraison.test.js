// What happens to a reply once sent, in a real browser: the ticks of an open
// conversation follow Meta's statuses without a reload, a failure shows its
// reason and its retry, and a customer silent for more than 24 hours can
// only be reached with an approved template.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";
import { RACINE, attendre, configurerWhatsApp, demarrer, installer, notifierMeta, nouvellePage, verifierPage } from "../banc.js";

const TEL = "2250102030405";
const PHONE_ID = "1098765432";
const SECRET = "secret-app-meta";
const CAPTURES = path.join(RACINE, "build", "screenshots");
let banc;
let page;

const webhook = (valeur) => notifierMeta(banc, valeur, { phoneId: PHONE_ID, secret: SECRET });

const statut = (id, status, errors) =>
  webhook({ statuses: [{ id, status, timestamp: "2", recipient_id: TEL, ...(errors ? { errors } : {}) }] });

// The bubble of the message with this text.
const bulle = (texte) => page.locator("#fil li.message", { has: page.locator(".texte", { hasText: texte }) });

async function captures(nom) {
  for (const [largeur, hauteur, suffixe] of [[1280, 860, "bureau"], [390, 844, "telephone"]]) {
    await page.setViewportSize({ width: largeur, height: hauteur });
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(CAPTURES, `${nom}-${suffixe}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 860 });
}

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc);
  await installer(banc, page);
  await configurerWhatsApp(banc, page, { phoneId: PHONE_ID, secret: SECRET });
  await page.locator("#waba_id").fill("5550001");
  await page.getByRole("button", { name: "Relire le statut seulement" }).click();
  await page.locator(".flash").first().waitFor();
  await page.getByRole("button", { name: "Actualiser les modèles" }).click();
  await page.locator(".flash", { hasText: "1 modèle lu, dont 1 approuvé." }).waitFor();
  await webhook({ contacts: [{ profile: { name: "Yao" }, wa_id: TEL }],
                  messages: [{ from: TEL, id: "wamid.client1", timestamp: "1", type: "text", text: { body: "Bonjour, c'est Yao" } }] });
  // No model key: the waiting message goes out and the team has the conversation.
  await attendre(() => banc.graph.envois().length === 1, "the waiting message was sent");
});

after(async () => {
  if (banc) await banc.arreter();
});

test("les coches suivent les statuts de Meta sans recharger la page", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  // "24 h 00" when the page opens within the second the customer wrote.
  await page.locator("#fenetre-conv", { hasText: /^Réponse libre possible encore 2[34] h \d\d$/ }).waitFor();
  await page.locator("#texte-reponse").fill("Votre téléphone est prêt.");
  await page.getByRole("button", { name: "Envoyer", exact: true }).click();
  await page.waitForLoadState();
  const marque = bulle("Votre téléphone est prêt.").locator(".envoi");
  await marque.and(page.locator(".envoi-envoye")).waitFor();
  assert.equal(await marque.textContent(), "✓");

  // The page is not loaded again from here on: a marker on the window would go.
  await page.evaluate(() => { window.memePage = true; });
  const id = "wamid.faux2";  // the fake numbers its sends; the waiting message was the first
  assert.equal(JSON.parse(banc.graph.envois()[1].corps).text.body, "Votre téléphone est prêt.");
  await statut(id, "delivered");
  await marque.and(page.locator(".envoi-distribue")).waitFor({ timeout: 10000 });
  assert.equal(await marque.textContent(), "✓✓");
  await statut(id, "read");
  await marque.and(page.locator(".envoi-lu")).waitFor({ timeout: 10000 });
  assert.equal(await marque.getAttribute("title"), "Lu");
  assert.ok(await page.evaluate(() => window.memePage), "no reload");
  assert.equal(banc.graph.requetes.filter((q) => q.corps.includes('"status":"read"')).length, 1,
               "the opened conversation's unread message was marked read");
  await captures("livraison-coches");
});

test("un échec montre sa raison, dans la liste aussi, et Réessayer l'envoie de nouveau", async () => {
  await page.evaluate(() => { window.memePage = true; });
  await statut("wamid.faux2", "read");  // a late status changes nothing
  await page.locator("#texte-reponse").fill("Passez à la boutique demain.");
  await page.getByRole("button", { name: "Envoyer", exact: true }).click();
  await page.waitForLoadState();
  await page.evaluate(() => { window.memePage = true; });
  // Meta reports on a message once it has given its id: the send is stored accepted first.
  await bulle("Passez à la boutique demain.").locator(".envoi-envoye").waitFor();
  await statut("wamid.faux3", "failed", [{ code: 131026, title: "Message undeliverable" }]);
  const echec = bulle("Passez à la boutique demain.");
  await echec.locator(".echec-envoi", { hasText: "Non distribué : message non distribuable : le client n'a peut-être pas WhatsApp" }).waitFor({ timeout: 10000 });
  await page.locator("#liste li .etiquette.echec", { hasText: "Échec d'envoi" }).waitFor({ timeout: 10000 });
  assert.ok(await page.evaluate(() => window.memePage), "shown without reload");
  assert.equal(await page.locator("#fil li.message.systeme").count(), 0, "shown once, on its bubble, no note besides");
  await captures("livraison-echec");

  await echec.getByRole("button", { name: "Réessayer" }).click();
  await page.waitForLoadState();
  await bulle("Passez à la boutique demain.").locator(".envoi-envoye").waitFor();
  assert.equal(banc.graph.envois().length, 4);
  assert.equal(JSON.parse(banc.graph.envois().at(-1).corps).text.body, "Passez à la boutique demain.");
  await page.locator("#liste li .etiquette.echec").waitFor({ state: "detached" });
});

test("plus de 24 h après le client, la réponse passe par un modèle approuvé", async () => {
  // The customer's message, dated back two days in the database (when it
  // arrived, and when WhatsApp says it was written).
  execFileSync("sqlite3", [path.join(banc.donnees, "whatsapp.db"),
    "UPDATE messages SET cree = datetime('now', 'localtime', '-2 days'), " +
    "ecrit = datetime('now', 'localtime', '-2 days') WHERE auteur = 'client';"]);
  await page.goto(`${banc.url}/c/${TEL}`);
  await page.locator("#fenetre-conv", { hasText: "Fenêtre de 24 h fermée" }).waitFor();
  assert.equal(await page.locator("#form-repondre").isVisible(), false, "no free-form reply box");
  const fermee = page.locator("#fenetre-fermee");
  assert.ok(await fermee.isVisible());
  assert.equal(await fermee.locator(".modele-titre strong").textContent(), "Relance reparation");
  const champ = fermee.getByLabel("Valeur de {{1}} dans le texte");
  assert.equal(await champ.inputValue(), "Yao");
  // The body shows with the values in place, as the customer will read it.
  const corpsModele = fermee.locator(".modele-texte");
  assert.equal(await corpsModele.textContent(), "Bonjour Yao, votre appareil est prêt.");
  await champ.fill("");
  assert.equal(await corpsModele.textContent(), "Bonjour {{1}}, votre appareil est prêt.");
  await champ.fill("Yao");
  const defauts = await verifierPage(page, "livraison-fenetre-fermee");
  assert.deepEqual(defauts, []);
  await fermee.getByRole("button", { name: "Envoyer ce modèle" }).click();
  await page.waitForLoadState();
  await bulle("Bonjour Yao, votre appareil est prêt.").locator(".envoi-envoye").waitFor();
  const corps = JSON.parse(banc.graph.envois().at(-1).corps);
  assert.equal(corps.type, "template");
  assert.deepEqual(corps.template.components[0].parameters, [{ type: "text", text: "Yao" }]);
});
