// What the customer does to messages already shown, and the team's quote and
// reaction, in a real browser: a reaction, an edit and a reply's quote show
// on their bubbles without a reload; the team quotes a message and reacts
// to it, and both reach Meta and the page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { attendre, configurerWhatsApp, demarrer, installer, notifierMeta, nouvellePage, verifierPage } from "../banc.js";

const TEL = "2250102030499";
const PHONE_ID = "1098765432";
const SECRET = "secret-app-meta";
let banc;
let page;

const webhook = (message) => notifierMeta(banc, {
  contacts: [{ profile: { name: "Yao" }, wa_id: TEL }],
  messages: [{ from: TEL, timestamp: String(Math.floor(Date.now() / 1000)), ...message }],
}, { phoneId: PHONE_ID, secret: SECRET });

const bulle = (texte) => page.locator("#fil li.message", { has: page.locator(".texte", { hasText: texte }) });
const dernierEnvoi = () => JSON.parse(banc.graph.envois().at(-1).corps);

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc);
  await installer(banc, page);
  await configurerWhatsApp(banc, page, { phoneId: PHONE_ID, secret: SECRET });
  await webhook({ id: "wamid.c1", type: "text", text: { body: "Mon écran est cassé" } });
  // No model key: the waiting message goes out and the team has the conversation.
  await attendre(() => banc.graph.envois().length === 1, "the waiting message was sent");
});

after(async () => {
  if (banc) await banc.arreter();
});

test("réaction, modification et citation du client s'affichent sans recharger", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  await page.evaluate(() => { window.memePage = true; });
  const question = bulle("Mon écran est cassé");
  await webhook({ id: "wamid.e1", type: "reaction", reaction: { message_id: "wamid.c1", emoji: "👍" } });
  await question.locator(".reactions .reaction", { hasText: "👍" }).waitFor({ timeout: 10000 });

  await webhook({ id: "wamid.e2", type: "edit",
                  edit: { original_message_id: "wamid.c1", message: { type: "text", text: { body: "Mon écran et la batterie" } } } });
  const modifiee = bulle("Mon écran et la batterie");
  await modifiee.locator(".retouche", { hasText: "modifié" }).waitFor({ timeout: 10000 });
  await modifiee.locator(".original summary").click();
  await modifiee.locator(".original p", { hasText: "Mon écran est cassé" }).waitFor();

  await webhook({ id: "wamid.c2", type: "text", text: { body: "C'est urgent" }, context: { from: PHONE_ID, id: "wamid.c1" } });
  await bulle("C'est urgent").locator(".citation", { hasText: "Mon écran et la batterie" }).waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => window.memePage), true, "no reload");
  assert.deepEqual(await verifierPage(page, "retouches-client"), []);
});

test("l'équipe répond en citant un message et y réagit", async () => {
  await page.goto(`${banc.url}/c/${TEL}`);
  const question = bulle("C'est urgent");
  await question.getByRole("button", { name: "Répondre" }).click();
  await page.locator(".citation-reponse", { hasText: "En réponse à : « C'est urgent »" }).waitFor();
  await page.locator("#texte-reponse").fill("Nous nous en occupons.");
  await page.getByRole("button", { name: "Envoyer", exact: true }).click();
  await bulle("Nous nous en occupons.").locator(".citation", { hasText: "C'est urgent" }).waitFor();
  assert.deepEqual(dernierEnvoi().context, { message_id: "wamid.c2" });
  assert.equal(await page.locator(".citation-reponse").count(), 0, "the quote goes with the reply");

  await question.getByRole("button", { name: "Réagir" }).click();
  await question.getByTitle("Réagir par 🙏").click();
  await question.locator(".reactions .reaction", { hasText: "🙏" }).waitFor();
  assert.deepEqual(dernierEnvoi().reaction, { message_id: "wamid.c2", emoji: "🙏" });

  await question.getByRole("button", { name: "Réagir" }).click();
  await question.getByTitle("Retirer la réaction").click();
  await attendre(async () => (await question.locator(".reactions .reaction").count()) === 0, "the reaction was taken away");
  assert.deepEqual(dernierEnvoi().reaction, { message_id: "wamid.c2", emoji: "" });
  assert.deepEqual(await verifierPage(page, "retouches-equipe"), []);
});
