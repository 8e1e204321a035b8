// Simulator: writes as a customer would and shows the conversation as it is
// stored, read back by polling the console's messages endpoint.
import { requete } from "./commun/requete.js";

const $ = (id) => document.getElementById(id);
const fil = $("sim-fil");
const champTel = $("sim-tel");
const champTexte = $("sim-texte");
const bouton = $("sim-bouton");
const INTERVALLE_MS = 2500;
const AUTEURS = {
  client: "Client",
  agent: "Agent",
  auto: "Message d'attente (automatique)",
  technicien: "Équipe",
};

let tel = "";          // digits of the open number
let dernierId = 0;     // last message shown
let generation = 0;    // answers for a previous number are dropped
let envoiEnCours = false;
let minuterie = null;

const chiffres = (t) => String(t || "").replace(/\D/g, "");

function erreur(texte) {
  $("sim-erreur").textContent = texte || "";
  $("sim-erreur").hidden = !texte;
}

function enBas() {
  fil.scrollTop = fil.scrollHeight;
}

function bulle(m) {
  if (m.auteur === "systeme") {
    const p = document.createElement("p");
    p.className = "sim-systeme";
    p.textContent = m.texte;
    return p;
  }
  const div = document.createElement("div");
  div.className = "sim-bulle " + (m.auteur === "client" ? "sim-client-msg" : "sim-" + m.auteur);
  const auteur = document.createElement("span");
  auteur.className = "sim-auteur";
  auteur.textContent = AUTEURS[m.auteur] || m.auteur;
  if (m.auteur === "technicien" && m.utilisateur) auteur.textContent += " · " + m.utilisateur;
  const texte = document.createElement("span");
  texte.textContent = m.texte;
  div.append(auteur, texte);
  if (m.cree) {
    const heure = document.createElement("time");
    heure.dateTime = m.cree;
    heure.textContent = String(m.cree).slice(11, 16);
    div.append(heure);
  }
  return div;
}

function afficherConv(conv) {
  if (!conv) return;
  const equipe = conv.est_humain;
  const etat = $("sim-etat");
  etat.hidden = false;
  etat.textContent = equipe ? "Avec l'équipe" : "Agent";
  etat.className = "etiquette " + (equipe ? "equipe" : "agent");
  $("sim-equipe").hidden = !equipe;
  $("sim-whatsapp").hidden = conv.simulateur;
  $("sim-titre").textContent = (conv.prenom ? conv.prenom + " · " : "") + conv.telephone_affiche;
}

function ajouterMessages(messages) {
  if (!messages.length) return;
  fil.querySelector(".sim-vide")?.remove();
  for (const m of messages) {
    if (m.id <= dernierId) continue;
    // The stored copy replaces the bubble shown while sending.
    if (m.auteur === "client") {
      const attente = [...fil.querySelectorAll(".sim-en-cours")].find((b) => b.dataset.texte === m.texte.trim());
      attente?.remove();
    }
    fil.insertBefore(bulle(m), fil.querySelector(".sim-en-cours"));
    dernierId = m.id;
  }
  enBas();
}

async function rafraichir() {
  if (!tel) return;
  const g = generation;
  try {
    const r = await requete(`/api/c/${tel}/messages?apres=${dernierId}`);
    if (g !== generation) return;
    const messages = Array.isArray(r) ? r : r.messages || [];
    ajouterMessages(messages);
    afficherConv(r.conv);
  } catch (e) {
    if (g === generation) erreur("Impossible de lire la conversation (" + e.message + ").");
  }
}

function relancer() {
  clearInterval(minuterie);
  minuterie = setInterval(() => {
    if (!document.hidden) rafraichir();
  }, INTERVALLE_MS);
}

function ouvrir(valeur) {
  const n = chiffres(valeur);
  if (n.length < 8 || n.length > 15) {
    erreur("Numéro invalide : indicatif compris, 8 à 15 chiffres.");
    champTel.focus();
    return false;
  }
  if (n.startsWith("0")) {
    erreur("Numéro sans indicatif du pays : il commence par l'indicatif (ex. 2250708123456), pas par 0.");
    champTel.focus();
    return false;
  }
  erreur("");
  if (n === tel) return true;
  generation++;
  tel = n;
  dernierId = 0;
  champTel.value = n;
  fil.replaceChildren();
  const vide = document.createElement("p");
  vide.className = "sim-vide";
  vide.textContent = "Aucun message pour ce numéro. Écrivez le premier.";
  fil.append(vide);
  $("sim-titre").textContent = "+" + n;
  $("sim-lien").href = "/c/" + n;
  $("sim-lien").hidden = false;
  $("sim-equipe").hidden = true;
  $("sim-whatsapp").hidden = true;
  $("sim-etat").hidden = true;
  document.querySelectorAll(".sim-client").forEach((b) => b.classList.toggle("choisi", b.dataset.tel === n));
  history.replaceState(null, "", "?tel=" + n);
  rafraichir();
  relancer();
  return true;
}

async function envoyer() {
  if (envoiEnCours) return;
  const texte = champTexte.value.trim();
  if (!texte) {
    erreur("Le message est vide.");
    return;
  }
  if (!ouvrir(champTel.value)) return;
  erreur("");
  envoiEnCours = true;
  bouton.disabled = true;
  const g = generation;
  const numero = tel;
  fil.querySelector(".sim-vide")?.remove();
  const attente = bulle({ auteur: "client", texte });
  attente.classList.add("sim-en-cours");
  attente.dataset.texte = texte;
  fil.append(attente);
  enBas();
  champTexte.value = "";
  $("sim-ecrit").hidden = false;
  let envoye = false;
  try {
    await requete("/api/simulateur/message", { json: { telephone: numero, texte } });
    envoye = true;
  } catch (e) {
    if (g === generation) {
      attente.remove();
      champTexte.value = texte;
      erreur(e.message);
    }
  } finally {
    envoiEnCours = false;
    bouton.disabled = false;
    $("sim-ecrit").hidden = true;
    if (g === generation) await rafraichir();
    if (envoye) attente.remove();  // the stored copy is shown by now
    champTexte.focus();
  }
}

$("sim-numero").addEventListener("submit", (ev) => {
  ev.preventDefault();
  if (ouvrir(champTel.value)) champTexte.focus();
});
champTel.addEventListener("change", () => {
  if (chiffres(champTel.value)) ouvrir(champTel.value);
});
$("sim-envoi").addEventListener("submit", (ev) => {
  ev.preventDefault();
  envoyer();
});
champTexte.addEventListener("keydown", (ev) => {
  if (ev.key === "Enter" && !ev.shiftKey && !ev.isComposing) {
    ev.preventDefault();
    envoyer();
  }
});
document.querySelectorAll(".sim-client").forEach((b) =>
  b.addEventListener("click", () => {
    if (ouvrir(b.dataset.tel)) champTexte.focus();
  })
);
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) rafraichir();
});

const initial = new URLSearchParams(location.search).get("tel");
if (initial) ouvrir(initial);
