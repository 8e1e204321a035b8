// Shared helpers of the console pages, and the console live: one event stream
// per tab (the server pushes messages, state changes and counters), polling
// when the stream cannot be opened, the navigation badge, the tab title and
// the alerts when a customer waits for a person.
(function () {
  "use strict";
  const jeton = () => document.querySelector('meta[name="jeton"]')?.content || "";

  // "1 urgente", "0 urgente", "2 urgentes".
  const pluriel = (n, singulier, plurielTexte) => (Math.abs(Number(n)) >= 2 ? plurielTexte : singulier);

  // Scripts send POSTs with the form token in a header.
  window.velk = {
    jeton,
    pluriel,
    async postJson(url, corps) {
      const r = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Jeton": jeton() },
        body: JSON.stringify(corps),
        credentials: "same-origin",
      });
      return r;
    },
    async getJson(url) {
      const r = await fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } });
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    },
    // Posts a page's form as the browser would, asking for JSON instead of
    // the page. Resolves with the answer's JSON; rejects with an Error whose
    // message is the server's French text (or a connection failure).
    async posterFormulaire(form, champs) {
      const donnees = new FormData(form);
      for (const [cle, valeur] of Object.entries(champs || {})) donnees.set(cle, valeur);
      let r;
      try {
        r = await fetch(form.action, {
          method: "POST",
          body: donnees,
          credentials: "same-origin",
          headers: { Accept: "application/json", "X-Jeton": jeton() },
        });
      } catch (e) {
        throw new Error("Connexion au serveur impossible.");
      }
      if (!r.ok) {
        const texte = (await r.text().catch(() => "")).trim();
        throw new Error(texte && texte.length < 300 ? texte : "Erreur du serveur (HTTP " + r.status + ").");
      }
      return r.json();
    },
  };

  // Highlights the current section in the navigation.
  const section = document.body.dataset.section;
  if (section) document.querySelector(`[data-nav="${section}"]`)?.classList.add("actif");

  // Escape closes the phone's menu.
  document.addEventListener("keydown", (ev) => {
    const menu = document.getElementById("menu-bascule");
    if (ev.key === "Escape" && menu?.checked) menu.checked = false;
  });

  // ---- the live console: only for a logged-in user ----
  if (!("evenement" in document.body.dataset)) return;
  const reglages = {
    son: document.body.dataset.son === "1",
    notifications: document.body.dataset.notifications === "1",
  };
  const titreBase = document.title.replace(/^\(\d+\) /, "");
  let dernierEtat = null;

  // Badge and title: how many conversations wait for the team.
  function majCompteurs(etat) {
    const n = Number(etat.en_attente) || 0;
    document.querySelectorAll(".js-attente").forEach((b) => {
      b.textContent = n;
      b.hidden = !(n > 0);
      b.title = n + " " + pluriel(n, "conversation attend", "conversations attendent") + " l'équipe";
    });
    document.title = (n > 0 ? `(${n}) ` : "") + titreBase;
    // Without the stream, a rise of the count is the only sign of a hand-off.
    if (modePolling && dernierEtat && n > dernierEtat.en_attente)
      alerter({ nom: null, tel: null }, "attente-" + n + "-" + Date.now());
    dernierEtat = etat;
    document.dispatchEvent(new CustomEvent("velk:compteurs", { detail: etat }));
  }

  // ---- alerts ----
  let audio = null;
  function sonner() {
    if (!reglages.son) return;
    try {
      audio = audio || new (window.AudioContext || window.webkitAudioContext)();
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
    } catch (e) {
      // No sound device, or the browser waits for a first click: the title still says it.
    }
  }

  // One tab of the browser alerts for an event, not every open tab: the
  // event's key is claimed in shared storage, under a lock that all the
  // tabs of the console share where the browser has one.
  function claimer(cle) {
    try {
      const vues = JSON.parse(localStorage.getItem("velk-alertes") || "[]");
      if (vues.includes(cle)) return false;
      localStorage.setItem("velk-alertes", JSON.stringify([...vues.slice(-19), cle]));
    } catch (e) {
      // Storage refused: every tab alerts.
    }
    return true;
  }

  function alerter(d, cle) {
    const faire = () => { if (claimer(cle)) sonnerEtNotifier(d); };
    if (navigator.locks) navigator.locks.request("velk-alertes", faire).catch(faire);
    else faire();
  }

  function sonnerEtNotifier(d) {
    sonner();
    if (!reglages.notifications || !("Notification" in window) || Notification.permission !== "granted") return;
    const titre = d.nom ? d.nom + " attend l'équipe" : "Un client attend l'équipe";
    try {
      const n = new Notification(titre, {
        body: d.urgent ? "Conversation urgente" : "Ouvrez la conversation pour lui répondre.",
        tag: "velk-" + (d.tel || "attente"),
        icon: "/static/icone.svg",
      });
      n.onclick = () => {
        window.focus();
        if (d.tel) location.href = "/c/" + encodeURIComponent(d.tel);
        n.close();
      };
    } catch (e) {
      // Some browsers only notify from a service worker: the sound and the title remain.
    }
  }

  // The button that asks for desktop notifications, never asked at page load.
  function majBoutonsNotifications() {
    const possible = "Notification" in window && reglages.notifications;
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
  document.addEventListener("click", (ev) => {
    const b = ev.target.closest(".js-notifications");
    if (!b || !("Notification" in window)) return;
    Notification.requestPermission().then(majBoutonsNotifications, majBoutonsNotifications);
  });
  majBoutonsNotifications();

  // ---- events: stream first, polling when it cannot be opened ----
  const diffuser = (type, detail) => document.dispatchEvent(new CustomEvent("velk:" + type, { detail }));
  const PERIODE_POLLING_MS = document.getElementById("console") ? 4000 : 10000;
  let modePolling = false;
  let minuteurPolling = null;
  let source = null;

  const lireCompteurs = () => window.velk.getJson("/api/etat").then(majCompteurs, () => {});

  function passerAuPolling() {
    if (modePolling) return;
    modePolling = true;
    document.body.dataset.direct = "polling";
    diffuser("polling", {});
    minuteurPolling = setInterval(() => {
      if (document.hidden) return;
      lireCompteurs();
      diffuser("sondage", {});
    }, PERIODE_POLLING_MS);
    // The stream is tried again now and then: the server may have room again.
    setTimeout(ouvrirFlux, 60000);
  }

  function ouvrirFlux() {
    if (!("EventSource" in window)) return passerAuPolling();
    source?.close();
    const depuis = document.body.dataset.evenement;
    source = new EventSource("/api/flux" + (depuis ? "?depuis=" + encodeURIComponent(depuis) : ""));
    source.addEventListener("open", () => {
      if (modePolling) {
        modePolling = false;
        clearInterval(minuteurPolling);
      }
      document.body.dataset.direct = "flux";
      lireCompteurs();
      diffuser("ouvert", {});
    });
    source.addEventListener("error", () => {
      // The browser reconnects by itself, resuming with Last-Event-ID; a
      // refusal (no session, too many tabs) closes the stream for good.
      if (source.readyState !== EventSource.CLOSED) return;
      if (modePolling) setTimeout(ouvrirFlux, 60000);
      else passerAuPolling();
    });
    const lire = (ev) => {
      try {
        return JSON.parse(ev.data);
      } catch (e) {
        return {};
      }
    };
    source.addEventListener("compteurs", (ev) => majCompteurs(lire(ev)));
    source.addEventListener("message", (ev) => diffuser("message", lire(ev)));
    source.addEventListener("conversation", (ev) => {
      const d = lire(ev);
      if (d.alerte) alerter(d, "e" + ev.lastEventId);
      diffuser("conversation", d);
    });
    // The session ended on the server (logout elsewhere, password changed,
    // account deactivated): the login page says what to do next.
    source.addEventListener("fin_session", () => {
      source.close();
      window.location.assign("/connexion?suite=" + encodeURIComponent(location.pathname));
    });
    source.addEventListener("resynchro", () => {
      lireCompteurs();
      diffuser("resynchro", {});
    });
  }

  // A tab closed or left frees its stream at once.
  window.addEventListener("pagehide", () => source?.close());
  window.addEventListener("pageshow", (ev) => {
    if (ev.persisted) ouvrirFlux();
  });
  lireCompteurs();
  ouvrirFlux();
})();
