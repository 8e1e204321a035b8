// Quick replies: a button puts its text at the cursor, and "/" at the start
// of the reply box opens them, filtered by what follows.
import { el } from "../commun/texte.js";

const plier = (s) => s.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

// `valeurs`: what {prenom} and {entreprise} stand for in this conversation.
export function creerRapides(zone, valeurs) {
  const boutons = [...document.querySelectorAll("button.rapide")];
  const rapides = boutons.map((b) => ({ titre: b.textContent.trim(), texte: b.dataset.texte || "" }));
  const selecteur = document.getElementById("selecteur-rapides");
  let choix = [];
  let actif = 0;

  // An unknown value leaves its placeholder as typed: the send stops on it.
  const remplir = (texte) => texte.replace(/\{(prenom|entreprise)\}/g, (tout, nom) => valeurs[nom] || tout);

  // Inserts at the cursor (over the selection), apart from the text around it.
  function inserer(texte, debut = zone.selectionStart, fin = zone.selectionEnd) {
    let t = remplir(texte);
    const avant = zone.value.slice(0, debut);
    const apres = zone.value.slice(fin);
    if (avant && !/\s$/.test(avant)) t = (t.includes("\n") ? "\n" : " ") + t;
    if (apres && !/^\s/.test(apres)) t += " ";
    zone.setRangeText(t, debut, fin, "end");
    zone.focus();
    zone.dispatchEvent(new Event("input"));
  }

  function fermer() {
    if (!selecteur || selecteur.hidden) return false;
    selecteur.hidden = true;
    zone.setAttribute("aria-expanded", "false");
    zone.removeAttribute("aria-activedescendant");
    return true;
  }

  function choisir(i) {
    const r = choix[i];
    if (!r) return;
    fermer();
    inserer(r.texte, 0, zone.selectionStart);
  }

  function majSelecteur() {
    if (!selecteur || !rapides.length) return;
    const m = /^\/(\S*)$/.exec(zone.value.slice(0, zone.selectionStart));
    if (!m || zone.value.slice(zone.selectionStart).trim()) return fermer();
    const filtre = plier(m[1]);
    choix = rapides.filter((r) => plier(r.titre + " " + r.texte).includes(filtre));
    actif = Math.min(actif, Math.max(choix.length - 1, 0));
    const elements = choix.map((r, i) => {
      const li = el("li", i === actif ? "actif" : "");
      li.id = "rapide-" + i;
      li.setAttribute("role", "option");
      li.setAttribute("aria-selected", String(i === actif));
      li.append(el("strong", null, r.titre), el("span", "discret", r.texte));
      li.addEventListener("mousedown", (ev) => {
        ev.preventDefault();
        choisir(i);
      });
      return li;
    });
    if (!elements.length) elements.push(el("li", "vide", "Aucune réponse rapide ne correspond."));
    selecteur.replaceChildren(...elements);
    selecteur.hidden = false;
    zone.setAttribute("aria-expanded", "true");
    if (choix.length) zone.setAttribute("aria-activedescendant", "rapide-" + actif);
  }

  boutons.forEach((b) => b.addEventListener("click", () => inserer(b.dataset.texte || "")));
  zone.addEventListener("input", () => {
    actif = 0;
    majSelecteur();
  });
  zone.addEventListener("blur", () => setTimeout(fermer, 150));

  // The reply box's keys while the list is open; true when the key was theirs.
  function touche(ev) {
    const ouvert = selecteur && !selecteur.hidden && choix.length;
    if (!ouvert) return false;
    if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
      ev.preventDefault();
      actif = (actif + (ev.key === "ArrowDown" ? 1 : choix.length - 1)) % choix.length;
      majSelecteur();
      return true;
    }
    if ((ev.key === "Enter" || ev.key === "Tab") && !ev.ctrlKey && !ev.metaKey && !ev.shiftKey) {
      ev.preventDefault();
      choisir(actif);
      return true;
    }
    return false;
  }

  return { fermer, touche };
}
