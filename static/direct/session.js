// The session, watched: while a person uses the console it is kept alive;
// once it has ended the page says so at once, with the login in place, and
// what was being sent waits for the login instead of being lost
// (requete.js announces the end, "velk:reconnecte" the login).
import { requete } from "../commun/requete.js";

// A person at work renews the session at most this often (the server's own
// renewal step is 5 minutes); a page left alone does not.
const PAS_ACTIVITE_MS = 4 * 60 * 1000;

const lirePage = (html) => new DOMParser().parseFromString(html, "text/html");

// Logs in from the overlay's form as the login page would: a fresh form
// token from that page, then its form posted. Resolves with the new page
// token; rejects with the login page's French message.
async function seConnecter(identifiant, motDePasse) {
  const page = lirePage(await (await fetch("/connexion", { credentials: "same-origin" })).text());
  const donnees = new FormData();
  donnees.set("jeton", page.querySelector('input[name="jeton"]')?.value || "");
  donnees.set("identifiant", identifiant);
  donnees.set("mot_de_passe", motDePasse);
  const r = await fetch("/connexion?suite=%2Fconnexion", { method: "POST", body: donnees, credentials: "same-origin" });
  const apres = lirePage(await r.text());
  // Logged in, a page shows the console's live state.
  if (!("evenement" in apres.body.dataset)) {
    const message = apres.querySelector(".flash")?.textContent.trim();
    throw new Error(message || "Connexion refusée (HTTP " + r.status + ").");
  }
  return apres.querySelector('meta[name="jeton"]')?.content || "";
}

function poserJeton(jeton) {
  document.querySelector('meta[name="jeton"]')?.setAttribute("content", jeton);
  document.querySelectorAll('input[name="jeton"]').forEach((i) => { i.value = jeton; });
}

function ouvrirFenetre(fenetre) {
  if (fenetre.open) return;
  document.body.dataset.session = "finie";
  fenetre.showModal();
  fenetre.querySelector("input[name=identifiant]")?.focus();
}

export function surveillerSession() {
  const fenetre = document.getElementById("session-finie");
  if (!fenetre) return;
  const form = fenetre.querySelector("form");
  const erreur = fenetre.querySelector(".erreur-session");
  // The overlay stays until a login: Escape does not close it.
  fenetre.addEventListener("cancel", (ev) => ev.preventDefault());
  document.addEventListener("velk:session-finie", () => ouvrirFenetre(fenetre));

  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const bouton = form.querySelector("button[type=submit]");
    bouton.disabled = true;
    erreur.hidden = true;
    try {
      poserJeton(await seConnecter(form.identifiant.value, form.mot_de_passe.value));
      form.mot_de_passe.value = "";
      fenetre.close();
      document.body.dataset.session = "ouverte";
      document.dispatchEvent(new CustomEvent("velk:reconnecte"));
    } catch (e) {
      erreur.textContent = e.message;
      erreur.hidden = false;
    } finally {
      bouton.disabled = false;
    }
  });

  let derniere = Date.now();
  const activite = () => {
    if (fenetre.open || Date.now() - derniere < PAS_ACTIVITE_MS) return;
    derniere = Date.now();
    requete("/api/etat").catch(() => {});
  };
  for (const type of ["keydown", "pointerdown", "input"]) document.addEventListener(type, activite, { passive: true });
}
