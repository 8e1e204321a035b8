// Settings page: copy buttons, confirmations, the week editor and the
// knowledge counter.
import { requete } from "./commun/requete.js";

// Copy to the clipboard; the fallback covers pages served over plain HTTP
// from another machine, where the clipboard API is unavailable.
document.querySelectorAll("[data-copier]").forEach((bouton) => {
  bouton.addEventListener("click", async () => {
    const champ = document.getElementById(bouton.dataset.copier);
    if (!champ) return;
    try {
      await navigator.clipboard.writeText(champ.value);
    } catch (e) {
      champ.select();
      document.execCommand("copy");
    }
    const texte = bouton.textContent;
    bouton.textContent = "Copié";
    setTimeout(() => (bouton.textContent = texte), 1500);
  });
});

// A form, or only one of its buttons, may ask for confirmation.
document.querySelectorAll("form").forEach((form) => {
  form.addEventListener("submit", (ev) => {
    const message = ev.submitter?.dataset.confirmer || form.dataset.confirmer;
    if (message && !window.confirm(message)) ev.preventDefault();
  });
});

// A day ticked open shows its times, prefilled when they are empty. A range
// the server would store closed is flagged before the form is posted.
const plage = (a, b) => `${a.value || "--:--"} → ${b.value || "--:--"}`;
const probleme = (coche, debut, fin, debut2, fin2) => {
  if (!coche.checked) return "";
  // "HH:MM" texts compare as times.
  if (!debut.value || !fin.value || debut.value >= fin.value)
    return `${plage(debut, fin)} n'est pas une plage possible : le jour serait enregistré fermé.`;
  if (!debut2.value && !fin2.value) return "";
  if (!debut2.value || !fin2.value || debut2.value >= fin2.value || debut2.value < fin.value)
    return `${plage(debut2, fin2)} n'est pas une seconde plage possible après ${fin.value}.`;
  return "";
};
document.querySelectorAll(".semaine .jour").forEach((jour) => {
  const coche = jour.querySelector('input[type="checkbox"]');
  const [debut, fin, debut2, fin2] = jour.querySelectorAll('input[type="time"]');
  const alerte = jour.querySelector(".jour-alerte");
  const verifier = () => {
    const message = probleme(coche, debut, fin, debut2, fin2);
    alerte.textContent = message;
    alerte.hidden = !message;
    jour.classList.toggle("invalide", !!message);
    fin.setCustomValidity(message);
  };
  coche.addEventListener("change", () => {
    jour.classList.toggle("ferme", !coche.checked);
    if (coche.checked && !debut.value && !fin.value) {
      debut.value = "09:00";
      fin.value = "18:00";
    }
    verifier();
  });
  [debut, fin, debut2, fin2].forEach((champ) => champ.addEventListener("input", verifier));
  verifier();
});

// Exceptional closures: rows added from the last blank one, removed at will.
const fermetures = document.getElementById("liste-fermetures");
if (fermetures) {
  const modele = fermetures.lastElementChild.cloneNode(true);
  fermetures.addEventListener("click", (ev) => {
    const bouton = ev.target.closest("[data-retirer-fermeture]");
    if (!bouton) return;
    const ligne = bouton.closest("li");
    if (fermetures.children.length > 1) ligne.remove();
    else ligne.querySelectorAll("input").forEach((c) => (c.value = ""));
  });
  document.getElementById("ajouter-fermeture").addEventListener("click", () => {
    const ligne = modele.cloneNode(true);
    fermetures.append(ligne);
    ligne.querySelector('input[type="date"]').focus();
  });
}

const zone = document.getElementById("connaissances");
const compte = document.getElementById("connaissances-compte");
if (zone && compte) {
  const max = Number(zone.dataset.max);
  const majCompte = () => {
    const n = Array.from(zone.value.replace(/\r\n/g, "\n")).length;
    compte.textContent = `${n.toLocaleString("fr-FR")} / ${max.toLocaleString("fr-FR")} caractères` +
      (n > max ? " : le texte sera coupé à l'enregistrement." : "");
  };
  zone.addEventListener("input", majCompte);
  majCompte();
}

// "Sauvegarder maintenant": the copy is made while the button says so, then
// downloaded; a failure is told in place.
const formSauvegarde = document.querySelector("form.sauvegarder-maintenant");
formSauvegarde?.addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const bouton = formSauvegarde.querySelector("button");
  const etat = formSauvegarde.querySelector(".etat-sauvegarde");
  bouton.disabled = true;
  etat.textContent = "Sauvegarde en cours…";
  try {
    const vue = await requete(formSauvegarde.action, { donnees: new FormData(formSauvegarde) });
    etat.textContent = `Sauvegarde faite le ${vue.date} : le téléchargement commence.`;
    const lien = document.createElement("a");
    lien.href = "/reglages/sauvegarde";
    lien.download = "";
    document.body.append(lien);
    lien.click();
    lien.remove();
  } catch (e) {
    etat.textContent = e.message;
  } finally {
    bouton.disabled = false;
  }
});

// What the retention typed would erase, before it is saved.
const mois = document.getElementById("conservation_mois");
const apercu = document.getElementById("conservation-apercu");
if (mois && apercu) {
  let attente = null;
  let demande = 0;
  const majApercu = async () => {
    const n = Number(mois.value);
    const numero = ++demande;
    if (!mois.value.trim() || !Number.isInteger(n) || n <= 0) {
      apercu.textContent = "Aucune conversation ne sera effacée automatiquement.";
      return;
    }
    try {
      const d = await requete(`/api/reglages/conservation?mois=${encodeURIComponent(n)}`);
      if (numero !== demande) return;
      apercu.textContent = d.mois === null
        ? "Un nombre de mois entre 1 et 600."
        : `La prochaine exécution effacera ${d.nombre.toLocaleString("fr-FR")} conversation(s).`;
    } catch {
      if (numero === demande) apercu.textContent = "Impossible de compter les conversations pour l'instant.";
    }
  };
  mois.addEventListener("input", () => {
    clearTimeout(attente);
    attente = setTimeout(majApercu, 300);
  });
}
