// The customer's repair file, read for this conversation's number. A ready
// repair offers "Prévenir le client", or says when the customer was told.
import { el } from "../commun/texte.js";
import { requete } from "../commun/requete.js";

const SOURCES = { atelier: "VELK Atelier", demo: "données de démonstration" };

// The notice of a ready repair: the date it went, the button, or why there is none.
function elementAvis(r, prevenir, envoyer) {
  const bloc = el("div", "avis-pret");
  if (r.avis) {
    bloc.append(el("p", "avis-fait", r.avis));
    return bloc;
  }
  if (!prevenir?.possible) {
    bloc.append(el("p", "discret", prevenir?.raison || ""));
    return bloc;
  }
  const bouton = el("button", "prevenir", "Prévenir le client");
  bouton.type = "button";
  const erreur = el("p", "erreur-avis");
  erreur.setAttribute("role", "alert");
  erreur.hidden = true;
  bouton.addEventListener("click", async () => {
    bouton.disabled = true;
    erreur.hidden = true;
    try {
      await envoyer(r.reference);
    } catch (e) {
      erreur.textContent = "Client non prévenu : " + e.message;
      erreur.hidden = false;
      bouton.disabled = false;
    }
  });
  bloc.append(bouton, erreur);
  return bloc;
}

function elementReparation(r, prevenir, envoyer) {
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
  if (r.prete) article.append(elementAvis(r, prevenir, envoyer));
  return article;
}

function afficher(d, envoyer) {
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
  contenu.replaceChildren(...titulaire, ...d.reparations.map((r) => elementReparation(r, d.prevenir, envoyer)));
}

// `relireFil` reads the thread again: the notice shows there with its ticks.
export function brancherDossier(dossier, tel, relireFil = () => {}) {
  if (!dossier || !tel) return;
  const bouton = document.getElementById("dossier-actualiser");
  // Sent, the file is read again: it now says when the customer was told.
  async function envoyer(reference) {
    const donnees = new FormData();
    donnees.set("reference", reference);
    await requete(`/c/${encodeURIComponent(tel)}/prevenir`, { donnees });
    relireFil();
    await lire();
  }
  async function lire() {
    bouton.disabled = true;
    try {
      afficher(await requete(`/api/c/${encodeURIComponent(tel)}/reparations`), envoyer);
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
