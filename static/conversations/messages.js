// One message as the page draws it: a clone of the <template> the server
// renders from the same markup as its own messages, filled as text. Files
// show under their mention, delivery states as ticks, a failure with its
// reason and, for a team member's message, "Réessayer" in place.
import { el } from "../commun/texte.js";
import { posterFormulaire, requete } from "../commun/requete.js";
import { creerActions, dessinerContenu, dessinerMarques } from "./retouches.js";

// A photo full size, over the page; a click or Escape closes it.
function ouvrirEnGrand(url, alt) {
  let d = document.getElementById("fichier-en-grand");
  if (!d) {
    d = el("dialog", "en-grand");
    d.id = "fichier-en-grand";
    d.addEventListener("click", () => d.close());
    document.body.append(d);
  }
  const img = el("img");
  img.src = url;
  img.alt = alt;
  d.replaceChildren(img);
  d.showModal();
}

function vignette(f) {
  const lien = el("a", "vignette");
  lien.href = f.url;
  const img = el("img");
  img.src = f.url;
  img.alt = f.type === "image" ? "Photo du message" : "Autocollant";
  img.loading = "lazy";
  lien.append(img);
  lien.addEventListener("click", (ev) => {
    ev.preventDefault();
    ouvrirEnGrand(f.url, img.alt);
  });
  return lien;
}

function contenuFichier(f) {
  if (f.etat === "pret" && (f.type === "image" || f.type === "sticker")) return vignette(f);
  if (f.etat === "pret" && (f.type === "audio" || f.type === "video")) {
    const lecteur = el(f.type);
    lecteur.controls = true;
    lecteur.preload = "metadata";
    lecteur.src = f.url;
    return lecteur;
  }
  if (f.etat === "pret") {
    const lien = el("a", "document");
    lien.href = f.url;
    // Saved under the name of its checked type, never the sender's extension.
    lien.setAttribute("download", f.telechargement || "");
    lien.append(el("span", "nom-fichier", f.nom || "Document"), el("span", "discret", f.taille_texte));
    if (!f.avertissement) return lien;
    const boite = el("div");
    boite.append(lien, el("p", "etat-fichier echec-envoi", f.avertissement));
    return boite;
  }
  if (f.etat === "attente") return el("p", "etat-fichier discret", "Fichier en cours de récupération…");
  if (f.etat === "efface") return el("p", "etat-fichier discret", "Fichier effacé : sa durée de conservation est passée.");
  return null;
}

// `relire()` reads the conversation again after a retry.
export function creerRendu({ tel, requeteListe, relire }) {
  const modeleMessage = document.getElementById("modele-message");
  const modeleEnvoi = document.getElementById("modele-envoi");
  const actions = creerActions({ tel, requeteListe, relire });

  // A file shows under its mention once fetched; before that, or when the
  // fetch failed or the file was deleted, a line says so.
  function dessinerFichier(li, f) {
    const signature = f ? JSON.stringify(f) : "";
    if ((li.dataset.fichier || "") === signature) return;
    li.dataset.fichier = signature;
    li.querySelector(":scope > .fichier")?.remove();
    if (!f) return;
    const boite = el("div", "fichier fichier-" + f.type);
    const contenu = contenuFichier(f);
    if (contenu) boite.append(contenu);
    else {
      const ligne = el("p", "etat-fichier echec-envoi", "Fichier non récupéré : " + f.raison + " ");
      if (f.id && li.classList.contains("client")) {
        const b = el("button", "secondaire", "Réessayer");
        b.type = "button";
        b.addEventListener("click", () => {
          b.disabled = true;
          requete(`/fichiers/${f.id}/reessayer`, { methode: "POST" }).then(relire, () => { b.disabled = false; });
        });
        ligne.append(b);
      }
      boite.append(ligne);
    }
    li.querySelector(":scope > .texte").after(boite);
  }

  function brancherReessai(li, form) {
    form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      const b = form.querySelector("button");
      b.disabled = true;
      posterFormulaire(form).then(relire, (e) => {
        b.disabled = false;
        const ligne = li.querySelector(":scope > .echec-envoi");
        if (ligne) ligne.textContent = "Non renvoyé : " + e.message;
      });
    });
  }

  // One tick sent, two delivered, two coloured read; a failure with its reason.
  function dessinerEnvoi(li, envoi) {
    const signature = envoi ? JSON.stringify(envoi) : "";
    if ((li.dataset.envoi || "") === signature) return;
    li.dataset.envoi = signature;
    li.querySelectorAll(":scope > .envoi, :scope > .echec-envoi, :scope > form.reessayer").forEach((n) => n.remove());
    li.classList.toggle("en-echec", Boolean(envoi && (envoi.echec || envoi.incertain)));
    if (!envoi) return;
    const parties = modeleEnvoi.content.cloneNode(true);
    const marque = parties.querySelector(".envoi");
    marque.className = "envoi envoi-" + envoi.etat;
    marque.textContent = envoi.coches;
    marque.title = envoi.libelle;
    marque.setAttribute("aria-label", envoi.libelle);
    const echec = parties.querySelector(".echec-envoi");
    // The server's line, drawn with an empty reason: the reason follows it.
    if (envoi.echec) echec.append(envoi.raison);
    else if (envoi.incertain) echec.textContent = "Envoi incertain : " + envoi.raison;
    else echec.remove();
    const form = parties.querySelector("form.reessayer");
    if (envoi.reessayer) {
      form.action = `/c/${encodeURIComponent(tel)}/reessayer/${envoi.id}${requeteListe}`;
      form.querySelector('input[name="jeton"]').value = document.querySelector('meta[name="jeton"]')?.content || "";
      brancherReessai(li, form);
    } else form.remove();
    li.append(parties);
  }

  function elementMessage(m) {
    const li = modeleMessage.content.querySelector("li").cloneNode(true);
    li.className = "message " + (m.classe || "");
    if (m.id) li.dataset.id = m.id;
    else delete li.dataset.id;
    li.querySelector(".auteur").textContent = m.auteur_libelle || "";
    li.querySelector(".texte").textContent = m.texte || "";
    const heure = li.querySelector("time");
    heure.textContent = m.cree_court || "";
    heure.setAttribute("datetime", m.cree || "");
    dessinerContenu(li, m);
    dessinerFichier(li, m.fichier);
    dessinerEnvoi(li, m.envoi);
    actions.brancher(li);
    return li;
  }

  return { elementMessage, dessinerFichier, dessinerEnvoi, dessinerMarques, brancherActions: actions.brancher };
}
