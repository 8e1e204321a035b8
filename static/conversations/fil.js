// The open conversation: its header, its thread and the 24-hour window,
// kept as the server has them. One reading at a time; a change during a
// reading asks for one more.
import { requete } from "../commun/requete.js";
import { marques } from "./marques.js";

export function creerFil({ tel, fil, rendu }) {
  let dernierId = 0;
  fil?.querySelectorAll("li.message").forEach((li) => {
    dernierId = Math.max(dernierId, Number(li.dataset.id) || 0);
  });

  // On a phone the summary keeps one line of the header; a tap shows it whole.
  document.getElementById("resume-conv")?.addEventListener("click", (ev) => ev.currentTarget.classList.toggle("deplie"));

  const enBas = () => !fil || fil.scrollHeight - fil.scrollTop - fil.clientHeight < 60;

  // The latest message in view: the thread scrolled to its end and, where
  // the page itself scrolls (a phone), the page to the thread's end, above
  // the reply box.
  function descendre() {
    if (!fil) return;
    fil.scrollTop = fil.scrollHeight;
    const dernier = fil.lastElementChild;
    const boite = document.getElementById("form-repondre");
    if (!dernier || !boite || boite.hidden) return;
    const bas = dernier.getBoundingClientRect().bottom;
    const limite = boite.getBoundingClientRect().top - 8;
    if (bas > limite || bas < 0) window.scrollBy(0, bas - limite);
  }

  // The 24-hour window: its line in the header, and the reply box that gives
  // way to the approved templates once it is closed.
  function majFenetre(conv) {
    const ligne = document.getElementById("fenetre-conv");
    if (ligne && conv.fenetre) {
      ligne.textContent = conv.fenetre.libelle;
      ligne.classList.toggle("ouverte", conv.fenetre.ouverte);
    }
    const fermee = Boolean(conv.fenetre_fermee);
    const modeles = document.getElementById("fenetre-fermee");
    if (modeles) modeles.hidden = !fermee;
    const formulaire = document.getElementById("form-repondre");
    if (formulaire) formulaire.hidden = fermee;
  }

  function majEntete(conv) {
    if (!conv) return;
    document.getElementById("etat-conv").replaceChildren(...marques(conv, true).childNodes);
    const resume = document.getElementById("resume-conv");
    resume.textContent = conv.resume || "";
    resume.hidden = !conv.resume || resume.dataset.remplace === "1";
    const humain = conv.est_humain;
    document.getElementById("form-reprendre").hidden = humain;
    document.getElementById("form-rendre").hidden = !humain;
    majFenetre(conv);
    const aide = document.getElementById("aide-reprise");
    if (aide) aide.hidden = humain;
    // A menu the user has changed and not saved yet keeps the user's choice.
    const choix = document.getElementById("choix-utilisateur");
    if (choix && !choix.dataset.modifie) choix.value = conv.attribue_a ?? "";
    const boutique = document.getElementById("choix-boutique");
    if (boutique && !boutique.dataset.modifie) boutique.value = conv.boutique_id ?? "";
  }

  // A reply being sent shows as a bubble of its own; the stored message that
  // comes back for it takes that bubble instead of a second one.
  function bulleEnAttente(m) {
    for (const li of fil.querySelectorAll("li.message.envoi-en-cours:not([data-id])"))
      if (m.classe === "technicien" && li.querySelector(".texte").textContent === m.texte) return li;
    return null;
  }

  function ajouterMessages(messages) {
    const nouveaux = messages.filter((m) => m.id > dernierId);
    if (!nouveaux.length) return;
    const suivre = enBas();
    fil.querySelector("li.vide")?.remove();
    for (const m of nouveaux) {
      dernierId = Math.max(dernierId, m.id);
      if (fil.querySelector(`li.message[data-id="${m.id}"]`)) continue;
      const attente = bulleEnAttente(m);
      if (attente) attente.dataset.id = m.id;
      else fil.append(rendu.elementMessage(m));
    }
    if (suivre) descendre();
  }

  // States of messages already shown; new ones came with their own.
  function majParId(liste, cle, dessiner) {
    for (const x of liste || []) {
      const li = fil.querySelector(`li.message[data-id="${x[cle]}"]`);
      if (li) dessiner(li, x);
    }
  }

  // Reactions, edits and deletions of messages already shown. A reaction
  // taken away leaves its message out of the list: its bubble loses it.
  function majMarques(marques) {
    const marquees = new Set();
    for (const m of marques || []) {
      const li = fil.querySelector(`li.message[data-id="${m.id}"]`);
      if (!li) continue;
      rendu.dessinerMarques(li, m);
      marquees.add(li);
    }
    for (const li of fil.querySelectorAll("li.message:has(> .reactions .reaction)"))
      if (!marquees.has(li)) rendu.dessinerMarques(li, { reactions: [] });
  }

  let lecture = null;
  let relire = false;
  function lire() {
    if (!tel) return Promise.resolve();
    if (lecture) {
      relire = true;
      return lecture;
    }
    lecture = requete(`/api/c/${encodeURIComponent(tel)}/messages?apres=${dernierId}`)
      .then((d) => {
        majEntete(d.conv);
        ajouterMessages(d.messages);
        majParId(d.envois, "id", rendu.dessinerEnvoi);
        majParId(d.fichiers, "message_id", rendu.dessinerFichier);
        majMarques(d.marques);
      }, () => {})
      .finally(() => {
        lecture = null;
        if (relire) {
          relire = false;
          lire();
        }
      });
    return lecture;
  }

  return { lire, descendre, majEntete };
}
