// Customers' files and the team's in a real browser: with the setting on, a
// customer's photo shows as a thumbnail that opens full size and a voice
// note as a player; a PDF leaves from the reply box with its caption. Both
// widths are captured.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { RACINE, attendre, configurerWhatsApp, demarrer, installer, notifierMeta, nouvellePage, verifierPage } from "../banc.js";

const TEL = "2250102030406";
const PHONE_ID = "1098765432";
const SECRET = "secret-app-meta";
const CAPTURES = path.join(RACINE, "build", "screenshots");
let banc;
let page;

const webhook = (valeur) => notifierMeta(banc, valeur, { phoneId: PHONE_ID, secret: SECRET });

const bulle = (texte) => page.locator("#fil li.message", { has: page.locator(".texte", { hasText: texte }) });

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc);
  await installer(banc, page);
  await configurerWhatsApp(banc, page, { phoneId: PHONE_ID, secret: SECRET });
  await page.getByLabel("Afficher les fichiers des clients dans la console").check();
  await page.locator("#fichiers-wa").getByRole("button", { name: "Enregistrer" }).click();
  await page.locator(".flash", { hasText: "Les fichiers des clients s'affichent dans la console" }).waitFor();

  // A real picture: the browser's own capture of part of the page.
  const photo = await page.screenshot({ clip: { x: 0, y: 0, width: 320, height: 200 } });
  banc.graph.medias.set("media-photo", { octets: photo, mime: "image/png" });
  banc.graph.medias.set("media-vocal", { octets: Buffer.from("OggS\0\x02vocal"), mime: "audio/ogg" });
  await webhook({ contacts: [{ profile: { name: "Yao" }, wa_id: TEL }],
                  messages: [{ from: TEL, id: "wamid.photo", timestamp: "1", type: "image",
                               image: { id: "media-photo", mime_type: "image/png", caption: "Mon écran cassé" } },
                             { from: TEL, id: "wamid.vocal", timestamp: "2", type: "audio",
                               audio: { id: "media-vocal", mime_type: "audio/ogg; codecs=opus", voice: true } }] });
  await attendre(() => banc.graph.requetes.filter((q) => q.chemin.startsWith("/octets/")).length === 2,
                 "both files were fetched");
});

after(async () => {
  if (banc) await banc.arreter();
});

test("la photo s'ouvre en grand, le message vocal a son lecteur, un PDF part de la zone de réponse", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  const vignette = bulle("[Le client a envoyé une photo] Mon écran cassé").locator(".fichier img");
  await vignette.waitFor();
  await attendre(() => vignette.evaluate((img) => img.complete && img.naturalWidth > 0), "the thumbnail loaded");
  await vignette.click();
  const grand = page.locator("dialog#fichier-en-grand[open] img");
  await grand.waitFor();
  assert.equal(await grand.evaluate((img) => img.naturalWidth > 0), true);
  await page.screenshot({ path: path.join(CAPTURES, "fichiers-photo-en-grand.png") });
  await page.keyboard.press("Escape");
  await page.locator("dialog#fichier-en-grand[open]").waitFor({ state: "detached" }).catch(() => {});
  assert.equal(await page.locator("dialog#fichier-en-grand[open]").count(), 0);

  const lecteur = bulle("[Le client a envoyé un message vocal]").locator(".fichier audio[controls]");
  await lecteur.waitFor();
  assert.match(await lecteur.getAttribute("src"), /^\/fichiers\/\d+$/);

  await page.locator("#texte-reponse").fill("Voici votre devis");
  await page.locator("#fichier-reponse").setInputFiles({ name: "devis.pdf", mimeType: "application/pdf",
                                                         buffer: Buffer.from("%PDF-1.4\n% devis\n") });
  const envoi = bulle("[L'équipe a envoyé un document : devis.pdf] Voici votre devis");
  await envoi.locator(".fichier a.document", { hasText: "devis.pdf" }).waitFor();
  await envoi.locator(".envoi-envoye").waitFor();
  await attendre(() => banc.graph.envois().some((q) => JSON.parse(q.corps).type === "document"), "the PDF was sent");
  const message = JSON.parse(banc.graph.envois().find((q) => JSON.parse(q.corps).type === "document").corps);
  assert.deepEqual(message.document, { id: "media.faux1", caption: "Voici votre devis", filename: "devis.pdf" });
  assert.equal(banc.graph.requetes.filter((q) => q.methode === "POST" && q.chemin.endsWith("/media")).length, 1);

  const defauts = await verifierPage(page, "fichiers-conversation");
  assert.deepEqual(defauts, []);
  // The thumbnail fits its bubble on a phone.
  await page.setViewportSize({ width: 390, height: 844 });
  const deborde = await vignette.evaluate((img) => img.getBoundingClientRect().right > img.closest("li").getBoundingClientRect().right + 1);
  assert.equal(deborde, false);
  await page.setViewportSize({ width: 1280, height: 860 });
});
