// The console live, in a real browser: a WhatsApp message shows in the open
// conversation and in another page's badge without a reload, a hand-off
// notifies and changes the title, the reply box is in view at both widths,
// replies go out in place (sent, or failed with a retry), quick replies go in
// at the cursor, and the pages in dark mode.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { demarrer, notifierMeta, nouvellePage, RACINE } from "../banc.js";

const CAPTURES = path.join(RACINE, "build", "screenshots");
const SECRET = "secret-app-meta";
const TEL = "2250102030405";
let banc;
let page;   // the open conversation
let autre;  // another console page of the same user

async function flash(p, texte) {
  await p.locator(".flash", { hasText: texte }).first().waitFor({ timeout: 10000 });
}

let numero = 0;
const webhook = (tel, nom, texte) =>
  notifierMeta(banc, { contacts: [{ profile: { name: nom }, wa_id: tel }],
                       messages: [{ from: tel, id: "wamid.direct" + ++numero, timestamp: "1", type: "text", text: { body: texte } }] },
               { phoneId: "1098765432", secret: SECRET });

// A mark left in the window: gone if the page was loaded again.
const marquer = (p) => p.evaluate(() => { window.pasRecharge = true; });
const pasRechargee = async (p) => assert.equal(await p.evaluate(() => window.pasRecharge), true, "no page load");

// Whether the reply box and the latest message are both in view.
const boiteVisible = (p) =>
  p.evaluate(() => {
    const boite = document.getElementById("form-repondre").getBoundingClientRect();
    const dernier = [...document.querySelectorAll("#fil li.message")].pop()?.getBoundingClientRect();
    return boite.top >= 0 && boite.bottom <= window.innerHeight + 1 &&
           (!dernier || (dernier.bottom <= boite.top + 1 && dernier.bottom > 0));
  });

before(async () => {
  banc = await demarrer();
  const options = { viewport: { width: 1280, height: 800 }, permissions: ["notifications"] };
  page = await nouvellePage(banc, options);
  // Desktop notifications as the page makes them, recorded.
  await page.context().addInitScript(() => {
    window.notifications = [];
    const Vraie = window.Notification;
    window.Notification = class extends Vraie {
      constructor(titre, options) {
        super(titre, options);
        window.notifications.push(titre);
      }
    };
  });

  await page.goto(banc.url + "/");
  await page.getByLabel("Nom de l'entreprise").fill("Atelier Koffi");
  await page.getByLabel("Ville").fill("Abidjan");
  await page.getByLabel("Votre nom").fill("Awa Koffi");
  await page.getByLabel("Identifiant").fill("awa");
  await page.getByLabel("Mot de passe", { exact: true }).fill("motdepasse-solide");
  await page.getByLabel("Confirmation du mot de passe").fill("motdepasse-solide");
  await page.getByRole("button", { name: "Terminer l'installation" }).click();
  await flash(page, "Installation terminée.");
  await page.locator("#cle_api").fill("sk-ant-api03-cle-de-test-0123456789");
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash(page, "Clé API vérifiée et enregistrée");

  await page.goto(banc.url + "/reglages?onglet=whatsapp");
  await page.locator("#phone_id").fill("1098765432");
  await page.locator("#jeton_meta").fill("jeton-meta-secret");
  await page.locator("#secret").fill(SECRET);
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash(page, "En attente d'activation");
  await page.locator("#waba_id").fill("5550001");
  await page.locator("#pin").fill("123456");
  await page.getByRole("button", { name: "Activer le numéro" }).click();
  await flash(page, "Numéro activé.");

  await page.goto(banc.url + "/reponses");
  await page.locator("#nouveau-titre").fill("Retrait");
  await page.locator("#nouveau-texte").fill("votre appareil est prêt, {prenom}. À bientôt chez {entreprise} !");
  await page.getByRole("button", { name: "Ajouter" }).click();
  await flash(page, "Réponse rapide enregistrée.");

  await webhook(TEL, "Yao", "Bonjour, c'est Yao");
  autre = await page.context().newPage();
  autre.erreurs = [];
  autre.on("pageerror", (e) => autre.erreurs.push(String(e)));
});

after(async () => {
  if (banc) await banc.arreter();
});

test("un message WhatsApp s'affiche sans rechargement, dans la conversation et dans le badge d'une autre page", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  await page.locator("#fil").getByText("Bonjour, c'est Yao").waitFor();
  await page.waitForFunction(() => document.body.dataset.direct === "flux");
  await autre.goto(banc.url + "/reglages?onglet=compte");
  await autre.waitForFunction(() => document.body.dataset.direct === "flux");
  await marquer(page);
  await marquer(autre);

  await webhook(TEL, "Yao", "Je veux parler à un conseiller humain");
  await page.locator("#fil").getByText("Je veux parler à un conseiller humain").waitFor({ timeout: 5000 });
  await page.locator("#etat-conv").getByText("Avec l'équipe").waitFor({ timeout: 5000 });
  await autre.locator("#nav-attente").getByText("1").waitFor({ timeout: 5000 });
  assert.match(await autre.title(), /^\(1\) /);
  await pasRechargee(page);
  await pasRechargee(autre);
});

test("un transfert à l'équipe notifie le bureau et change le titre", async () => {
  for (const p of [page, autre]) await p.evaluate(() => { window.notifications = []; });
  await webhook("2250700000002", "Adjoua", "Bonjour, je veux un conseiller humain");
  // One tab of the browser notifies, whichever has the event first; not each.
  const toutes = async () => [...(await page.evaluate(() => window.notifications)),
                              ...(await autre.evaluate(() => window.notifications))];
  for (const fin = Date.now() + 5000; Date.now() < fin && !(await toutes()).length;)
    await new Promise((ok) => setTimeout(ok, 50));
  await page.waitForFunction(() => document.title.startsWith("(2) "), null, { timeout: 5000 });
  await new Promise((ok) => setTimeout(ok, 500));
  assert.deepEqual(await toutes(), ["Adjoua attend l'équipe"]);
  await page.locator("#liste li.avec-equipe .attente").first().waitFor();
  assert.match(await page.locator("#liste li.avec-equipe .attente").first().textContent(), /^attend depuis/);
  assert.equal(await page.locator("#lib-attente").textContent(), "en attente");
});

test("la boîte de réponse est visible sans défiler, au bureau et sur un téléphone", async () => {
  for (let i = 0; i < 12; i++) await webhook(TEL, "Yao", `Message de remplissage ${i}`);
  await page.locator("#fil .texte").getByText("Message de remplissage 11", { exact: true }).waitFor({ timeout: 5000 });
  for (const taille of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(taille);
    await page.goto(`${banc.url}/c/${TEL}`);
    await page.waitForLoadState("load");
    await page.waitForTimeout(200);
    assert.ok(await boiteVisible(page), `reply box and latest message in view at ${taille.width} px`);
    await page.screenshot({ path: path.join(CAPTURES, `direct-conversation-${taille.width}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("une réponse part sans rechargement et s'affiche envoyée", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  await marquer(page);
  // Shift+Enter adds a line, Enter sends.
  const zone = page.locator("#texte-reponse");
  await zone.fill("Bonjour Yao,");
  await zone.press("Shift+Enter");
  assert.equal(await zone.inputValue(), "Bonjour Yao,\n");
  await zone.fill("Bonjour Yao, je regarde votre dossier.");
  await zone.press("Enter");
  const bulle = page.locator("#fil li.message.technicien").last();
  await bulle.locator(".envoi-envoye").waitFor({ timeout: 5000 });
  assert.equal(await bulle.locator(".texte").textContent(), "Bonjour Yao, je regarde votre dossier.");
  assert.equal(await page.locator("#texte-reponse").inputValue(), "");
  assert.ok(await boiteVisible(page));
  await pasRechargee(page);
  // Once stored, the reply shows once, whatever the events that follow.
  await page.waitForTimeout(500);
  assert.equal(await page.locator("#fil li.message.technicien", { hasText: "je regarde votre dossier" }).count(), 1);
});

test("une réponse refusée montre sa raison et se renvoie", async () => {
  banc.graph.etat.refus = { code: 131047, message: "Re-engagement message" };
  await page.locator("#texte-reponse").fill("Votre écran est prêt.");
  await page.getByRole("button", { name: "Envoyer" }).click();
  const bulle = page.locator("#fil li.message.en-echec").last();
  await bulle.waitFor({ timeout: 5000 });
  assert.match(await bulle.locator(".echec-envoi").textContent(), /24 h/);
  await page.screenshot({ path: path.join(CAPTURES, "direct-echec-envoi.png") });

  banc.graph.etat.refus = null;
  await bulle.getByRole("button", { name: "Réessayer" }).click();
  await page.locator("#fil li.message.technicien", { hasText: "Votre écran est prêt." }).last()
    .locator(".envoi-envoye").waitFor({ timeout: 5000 });
  await pasRechargee(page);
});

test("une réponse rapide s'insère au curseur avec le prénom, et par « / »", async () => {
  const zone = page.locator("#texte-reponse");
  await zone.fill("Bonjour,");
  await zone.evaluate((z) => z.setSelectionRange(z.value.length, z.value.length));
  await page.locator("button.rapide", { hasText: "Retrait" }).click();
  assert.equal(await zone.inputValue(), "Bonjour, votre appareil est prêt, Yao. À bientôt chez Atelier Koffi !");

  await zone.fill("");
  await zone.type("/retr");
  await page.locator("#selecteur-rapides").waitFor();
  await page.keyboard.press("Enter");
  assert.equal(await zone.inputValue(), "votre appareil est prêt, Yao. À bientôt chez Atelier Koffi !");
  assert.ok(await page.locator("#selecteur-rapides").isHidden());

  await zone.fill("");
  await zone.type("/");
  await page.locator("#selecteur-rapides").waitFor();
  await page.keyboard.press("Escape");
  assert.ok(await page.locator("#selecteur-rapides").isHidden());
  await zone.fill("");
});

test("prise en main et rendu sur place, sans rechargement", async () => {
  await marquer(page);
  await page.getByRole("button", { name: "Rendre la main à l'agent" }).click();
  await page.locator("#form-reprendre").waitFor({ state: "visible" });
  await page.locator("#fil").getByText("a rendu la main à l'agent").waitFor({ timeout: 5000 });
  await page.getByRole("button", { name: "Prendre la main" }).click();
  await page.locator("#form-rendre").waitFor({ state: "visible" });
  await pasRechargee(page);
});

// Elements of `selecteur` whose text has a contrast under 4.5:1 on their background.
const contrastesFaibles = (p, selecteur) =>
  p.evaluate((sel) => {
    const rvb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
    const lum = (c) => {
      const [r, v, b] = rvb(c).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * v + 0.0722 * b;
    };
    return [...document.querySelectorAll(sel)].filter((n) => {
      const s = getComputedStyle(n);
      const [a, b] = [lum(s.color), lum(s.backgroundColor)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05) < 4.5;
    }).map((n) => n.textContent.slice(0, 40));
  }, selecteur);

test("mode sombre et captures", async () => {
  for (const [nom, p, url] of [["conversation", page, `/c/${TEL}`], ["conversations", page, "/conversations"],
                               ["reglages-compte", autre, "/reglages?onglet=compte"],
                               ["simulateur", autre, `/simulateur?tel=${TEL}`]]) {
    await p.emulateMedia({ colorScheme: "dark" });
    await p.setViewportSize({ width: 1280, height: 800 });
    await p.goto(banc.url + url);
    await p.waitForLoadState("load");
    const fond = await p.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.notEqual(fond, "rgb(244, 246, 248)", "dark background");
    if (nom === "simulateur") {
      await p.locator(".sim-bulle").first().waitFor();
      assert.deepEqual(await contrastesFaibles(p, ".sim-bulle, .sim-client strong"), [], "readable bubbles and customers");
    }
    await p.screenshot({ path: path.join(CAPTURES, `sombre-${nom}-bureau.png`) });
    await p.setViewportSize({ width: 390, height: 844 });
    await p.screenshot({ path: path.join(CAPTURES, `sombre-${nom}-telephone.png`) });
    await p.emulateMedia({ colorScheme: "light" });
  }
  assert.deepEqual([...page.erreurs, ...autre.erreurs], []);
});
