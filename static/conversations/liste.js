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
  li.dataset.tel = c.telephone;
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

// Returns { lire, chercher }: lire() reads the list again and redraws it
// when it changed; chercher(requete) reads it for another list query
// ("?q=..&boutique=..") from then on.
export function creerListe(liste, { tel, requeteListe }) {
  let vueAffichee = "";
  let requeteCourante = requeteListe;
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
  const lire = () => {
    const demandee = requeteCourante;
    return requete("/api/conversations" + demandee).then((l) => {
      // An answer for a query typed over since is dropped.
      if (demandee === requeteCourante) dessiner(l);
    }, () => {});
  };
  const chercher = (nouvelle) => {
    requeteCourante = nouvelle;
    return lire();
  };

  // One changed conversation: its row alone is read and put in its place.
  const ligne = (t) => liste.querySelector(`li[data-tel="${CSS.escape(t)}"]`);
  const majLigne = async (t) => {
    const demandee = requeteCourante;
    let r;
    try {
      r = await requete(`/api/conversations/ligne/${encodeURIComponent(t)}${demandee}`);
    } catch {
      return;
    }
    if (demandee !== requeteCourante) return;
    vueAffichee = "";  // the next whole reading redraws
    const ancienne = ligne(t);
    const focus = ancienne?.contains(document.activeElement);
    if (!r.ligne) return ancienne?.remove();
    const nouvelle = elementListe(r.ligne, tel);
    const suivante = r.avant ? ligne(r.avant) : null;
    if (ancienne === suivante) return;
    ancienne?.remove();
    liste.querySelector("li.vide")?.remove();
    liste.insertBefore(nouvelle, suivante);
    if (focus) nouvelle.querySelector("a").focus();
  };
  return { lire, chercher, majLigne };
}

// The search box and the shop filter read the list as one types: the page's
// address follows, so that a reload or a link keeps the search.
export function brancherRecherche(form, liste) {
  if (!form) return;
  let minuteur = null;
  const appliquer = () => {
    const params = new URLSearchParams();
    for (const [cle, valeur] of new FormData(form)) if (String(valeur).trim()) params.set(cle, valeur);
    const texte = params.toString();
    const requeteListe = texte ? "?" + texte : "";
    history.replaceState(null, "", location.pathname + requeteListe);
    liste.chercher(requeteListe);
  };
  form.addEventListener("input", () => {
    clearTimeout(minuteur);
    minuteur = setTimeout(appliquer, 250);
  });
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    clearTimeout(minuteur);
    appliquer();
  });
}
