// What a bubble shows besides its text: the message it quotes, a location's
// map, the customer's edit or deletion with the original text, the
// reactions; and on a customer's WhatsApp message, the team's "Répondre"
// (a reply quoting it) and "Réagir" (an emoji shown to the customer).
import { el } from "../commun/texte.js";
import { requete } from "../commun/requete.js";

const EMOJIS = ["👍", "❤️", "😂", "😮", "😢", "🙏"];

// Each part in its place, whatever was drawn before: the server's markup
// and a clone of the page's <template> are redrawn alike.
function remplacer(li, selecteur, noeud, avant) {
  li.querySelector(":scope > " + selecteur)?.remove();
  if (!noeud) return;
  const repere = avant ? li.querySelector(":scope > " + avant) : null;
  if (repere) repere.before(noeud);
  else li.append(noeud);
}

function citation(cite) {
  if (!cite) return null;
  const q = el("blockquote", "citation");
  q.append(el("span", "auteur", cite.auteur_libelle), " ", el("span", "citation-texte", cite.texte));
  return q;
}

function carte(url) {
  if (!url) return null;
  const a = el("a", "carte", "Voir sur la carte");
  a.href = url;
  a.target = "_blank";
  a.rel = "noopener noreferrer";
  return a;
}

function original(texte) {
  if (!texte) return null;
  const d = el("details", "original");
  d.append(el("summary", null, "Texte d'origine"), el("p", null, texte));
  return d;
}

function reactions(liste) {
  const boite = el("span", "reactions");
  for (const r of liste || []) {
    const s = el("span", "reaction", r.emoji);
    s.title = r.qui || "";
    boite.append(s);
  }
  return boite;
}

// The parts that change after a message is shown: its text after an edit,
// the edit or deletion, the original text and the reactions.
// Given only its reactions (`m.texte` absent), a bubble keeps the rest.
export function dessinerMarques(li, m) {
  const signature = JSON.stringify([m.texte, m.retouche, m.original, m.reactions]);
  if (li.dataset.marques === signature) return;
  li.dataset.marques = signature;
  if (m.texte !== undefined) {
    li.querySelector(":scope > .texte").textContent = m.texte;
    remplacer(li, ".retouche", m.retouche ? el("p", "retouche", m.retouche) : null, "time");
    remplacer(li, ".original", original(m.original), "time");
  }
  remplacer(li, ".reactions", reactions(m.reactions), "time");
  const mienne = (m.reactions || []).find((r) => r.auteur === "technicien");
  li.dataset.maReaction = mienne ? mienne.emoji : "";
}

// `relire()` reads the conversation again once the reaction is stored.
export function creerActions({ tel, requeteListe, relire }) {
  function choisir(li, bouton) {
    const ouvert = li.querySelector(":scope > .choix-reaction");
    if (ouvert) return ouvert.remove();
    const choix = el("div", "choix-reaction");
    choix.setAttribute("role", "group");
    choix.setAttribute("aria-label", "Choisir une réaction");
    const options = EMOJIS.map((e) => [e, e, "Réagir par " + e]);
    if (li.dataset.maReaction) options.push(["", "Retirer", "Retirer la réaction"]);
    for (const [emoji, libelle, titre] of options) {
      const b = el("button", "secondaire", libelle);
      b.type = "button";
      b.title = titre;
      b.addEventListener("click", () => {
        choix.querySelectorAll("button").forEach((x) => { x.disabled = true; });
        const donnees = new FormData();
        donnees.set("emoji", emoji);
        requete(`/c/${encodeURIComponent(tel)}/reagir/${li.dataset.id}${requeteListe}`, { donnees }).then(
          () => { choix.remove(); bouton.focus(); relire(); },
          (e) => {
            choix.querySelector(".echec-envoi")?.remove();
            choix.append(el("p", "echec-envoi", "Réaction non envoyée : " + e.message));
            choix.querySelectorAll("button").forEach((x) => { x.disabled = false; });
          });
      });
      choix.append(b);
    }
    li.append(choix);
    choix.querySelector("button")?.focus();
  }

  // The buttons of a customer's WhatsApp message, once it has its id.
  function brancher(li) {
    if (!li.classList.contains("client") || !li.dataset.whatsapp || !li.dataset.id) return;
    if (li.querySelector(":scope > .actions-message")) return;
    const barre = el("div", "actions-message");
    const repondre = el("button", "secondaire", "Répondre");
    repondre.type = "button";
    repondre.title = "Répondre en citant ce message";
    repondre.addEventListener("click", () => {
      document.dispatchEvent(new CustomEvent("velk:citer", {
        detail: { id: li.dataset.id, texte: li.querySelector(":scope > .texte").textContent },
      }));
    });
    const reagir = el("button", "secondaire", "Réagir");
    reagir.type = "button";
    reagir.title = "Réagir à ce message par un emoji";
    reagir.addEventListener("click", () => choisir(li, reagir));
    barre.append(repondre, reagir);
    li.append(barre);
  }

  return { brancher };
}

// What a new bubble carries from the start: the quoted message above its
// author, the map under its text.
export function dessinerContenu(li, m) {
  remplacer(li, ".citation", citation(m.cite), ".auteur");
  remplacer(li, ".carte", carte(m.carte), "time");
  if (m.whatsapp) li.dataset.whatsapp = "1";
  dessinerMarques(li, m);
}
