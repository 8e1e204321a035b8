// A customer's data in a real browser: the administrator downloads what is
// kept about a customer, erases them after typing their number, sets the
// retention with its count shown before saving, and reads the journal of
// sensitive actions. Both widths are checked.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { demarrer, installer, nouvellePage, verifierPage } from "../banc.js";

const TEL = "33612121212";
let banc;
let page;

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc, { acceptDownloads: true });
  await installer(banc, page);
  await page.goto(banc.url + "/simulateur");
  const r = await page.evaluate(async (tel) => {
    const jeton = document.querySelector('meta[name="jeton"]').content;
    const rep = await fetch("/api/simulateur/message", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Jeton": jeton },
      body: JSON.stringify({ telephone: tel, texte: "Effacez mes données, s'il vous plaît" }),
    });
    return rep.status;
  }, TEL);
  assert.equal(r, 200);
});

after(async () => {
  if (banc) await banc.arreter();
});

test("données remises, client effacé après confirmation, conservation et journal", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  // Beside assignment and shop, in the conversation's menu.
  await page.getByText("Plus d'actions").click();
  await page.getByRole("link", { name: "Données du client…" }).click();
  await page.getByRole("heading", { name: `Données de +${TEL}` }).waitFor();
  assert.deepEqual(await verifierPage(page, "donnees-client"), []);
  const [telechargement] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: "Télécharger ses données" }).click(),
  ]);
  assert.match(telechargement.suggestedFilename(), new RegExp(`^velk-donnees-${TEL}-\\d{4}-\\d{2}-\\d{2}\\.zip$`));

  await page.getByLabel("Pour confirmer, tapez son numéro ou son prénom").fill("quelqu'un d'autre");
  await page.getByRole("button", { name: "Effacer définitivement" }).click();
  await page.locator("#erreur-confirmation").waitFor();
  // The refused confirmation is answered 400, which the browser logs as a failed load.
  page.erreurs.length = 0;
  await page.getByLabel("Pour confirmer, tapez son numéro ou son prénom").fill(`+${TEL}`);
  await page.getByRole("button", { name: "Effacer définitivement" }).click();
  await page.locator(".flash", { hasText: "Client effacé" }).waitFor();
  assert.equal(await page.locator(`a[href^="/c/${TEL}"]`).count(), 0);

  await page.goto(banc.url + "/reglages?onglet=entreprise");
  const mois = page.getByLabel("Effacer les conversations sans message depuis … mois");
  assert.equal(await mois.getAttribute("placeholder"), "36");
  await mois.fill("36");
  await page.locator("#conservation-apercu", { hasText: "La prochaine exécution effacera 0 conversation(s)." }).waitFor();
  assert.deepEqual(await verifierPage(page, "reglages-conservation"), []);

  await page.goto(banc.url + "/reglages?onglet=journal");
  const lignes = page.locator("table.journal tbody tr");
  await lignes.first().waitFor();
  for (const action of ["Client effacé", "Données remises à un client", "Compte créé"])
    assert.ok(await lignes.filter({ hasText: action }).count() > 0, action);
  await page.getByLabel("Action").selectOption({ label: "Client effacé" });
  await page.getByRole("button", { name: "Filtrer" }).click();
  await page.locator("a", { hasText: "Tout afficher" }).waitFor();
  assert.equal(await lignes.count(), 1);
  assert.deepEqual(await verifierPage(page, "reglages-journal"), []);
});
