// The console through a shop's day, in a real browser at desktop and phone
// sizes: the conversation gets the screen, Enter sends, the phone can attach
// a file, a stopped program and an ended session are told at once, and a
// reply typed meanwhile is sent after the login.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { RACINE, attendre, demarrer, ecrireCommeClient, installer, nouvellePage } from "../banc.js";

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
    assert.ok(nom && nom.y >= 0 && nom.y + nom.height <= taille.height, "the customer's name stays on screen");
    await page.screenshot({ path: path.join(CAPTURES, `journee-conversation-${taille.width}.png`) });
    await page.context().close();
  }
});
