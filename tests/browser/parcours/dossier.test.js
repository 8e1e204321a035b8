// The repair file of an opened conversation, in a real browser: beside the
// chat on a desktop screen, folded below the header on a phone. The
// demonstration source knows Mariam (2250102030405) and her pending quote.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { RACINE, demarrer, ecrireCommeClient, nouvellePage, verifierPage, installer } from "../banc.js";

const TEL = "2250102030405";
const CAPTURES = path.join(RACINE, "build", "screenshots");
let banc;

before(async () => {
  banc = await demarrer();
  const page = await nouvellePage(banc);
  await installer(banc, page);
  const statut = await ecrireCommeClient(page, TEL, "Bonjour, mon ordinateur ?");
  assert.equal(statut, 200);
  banc.etat = await page.context().storageState();
  await page.context().close();
});

after(async () => {
  if (banc) await banc.arreter();
});

async function ouvrir(largeur, hauteur) {
  const page = await nouvellePage(banc, { viewport: { width: largeur, height: hauteur }, storageState: banc.etat });
  await page.goto(`${banc.url}/c/${TEL}`);
  return page;
}

test("le dossier de réparation à côté de la conversation, sur un écran de bureau", async () => {
  const page = await ouvrir(1280, 860);
  const dossier = page.locator("#dossier");
  await dossier.locator(".reparation", { hasText: "VLK-C5Q1" }).waitFor();
  const texte = await dossier.innerText();
  for (const attendu of ["Ordinateur portable HP 250 G8", "Devis en attente de votre accord",
                         "Panne déclarée", "Ne s'allume plus après une coupure de courant", "Déposé le", "07/03/2025",
                         "45 000 FCFA, valable jusqu'au 21/03/2025", "VELK Cocody", "données de démonstration"])
    assert.ok(texte.includes(attendu), attendu);
  assert.equal(await dossier.getAttribute("open"), "");

  // Beside the chat: to its right, its top level with the header's.
  const boite = await dossier.boundingBox();
  const fil = await page.locator("#fil").boundingBox();
  const entete = await page.locator(".entete-conv").boundingBox();
  assert.ok(boite.x >= fil.x + fil.width, "right of the messages");
  assert.ok(Math.abs(boite.y - entete.y) < 2, "level with the header");

  await page.getByRole("button", { name: "Actualiser" }).click();
  await dossier.locator(".reparation", { hasText: "VLK-C5Q1" }).waitFor();
  await page.screenshot({ path: path.join(CAPTURES, "dossier-bureau.png"), fullPage: true });
  assert.deepEqual(await verifierPage(page, "conversation-dossier"), []);
  await page.context().close();
});

test("sur un téléphone, le dossier se replie sous l'en-tête", async () => {
  const page = await ouvrir(390, 844);
  const dossier = page.locator("#dossier");
  await dossier.locator(".reparation", { hasText: "VLK-C5Q1" }).waitFor({ state: "attached" });
  assert.equal(await dossier.getAttribute("open"), null, "folded");
  const boite = await dossier.boundingBox();
  const entete = await page.locator(".entete-conv").boundingBox();
  const fil = await page.locator("#fil").boundingBox();
  assert.ok(boite.y >= entete.y + entete.height, "below the header");
  assert.ok(boite.y + boite.height <= fil.y, "above the messages");
  assert.equal(await page.locator("#dossier-nombre").innerText(), "(1)");

  await dossier.locator("summary").click();
  await dossier.getByText("45 000 FCFA, valable jusqu'au 21/03/2025").waitFor();
  await page.screenshot({ path: path.join(CAPTURES, "dossier-telephone.png"), fullPage: true });
  const debord = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  assert.equal(debord, false, "no horizontal scroll");
  assert.deepEqual(page.erreurs, []);
  await page.context().close();
});
