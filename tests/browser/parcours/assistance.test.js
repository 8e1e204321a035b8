// The assistant working for the team, in a real browser: a drafted reply
// that lands in the box and goes only when sent (an outage says so and
// leaves what was typed), and "Prévenir le client" from the repair file of
// a ready repair. The demonstration source knows Koffi (0501234567), whose
// iPhone 11 (VLK-B3M9) is ready.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { attendre, configurerWhatsApp, demarrer, installer, notifierMeta, nouvellePage, verifierPage } from "../banc.js";

const TEL = "2250501234567";
const PHONE_ID = "1098765432";
const SECRET = "secret-app-meta";
let banc;
let page;

const flash = (texte) => page.locator(".flash", { hasText: texte }).waitFor();
const bulle = (texte) => page.locator("#fil li.message", { has: page.locator(".texte", { hasText: texte }) });

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc);
  await installer(banc, page);
  await configurerWhatsApp(banc, page, { phoneId: PHONE_ID, secret: SECRET });
  await page.locator("#waba_id").fill("5550001");
  await page.getByRole("button", { name: "Relire le statut seulement" }).click();
  await page.locator(".flash").first().waitFor();
  await page.getByRole("button", { name: "Actualiser les modèles" }).click();
  await flash("1 modèle lu, dont 1 approuvé.");
  // No model key yet: the customer gets the waiting message and the team the conversation.
  await notifierMeta(banc, { contacts: [{ profile: { name: "Koffi" }, wa_id: TEL }],
                             messages: [{ from: TEL, id: "wamid.k1", timestamp: "1", type: "text",
                                          text: { body: "Bonjour, mon appareil est prêt ?" } }] },
                     { phoneId: PHONE_ID, secret: SECRET });
  await attendre(() => banc.graph.envois().length === 1, "the waiting message was sent");
});

after(async () => {
  if (banc) await banc.arreter();
});

test("« Proposer une réponse » : une panne le dit, puis la proposition arrive dans la boîte sans partir", async () => {
  await page.goto(banc.url + "/reglages?onglet=demarrage");
  await page.locator("#cle_api").fill("sk-ant-api03-cle-de-test-0123456789");
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash("Clé API vérifiée et enregistrée");
  // The team has the conversation: the agent stays silent, the question waits.
  await notifierMeta(banc, { messages: [{ from: TEL, id: "wamid.k2", timestamp: "2", type: "text",
                                          text: { body: "Et mon appareil, il est prêt ?" } }] },
                     { phoneId: PHONE_ID, secret: SECRET });

  await page.goto(`${banc.url}/c/${TEL}`);
  const zone = page.locator("#texte-reponse");
  const bouton = page.getByRole("button", { name: "Proposer une réponse" });
  await zone.fill("Bonjour Koffi,");
  const envoisAvant = banc.graph.envois().length;

  banc.modele.etat.panne = true;
  await bouton.click();
  await page.locator("#erreur-reponse", { hasText: "Proposition impossible" }).waitFor({ timeout: 20000 });
  assert.match(await page.locator("#erreur-reponse").innerText(), /service surchargé/);
  assert.equal(await zone.inputValue(), "Bonjour Koffi,", "what was typed stays");
  assert.equal(await page.locator("#marque-proposition").isVisible(), false);

  banc.modele.etat.panne = false;
  const appels = banc.modele.requetes.length;
  await bouton.click();
  await page.locator("#marque-proposition").waitFor();
  const propose = "Votre réparation est en cours, nous vous tenons informé.";
  assert.equal(await zone.inputValue(), "Bonjour Koffi,\n\n" + propose);
  // One call, the status read first; never a hand-off tool.
  const requetes = banc.modele.requetes.slice(appels);
  assert.equal(requetes.length, 1);
  assert.deepEqual(requetes[0].tools.map((t) => t.name), ["suivi_reparation"]);
  assert.equal(banc.graph.envois().length, envoisAvant, "a draft is never sent by itself");
  assert.equal(await bulle(propose).count(), 0);
  assert.deepEqual(await verifierPage(page, "proposition"), []);

  await page.getByRole("button", { name: "Envoyer", exact: true }).click();
  await bulle(propose).locator(".envoi-envoye").waitFor();
  assert.equal(await page.locator("#marque-proposition").isVisible(), false);
  // The form sends its line breaks as CRLF.
  const envoye = JSON.parse(banc.graph.envois().at(-1).corps).text.body.replace(/\r\n/g, "\n");
  assert.equal(envoye, "Bonjour Koffi,\n\n" + propose);

  // Two asked, one sent after an edit.
  await page.goto(banc.url + "/");
  const chiffres = page.locator("#chiffres-assistance");
  await chiffres.locator(".chiffre", { hasText: "Propositions de réponse demandées" }).locator(".valeur", { hasText: "2" }).waitFor();
  await chiffres.locator(".chiffre", { hasText: "envoyées après modification" }).locator(".valeur", { hasText: "1" }).waitFor();
});

test("« Prévenir le client » envoie le modèle choisi pour une réparation prête", async () => {
  await page.goto(banc.url + "/reglages?onglet=whatsapp");
  const section = page.locator("#modele-pret-wa");
  await section.getByText("Aucun modèle choisi").waitFor();
  await section.getByLabel("{{1}} est rempli par").selectOption("prenom");
  await section.getByRole("button", { name: "Utiliser pour « réparation prête »" }).click();
  await flash("Modèle « relance_reparation » choisi");
  assert.deepEqual(await verifierPage(page, "reglages-modele-pret"), []);

  await page.goto(`${banc.url}/c/${TEL}`);
  const reparation = page.locator("#dossier .reparation", { hasText: "VLK-B3M9" });
  const envoisAvant = banc.graph.envois().length;
  await reparation.getByRole("button", { name: "Prévenir le client" }).click();
  // Within 24 hours of the customer's message: the template's words as a free reply.
  const texte = "Bonjour Koffi, votre appareil est prêt.";
  await bulle(texte).locator(".envoi-envoye").waitFor();
  await reparation.locator(".avis-fait", { hasText: /^Client prévenu le \d\d\/\d\d\/\d{4} à \d\d:\d\d$/ }).waitFor();
  assert.equal(await reparation.getByRole("button", { name: "Prévenir le client" }).count(), 0);
  assert.equal(banc.graph.envois().length, envoisAvant + 1);
  assert.equal(JSON.parse(banc.graph.envois().at(-1).corps).text.body, texte);
  assert.deepEqual(await verifierPage(page, "prevenir-client"), []);
});
