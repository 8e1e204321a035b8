// A shop's first day, in a real browser: installation, setting up, the
// simulator, the console, WhatsApp, the dashboard and the export, logout.
// The steps share one running program and build on each other.
import assert from "node:assert/strict";
import fs from "node:fs";
import util from "node:util";
import { after, before, test } from "node:test";
import { demarrer, ecrireCommeClient, nouvellePage, signer, verifierPage } from "../banc.js";

let banc;
let page;
const defauts = [];
const CLE = "sk-ant-api03-cle-de-test-0123456789";

async function verifier(nom) {
  defauts.push(...(await verifierPage(page, nom)).map((d) => `${nom} : ${d}`));
}

// The flash stands at the top of the page: the rest of it may still be
// arriving when it shows, so the checks that follow wait for the whole page.
async function flash(texte) {
  await page.locator(".flash", { hasText: texte }).first().waitFor({ timeout: 10000 });
  await page.waitForLoadState();
}

async function onglet(nom) {
  await page.goto(`${banc.url}/reglages?onglet=${nom}`);
}

// The list, the header's labels and the last message as the script drew them,
// against the same page drawn again by the server. A message arriving between
// the two readings is let settle: the comparison is repeated for a while.
async function memeVueQueLeServeur() {
  const lire = () =>
    page.evaluate(async () => {
      const vue = (doc) => ({
        liste: [...doc.querySelectorAll("#liste li")].map((li) => ({
          classes: [...li.classList].sort().join(" "),
          lien: li.querySelector("a")?.getAttribute("href"),
          textes: [...li.querySelectorAll(".nom, .pastille, .heure, .dernier, .etiquette")].map((n) => n.textContent.trim()),
        })),
        entete: [...doc.querySelectorAll("#etat-conv .etiquette")].map((n) => [n.className, n.textContent.trim()]),
        dernier: [...doc.querySelectorAll("#fil li.message")].slice(-1).map((li) => ({
          classes: li.className,
          auteur: li.querySelector(".auteur").textContent,
          heure: li.querySelector("time").textContent,
          datetime: li.querySelector("time").getAttribute("datetime"),
        })),
      });
      const html = await (await fetch(location.href)).text();
      return { script: vue(document), serveur: vue(new DOMParser().parseFromString(html, "text/html")) };
    });
  let vues = await lire();
  for (const fin = Date.now() + 10000; Date.now() < fin && !util.isDeepStrictEqual(vues.script, vues.serveur);) {
    await new Promise((r) => setTimeout(r, 500));
    vues = await lire();
  }
  assert.ok(vues.script.liste.length > 0 && vues.script.dernier.length === 1, "something to compare");
  assert.deepEqual(vues.script, vues.serveur);
}

before(async () => {
  banc = await demarrer();
  page = await nouvellePage(banc);
});

after(async () => {
  if (banc) await banc.arreter();
});

test("1. première installation, puis la clé API", async () => {
  await page.goto(banc.url + "/");
  assert.match(page.url(), /\/installation$/);
  await verifier("installation");
  await page.getByRole("button", { name: "Terminer l'installation" }).click();
  await flash("Le nom de l'entreprise est obligatoire.");
  await flash("Le mot de passe doit compter au moins 8 caractères.");

  await page.getByLabel("Nom de l'entreprise").fill("Atelier Koffi Électronique");
  await page.getByLabel("Ville").fill("Abidjan");
  await page.getByLabel("Votre nom").fill("Awa Koffi");
  await page.getByLabel("Identifiant").fill("awa");
  await page.getByLabel("Mot de passe", { exact: true }).fill("motdepasse-solide");
  await page.getByLabel("Confirmation du mot de passe").fill("motdepasse-solide");
  await page.getByRole("button", { name: "Terminer l'installation" }).click();
  await flash("Installation terminée.");
  assert.match(page.url(), /onglet=demarrage/);
  await verifier("reglages-demarrage");

  await page.locator("#cle_api").fill(CLE);
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash("Clé API vérifiée et enregistrée : l'assistant est actif.");
  const contenu = await page.content();
  assert.ok(!contenu.includes(CLE), "the key never reaches the page");
  assert.ok(contenu.includes(CLE.slice(0, 10) + "…" + CLE.slice(-4)), "the key is shown masked");
});

test("2. réglages : entreprise, assistant, horaires, connaissances, boutique, employé", async () => {
  await onglet("entreprise");
  await page.getByLabel("Nom de l'entreprise").fill("Atelier Koffi");
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await flash("Entreprise enregistrée.");
  await verifier("reglages-entreprise");

  await onglet("assistant");
  await page.getByLabel("Prénom de l'assistant").fill("Kofi");
  await page.locator('input[name="assistant_ton"][value="concis"], select[name="assistant_ton"]').first()
    .evaluate((e) => { if (e.tagName === "SELECT") e.value = "concis"; else e.checked = true; });
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await flash("Assistant personnalisé.");
  await verifier("reglages-assistant");

  await onglet("horaires");
  await page.locator("#debut_5").fill("09:00");
  await page.locator("#fin_5").fill("14:00");
  await page.getByRole("button", { name: "Enregistrer les horaires" }).click();
  await flash("Horaires enregistrés.");
  await verifier("reglages-horaires");

  await onglet("connaissances");
  await page.getByLabel("Texte des connaissances").fill("Diagnostic : 5 000 FCFA.\nGarantie : 3 mois.");
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await flash("Connaissances enregistrées");
  await verifier("reglages-connaissances");

  await onglet("boutiques");
  await page.getByLabel("Nouvelle boutique").fill("Boutique Plateau");
  await page.getByRole("button", { name: "Ajouter" }).click();
  await flash("Boutique ajoutée.");
  await verifier("reglages-boutiques");

  await onglet("equipe");
  await page.locator("#nouvel-identifiant").fill("moussa");
  await page.locator("#nouveau-nom").fill("Moussa Diallo");
  await page.locator("#nouveau-mdp").fill("employe-2026");
  await page.locator("#nouveau-role").selectOption("employe");
  await page.getByRole("button", { name: "Créer le compte" }).click();
  await flash("Compte créé.");
  await verifier("reglages-equipe");
});

test("3. le simulateur : une réponse de l'agent, puis un transfert", async () => {
  await page.goto(banc.url + "/simulateur");
  await verifier("simulateur");
  await page.locator(".sim-client").first().click();
  await page.locator("#sim-texte").fill("Bonjour, où en est ma réparation ?");
  await page.locator("#sim-bouton").click();
  await page.getByText("Votre réparation est en cours").waitFor({ timeout: 15000 });
  assert.ok(banc.modele.requetes.some((r) => JSON.stringify(r.messages).includes("tool_result")),
            "the agent read the repair status");

  await page.locator("#sim-texte").fill("Je veux parler à un conseiller humain");
  await page.locator("#sim-bouton").click();
  await page.locator("#sim-equipe").waitFor({ state: "visible", timeout: 15000 });
});

test("4. la console : transfert en tête, réponse rapide, rendu, attribution, boutique", async () => {
  await page.goto(banc.url + "/conversations");
  const premiere = page.locator("#liste li").first();
  await premiere.getByText("Demande un humain").waitFor();
  assert.ok(await premiere.locator(".pastille").count(), "unread badge");
  await verifier("conversations");

  await premiere.locator("a").first().click();
  await page.locator("#fil").waitFor();
  await verifier("conversation");
  await page.locator(".rapide").first().click();
  assert.notEqual(await page.locator("#texte-reponse").inputValue(), "");
  await page.locator("#form-repondre").getByRole("button", { name: "Envoyer" }).click();
  await page.locator("#fil .message").last().waitFor();

  // A customer message written meanwhile shows up without a reload.
  const tel = await page.locator("#console").getAttribute("data-tel");
  await page.locator("#texte-reponse").fill("brouillon en cours");
  const r = await ecrireCommeClient(page, tel, "Je passe demain matin.");
  assert.equal(r, 200);
  await page.locator("#fil").getByText("Je passe demain matin.").waitFor({ timeout: 15000 });
  // What the script drew from the JSON endpoints reads as the page the server draws.
  await page.locator("#liste").getByText("Je passe demain matin.").waitFor({ timeout: 15000 });
  await memeVueQueLeServeur();
  assert.equal(await page.locator("#texte-reponse").inputValue(), "brouillon en cours", "typing is kept");

  await page.getByRole("button", { name: "Rendre la main à l'agent" }).click();
  await page.locator("#form-reprendre").waitFor({ state: "visible" });
  // Assignment and shop live in the header's menu.
  await page.locator(".menu-actions summary").click();
  await page.locator("#choix-utilisateur").selectOption({ label: "Moussa Diallo" });
  await page.locator("#choix-utilisateur").locator("xpath=..").getByRole("button", { name: "Attribuer" }).click();
  await page.locator("#choix-boutique").selectOption({ label: "Boutique Plateau" });
  await page.locator("#choix-boutique").locator("xpath=..").getByRole("button", { name: "Enregistrer" }).click();
  // Saved in place: the header shows it, the page stays.
  await page.locator("#etat-conv").getByText("Boutique Plateau").waitFor();
  await page.locator("#etat-conv").getByText("Attribuée à Moussa Diallo").waitFor();
  assert.equal((await page.locator("#choix-boutique option:checked").textContent()).trim(), "Boutique Plateau");
});

test("5. WhatsApp : liaison du numéro, activation, message reçu et réponse envoyée", async () => {
  await onglet("whatsapp");
  await page.locator("#phone_id").fill("1098765432");
  await page.locator("#jeton_meta").fill("jeton-meta-secret");
  await page.locator("#secret").fill("secret-app-meta");
  await page.getByRole("button", { name: "Vérifier et enregistrer" }).click();
  await flash("En attente d'activation");
  await page.locator("#waba_id").fill("5550001");
  await page.locator("#pin").fill("123456");
  await page.getByRole("button", { name: "Activer le numéro" }).click();
  await flash("Numéro activé.");
  await verifier("reglages-whatsapp");
  const contenu = await page.content();
  for (const secret of ["jeton-meta-secret", "secret-app-meta"]) assert.ok(!contenu.includes(secret));

  const corps = JSON.stringify({ object: "whatsapp_business_account", entry: [{ id: "5550001", changes: [{ field: "messages",
    value: { messaging_product: "whatsapp", metadata: { phone_number_id: "1098765432" },
             contacts: [{ profile: { name: "Yao" }, wa_id: "2250102030405" }],
             messages: [{ from: "2250102030405", id: "wamid.parcours1", timestamp: "1", type: "text",
                          text: { body: "Bonjour, c'est Yao" } }] } }] }] });
  const r = await fetch(banc.url + "/webhook/meta", { method: "POST", body: corps,
    headers: { "Content-Type": "application/json", "X-Hub-Signature-256": signer("secret-app-meta", corps) } });
  assert.equal(r.status, 200);
  const fin = Date.now() + 15000;
  while (!banc.graph.envois().length && Date.now() < fin)
    await new Promise((ok) => setTimeout(ok, 100));
  const envoi = banc.graph.envois()[0];
  assert.ok(envoi, "the agent's answer reached the Graph API");
  assert.equal(JSON.parse(envoi.corps).to, "2250102030405");
  await page.goto(banc.url + "/conversations");
  await page.getByText("Yao").first().waitFor();
});

test("6. le tableau de bord, l'export et ce qu'un employé voit", async () => {
  await page.goto(banc.url + "/");
  await page.getByText("Demande un humain").first().waitFor();
  await verifier("tableau");
  const [telechargement] = await Promise.all([
    page.waitForEvent("download"),
    page.evaluate(() => { const a = document.createElement("a"); a.href = "/export.csv"; a.download = ""; document.body.append(a); a.click(); }),
  ]);
  const aujourdhui = new Date();
  const date = `${aujourdhui.getFullYear()}${String(aujourdhui.getMonth() + 1).padStart(2, "0")}${String(aujourdhui.getDate()).padStart(2, "0")}`;
  assert.equal(telechargement.suggestedFilename(), `velk-whatsapp-${date}.csv`);
  const csv = fs.readFileSync(await telechargement.path(), "utf8");
  assert.ok(csv.startsWith("\uFEFF"));
  assert.ok(csv.includes("Bonjour, c'est Yao"));

  await page.goto(banc.url + "/reponses");
  await verifier("reponses");

  const employe = await nouvellePage(banc);
  await employe.goto(banc.url + "/connexion");
  await employe.getByLabel("Identifiant").fill("moussa");
  await employe.getByLabel("Mot de passe").fill("employe-2026");
  await employe.getByRole("button", { name: "Se connecter" }).click();
  await employe.waitForURL(banc.url + "/");
  assert.equal(await employe.locator('a[href="/export.csv"]').count(), 0, "no export link for an employee");
  await employe.goto(banc.url + "/reglages?onglet=entreprise");
  assert.equal(await employe.locator("#entreprise").count(), 0, "only the account tab");
  await employe.getByLabel("Mot de passe actuel").waitFor();
  const r = await employe.goto(banc.url + "/export.csv");
  assert.equal(r.status(), 403);
  await employe.context().close();
});

test("7. déconnexion, puis cinq mauvais mots de passe", async () => {
  await page.getByRole("button", { name: /Déconnexion/ }).first().click({ force: true });
  await page.waitForURL(/\/connexion/);
  await verifier("connexion");
  for (let i = 0; i < 5; i++) {
    await page.getByLabel("Identifiant").fill("awa");
    await page.getByLabel("Mot de passe").fill("pas-le-bon-" + i);
    await page.getByRole("button", { name: "Se connecter" }).click();
    await flash("Identifiant ou mot de passe incorrect.");
  }
  await page.getByLabel("Identifiant").fill("awa");
  await page.getByLabel("Mot de passe").fill("motdepasse-solide");
  await page.getByRole("button", { name: "Se connecter" }).click();
  await flash("Trop d'essais. Réessayez dans quelques minutes.");
});

test("chaque page tient sur un téléphone, sans erreur de script, avec des champs étiquetés", () => {
  assert.deepEqual(defauts, []);
});
