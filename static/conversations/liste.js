// The list of conversations and the counters above it, redrawn from the
// JSON endpoint; focus stays on the link it was on.
import { pluriel, el } from "../commun/texte.js";
import { requete } from "../commun/requete.js";
import { marques } from "./marques.js";

export function majCompteurs(etat) {
  const poser = (id, n, singulier, plurielTexte) => {
    document.getElementById("nb-" + id).textContent = n;
    document.getElementById("lib-" + id).textContent = pluriel(n, singulier, plurielTexte);
  };
  poser("attente", etat.en_attente, "en attente", "en attente");
  poser("urgentes", etat.urgentes, "urgente", "urgentes");
  poser("non-lus", etat.non_lus, "non lu", "non lus");
}

function elementListe(c, tel) {
  const li = el("li");
  if (c.telephone === tel) li.classList.add("ouverte");
  if (c.est_humain) li.classList.add("avec-equipe");
  if (c.haute) li.classList.add("urgente");
  const a = el("a");
  a.href = c.lien;
  const haut = el("span", "ligne-haut");
  haut.append(el("span", "nom", c.nom_affiche));
  // The open conversation is being read: no badge for it.
  if (c.a_non_lus && c.telephone !== tel) {
    const p = el("span", "pastille", c.non_lus);
    p.title = "Messages non lus";
    haut.append(p);
  }
  haut.append(el("span", "heure", c.maj_court));
  a.append(haut, el("span", "dernier", c.apercu || ""));
  if (c.attente) a.append(el("span", "attente", c.attente));
  a.append(marques(c, false));
  li.append(a);
  return li;
}

// Returns lire(): reads the list again and redraws it when it changed.
export function creerListe(liste, { tel, requeteListe }) {
  let vueAffichee = "";
  function dessiner(conversations) {
    const vue = JSON.stringify(conversations);
    if (vue === vueAffichee) return;  // unchanged: keep the DOM (and hover, focus) as it is
    vueAffichee = vue;
    const focus = document.activeElement?.closest?.("#liste a")?.getAttribute("href");
    const elements = conversations.map((c) => elementListe(c, tel));
    if (!elements.length) elements.push(el("li", "vide", "Aucune conversation."));
    liste.replaceChildren(...elements);
    if (focus) liste.querySelector(`a[href="${CSS.escape(focus)}"]`)?.focus();
  }
  return () => requete("/api/conversations" + requeteListe).then(dessiner, () => {});
}
