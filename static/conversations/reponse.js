// The reply box: a text or a file sent in place, shown as a bubble at once
// and replaced by the stored message. A reply the server never got keeps
// its bubble with "Réessayer"; one stopped by an ended session waits for the
// login and goes then. The draft is kept per conversation. "Proposer une
// réponse" asks the assistant for a reply: it lands in the box, marked, and
// goes only when the person sends it; a failure is told and leaves the box as it was.
import { el } from "../commun/texte.js";
import { requete, posterFormulaire } from "../commun/requete.js";

// A text sent as typed must not carry a placeholder nobody filled.
const VARIABLE = /\{(prenom|entreprise)\}/;

function brouillons(tel) {
  const cle = "velk-brouillon-" + tel;
  return {
    lire: () => { try { return localStorage.getItem(cle) || ""; } catch { return ""; } },
    ecrire: (t) => {
      try {
        if (t) localStorage.setItem(cle, t);
        else localStorage.removeItem(cle);
      } catch {
        // Storage refused: the draft lives as long as the page.
      }
    },
  };
}

// `fil`: the thread (creerFil), `rendu`: the message renderer, `rapides`:
// the quick replies, `valeurs`: what the placeholders stand for.
export function brancherReponse({ tel, fil, ol, rendu, rapides, envoiCtrl }) {
  const form = document.getElementById("form-repondre");
  const zone = document.getElementById("texte-reponse");
  const choixFichier = document.getElementById("fichier-reponse");
  const erreur = document.getElementById("erreur-reponse");
  if (!form || !zone) return;
  const brouillon = brouillons(tel);

  function bulle(texte) {
    ol.querySelector("li.vide")?.remove();
    const li = rendu.elementMessage({ classe: "technicien", texte, auteur_libelle: "Vous" });
    ol.append(li);
    return li;
  }

  // A reply on its way, waiting for the login, or one the server never got
  // (its retry sends it again). Once stored, the reply's delivery state is
  // drawn like every message's.
  function poserEtat(li, etat, raison, reessayer) {
    li.classList.remove("envoi-en-cours", "envoi-echec");
    li.querySelector(".etat-envoi")?.remove();
    if (!etat) return;
    const pied = el("span", "etat-envoi");
    li.classList.add(etat === "echec" ? "envoi-echec" : "envoi-en-cours");
    if (etat === "en-cours") pied.textContent = "Envoi…";
    else if (etat === "session") pied.textContent = "En attente de votre reconnexion : envoyé dès la connexion.";
    else {
      pied.setAttribute("role", "alert");
      pied.append(el("span", "raison", "Échec : " + raison));
      const bouton = el("button", "secondaire reessayer", "Réessayer");
      bouton.type = "button";
      bouton.addEventListener("click", () => {
        li.remove();
        reessayer();
      });
      pied.append(" ", bouton);
    }
    li.append(pied);
  }

  // Runs `envoi()` for the bubble `li`; `refaire()` sends the same again.
  async function suivre(li, envoi, refaire) {
    poserEtat(li, "en-cours");
    fil.descendre();
    try {
      const r = await envoi();
      poserEtat(li, null);
      if (r?.message) {
        const deja = ol.querySelector(`li.message[data-id="${r.message.id}"]`);
        if (deja && deja !== li) li.remove();
        else li.replaceWith(rendu.elementMessage(r.message));
      }
      fil.majEntete(r?.conv);
      fil.lire();
    } catch (e) {
      if (e.session) {
        poserEtat(li, "session");
        document.addEventListener("velk:reconnecte", () => {
          li.remove();
          refaire();
        }, { once: true });
      } else poserEtat(li, "echec", e.message, refaire);
    }
    fil.descendre();
  }

  function envoyer(texte, cite = "", proposition = "") {
    const li = bulle(texte);
    suivre(li, () => posterFormulaire(form, { texte, cite, proposition }), () => envoyer(texte, cite, proposition));
  }

  // ---- the assistant's draft ----
  const boutonProposer = document.getElementById("proposer-reponse");
  const marque = document.getElementById("marque-proposition");
  let proposition = "";
  function marquer(id) {
    proposition = id ? String(id) : "";
    if (marque) marque.hidden = !proposition;
    zone.classList.toggle("proposition", Boolean(proposition));
  }
  boutonProposer?.addEventListener("click", async () => {
    if (boutonProposer.disabled) return;
    const libelle = boutonProposer.textContent;
    boutonProposer.disabled = true;
    boutonProposer.textContent = "Proposition en cours…";
    montrerErreur("");
    try {
      const r = await requete(boutonProposer.dataset.action, { methode: "POST" });
      if (r?.erreur || !r?.texte) {
        montrerErreur(r?.erreur || "Aucune proposition reçue.");
        return;
      }
      // What was typed stays, above the draft.
      const tape = zone.value.trim();
      zone.value = tape ? tape + "\n\n" + r.texte : r.texte;
      brouillon.ecrire(zone.value);
      marquer(r.proposition);
      zone.focus();
    } catch (e) {
      montrerErreur("Proposition impossible : " + e.message);
    } finally {
      boutonProposer.disabled = false;
      boutonProposer.textContent = libelle;
    }
  });

  // ---- a photo or PDF, the text as its caption ----
  const d = choixFichier?.dataset || {};
  function verifierFichier(fichier) {
    const photo = fichier.type === "image/jpeg" || fichier.type === "image/png";
    if (!photo && fichier.type !== "application/pdf") throw new Error(d.refusType);
    if (fichier.size > Number(photo ? d.maxPhoto : d.maxPdf)) throw new Error(photo ? d.photoLourde : d.pdfLourd);
    return photo;
  }

  function envoyerFichier(fichier, legende) {
    const photo = fichier.type !== "application/pdf";
    const mention = photo ? d.mentionPhoto : d.mentionDocument.replace("{nom}", fichier.name);
    const li = bulle(legende ? mention + " " + legende : mention);
    suivre(li, () => {
      verifierFichier(fichier);
      const donnees = new FormData();
      donnees.set("fichier", fichier, fichier.name);
      donnees.set("nom", fichier.name);
      donnees.set("legende", legende);
      return requete(choixFichier.dataset.action, { donnees });
    }, () => envoyerFichier(fichier, legende));
  }

  function montrerErreur(texte) {
    if (!erreur) return;
    erreur.textContent = texte || "";
    erreur.hidden = !texte;
  }

  // A placeholder left unfilled stops the send, selected for the sender to fill.
  function variableVide(texte) {
    const m = VARIABLE.exec(texte);
    if (!m) return false;
    const debut = zone.value.indexOf(m[0]);
    montrerErreur(`Remplacez ${m[0]} avant d'envoyer : ${m[1] === "prenom" ? "le prénom du client" : "le nom de l'entreprise"} n'est pas connu.`);
    zone.focus();
    if (debut >= 0) zone.setSelectionRange(debut, debut + m[0].length);
    return true;
  }

  // A reply quoting one of the customer's messages: the quote shows above
  // the box until it is sent or dropped.
  const champCite = el("input");
  champCite.type = "hidden";
  champCite.name = "cite";
  form.append(champCite);
  function citer(id, texte) {
    champCite.value = id || "";
    form.querySelector(".citation-reponse")?.remove();
    if (!id) return;
    const bandeau = el("p", "citation-reponse");
    const fermer = el("button", "secondaire", "✕");
    fermer.type = "button";
    fermer.title = "Ne plus citer ce message";
    fermer.setAttribute("aria-label", "Ne plus citer ce message");
    fermer.addEventListener("click", () => { citer(""); zone.focus(); });
    bandeau.append(el("span", null, "En réponse à : « " + texte + " »"), fermer);
    zone.before(bandeau);
  }
  document.addEventListener("velk:citer", (ev) => {
    citer(ev.detail.id, ev.detail.texte);
    zone.focus();
  });

  function vider() {
    citer("");
    zone.value = "";
    brouillon.ecrire("");
    montrerErreur("");
    marquer("");
    rapides.fermer();
  }

  choixFichier?.addEventListener("change", () => {
    const fichier = choixFichier.files[0];
    choixFichier.value = "";
    if (!fichier) return;
    const legende = zone.value.trim();
    if (variableVide(legende)) return;
    vider();
    envoyerFichier(fichier, legende);
  });

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const texte = zone.value.trim();
    if (!texte || variableVide(texte)) return;
    const cite = champCite.value;
    const depart = proposition;
    vider();
    envoyer(texte, cite, depart);
    zone.focus();
  });

  // Enter sends and Shift+Enter adds a line; with the user's setting, Ctrl+Enter sends.
  zone.addEventListener("keydown", (ev) => {
    if (rapides.touche(ev) || ev.key !== "Enter" || ev.isComposing) return;
    const envoie = envoiCtrl ? ev.ctrlKey || ev.metaKey : !ev.shiftKey && !ev.ctrlKey && !ev.metaKey && !ev.altKey;
    if (!envoie) return;
    ev.preventDefault();
    form.requestSubmit();
  });

  zone.value = zone.value || brouillon.lire();
  zone.addEventListener("input", () => {
    brouillon.ecrire(zone.value);
    if (!zone.value.trim()) marquer("");
    if (!VARIABLE.test(zone.value)) montrerErreur("");
  });
}
