// The customer's repair file, read for this conversation's number.
import { el } from "../commun/texte.js";
import { requete } from "../commun/requete.js";

const SOURCES = { atelier: "VELK Atelier", demo: "données de démonstration" };

function elementReparation(r) {
  const article = el("article", "reparation");
  const tete = el("div", "reparation-tete");
  tete.append(el("strong", null, r.reference || "Sans référence"));
  if (r.statut) tete.append(el("span", "etiquette", r.statut));
  article.append(tete);
  if (r.appareil) article.append(el("p", "reparation-appareil", r.appareil));
  const details = el("dl");
  const ligne = (terme, valeur) => {
    if (valeur) details.append(el("dt", null, terme), el("dd", null, valeur));
  };
  ligne("Panne déclarée", r.panne);
  ligne("Déposé le", r.depose_le);
  if (r.devis) ligne("Devis", r.devis + (r.devis_jusqu_au ? ", valable jusqu'au " + r.devis_jusqu_au : ""));
  ligne("Boutique", r.boutique);
  if (details.childNodes.length) article.append(details);
  return article;
}

function afficher(d) {
  const contenu = document.getElementById("dossier-contenu");
  document.getElementById("dossier-source").textContent = d.source ? "Source : " + (SOURCES[d.source] || d.source) : "";
  const nombre = document.getElementById("dossier-nombre");
  nombre.textContent = "";
  if (d.erreur) {
    const p = el("p", "dossier-erreur", `Le suivi des réparations ne répond pas : ${d.erreur}. Réessayez avec « Actualiser ».`);
    p.setAttribute("role", "alert");
    contenu.replaceChildren(p);
    return;
  }
  if (!d.client_connu) {
    contenu.replaceChildren(el("p", "discret", "Aucun dossier de réparation pour ce numéro."));
    return;
  }
  nombre.textContent = `(${d.reparations.length})`;
  const titulaire = d.prenom ? [el("p", "discret", "Au nom de " + d.prenom)] : [];
  if (!d.reparations.length) {
    contenu.replaceChildren(...titulaire, el("p", "discret", "Client connu, aucune réparation en cours."));
    return;
  }
  contenu.replaceChildren(...titulaire, ...d.reparations.map(elementReparation));
}

export function brancherDossier(dossier, tel) {
  if (!dossier || !tel) return;
  const bouton = document.getElementById("dossier-actualiser");
  async function lire() {
    bouton.disabled = true;
    try {
      afficher(await requete(`/api/c/${encodeURIComponent(tel)}/reparations`));
    } catch (e) {
      afficher({ erreur: `la console n'a pas pu le lire (${e.message})` });
    } finally {
      bouton.disabled = false;
    }
  }
  // On a phone the file folds below the header, so the messages come first.
  if (window.matchMedia("(max-width: 760px)").matches) dossier.open = false;
  bouton.addEventListener("click", lire);
  lire();
}
