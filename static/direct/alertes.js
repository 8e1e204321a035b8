// Alerts when a customer waits for a person: a short sound, a desktop
// notification, once across the console's open tabs.
import { pluriel } from "../commun/texte.js";

// One tab of the browser alerts for an event, not every open tab: the tab
// that takes the event's lock alerts, and the key is also kept in shared
// storage for a tab that sees the event again later (a stream resumed).
const GARDE_ALERTE_MS = 30000;
function claimer(cle) {
  try {
    const vues = JSON.parse(localStorage.getItem("velk-alertes") || "[]");
    if (vues.includes(cle)) return false;
    localStorage.setItem("velk-alertes", JSON.stringify([...vues.slice(-19), cle]));
  } catch {
    // Storage refused: every tab alerts.
  }
  return true;
}

// The two-tone alert. Browsers keep audio off until a first click in the
// page (the console opened by itself at start-up): while they do, a
// one-click "Activer le son" shows.
function creerSon() {
  const Contexte = window.AudioContext || window.webkitAudioContext;
  if (!Contexte) return () => {};
  let audio = null;
  try {
    audio = new Contexte();
  } catch {
    return () => {};
  }
  const boutons = document.querySelectorAll(".js-activer-son");
  const majBoutons = () => boutons.forEach((b) => { b.hidden = audio.state === "running"; });
  audio.addEventListener("statechange", majBoutons);
  const reprendre = () => audio.resume().then(majBoutons, majBoutons);
  boutons.forEach((b) => b.addEventListener("click", reprendre));
  // Any first click or key in the page lets the sound play as well.
  for (const type of ["pointerdown", "keydown"]) document.addEventListener(type, reprendre, { once: true });
  majBoutons();
  return () => {
    try {
      const t = audio.currentTime;
      for (const [debut, frequence] of [[0, 880], [0.16, 1175]]) {
        const osc = audio.createOscillator();
        const gain = audio.createGain();
        osc.frequency.value = frequence;
        gain.gain.setValueAtTime(0.0001, t + debut);
        gain.gain.exponentialRampToValueAtTime(0.25, t + debut + 0.02);
        gain.gain.exponentialRampToValueAtTime(0.0001, t + debut + 0.14);
        osc.connect(gain).connect(audio.destination);
        osc.start(t + debut);
        osc.stop(t + debut + 0.15);
      }
    } catch {
      // No sound device: the title still says it.
    }
  };
}

// The conversation a visible tab shows is in view: nobody needs an alert for
// it. Each such tab says so in shared storage, kept fresh while it shows.
const EN_VUE_MS = 45000;
const cleVue = (tel) => "velk-en-vue-" + tel;

function signalerEnVue() {
  const tel = document.getElementById("console")?.dataset.tel;
  if (!tel) return;
  const dire = () => {
    try {
      if (document.hidden) localStorage.removeItem(cleVue(tel));
      else localStorage.setItem(cleVue(tel), String(Date.now()));
    } catch {
      // Storage refused: alerts come as before.
    }
  };
  dire();
  document.addEventListener("visibilitychange", dire);
  setInterval(dire, EN_VUE_MS / 3);
  window.addEventListener("pagehide", () => {
    try { localStorage.removeItem(cleVue(tel)); } catch { /* nothing kept */ }
  });
}

function enVue(tel) {
  if (!tel) return false;
  try {
    return Date.now() - Number(localStorage.getItem(cleVue(tel)) || 0) < EN_VUE_MS;
  } catch {
    return false;
  }
}

function notifier(d) {
  if (!("Notification" in window) || Notification.permission !== "granted") return;
  const nom = d.nom || "Un client";
  const titre = d.attribuee ? "Conversation attribuée : " + nom : nom + " attend l'équipe";
  const corps = (d.urgent ? "Urgent · " : "") + (d.extrait || "Ouvrez la conversation pour lui répondre.");
  try {
    const n = new Notification(titre, {
      body: corps,
      tag: "velk-" + (d.tel || "attente"),
      icon: "/static/icone.svg",
    });
    n.onclick = () => {
      window.focus();
      if (d.tel) location.href = "/c/" + encodeURIComponent(d.tel);
      n.close();
    };
  } catch {
    // Some browsers only notify from a service worker: the sound and the title remain.
  }
}

// The button that asks for desktop notifications, never asked at page load.
function majBoutonsNotifications(permises) {
  const possible = "Notification" in window && permises;
  document.querySelectorAll(".js-notifications").forEach((b) => {
    b.hidden = !possible || Notification.permission !== "default";
  });
  document.querySelectorAll(".js-notifications-etat").forEach((p) => {
    if (!("Notification" in window)) p.textContent = "Ce navigateur n'affiche pas de notifications.";
    else if (Notification.permission === "granted") p.textContent = "Notifications autorisées dans ce navigateur.";
    else if (Notification.permission === "denied")
      p.textContent = "Notifications bloquées dans ce navigateur : autorisez-les dans les réglages du site.";
    else p.textContent = "";
  });
}

// `reglages`: the body's data-son and data-notifications ("1" when on).
// Returns alerter(d, cle) for an event d {nom, tel, urgent, extrait,
// attribuee} of key `cle`; none for a conversation in view.
export function demarrerAlertes(reglages) {
  const son = reglages.son === "1" ? creerSon() : () => {};
  const notifications = reglages.notifications === "1";
  document.addEventListener("click", (ev) => {
    const b = ev.target.closest(".js-notifications");
    if (!b || !("Notification" in window)) return;
    const maj = () => majBoutonsNotifications(notifications);
    Notification.requestPermission().then(maj, maj);
  });
  majBoutonsNotifications(notifications);

  const sonnerEtNotifier = (d) => {
    son();
    if (notifications) notifier(d);
  };
  signalerEnVue();
  return function alerter(d, cle) {
    if (enVue(d.tel)) return;
    const faire = () => { if (claimer(cle)) sonnerEtNotifier(d); };
    if (!navigator.locks) return faire();
    // The event's own lock, held a while by the tab that takes it: the other
    // tabs find it taken at once, where shared storage may lag between them.
    navigator.locks
      .request("velk-alerte-" + cle, { ifAvailable: true }, (verrou) => {
        if (!verrou) return undefined;
        faire();
        return new Promise((ok) => setTimeout(ok, GARDE_ALERTE_MS));
      })
      .catch(faire);
  };
}

// Badge and title: how many conversations wait for the team.
export function afficherCompteurs(etat, titreBase) {
  const n = Number(etat.en_attente) || 0;
  document.querySelectorAll(".js-attente").forEach((b) => {
    b.textContent = n;
    b.hidden = !(n > 0);
    b.title = n + " " + pluriel(n, "conversation attend", "conversations attendent") + " l'équipe";
  });
  document.title = (n > 0 ? `(${n}) ` : "") + titreBase;
}
