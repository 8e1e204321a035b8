// The console live: one event stream per tab (the server pushes messages,
// state changes and counters), polling when the stream cannot be opened,
// and a banner whenever the program cannot be reached. Pages follow the
// events as "velk:<type>" on the document.
import { requete } from "../commun/requete.js";
import { afficherCompteurs } from "./alertes.js";

const diffuser = (type, detail) => document.dispatchEvent(new CustomEvent("velk:" + type, { detail }));

// The banner says the truth about the link to the program: lost (and being
// tried again), then back for a few seconds.
function creerBandeau() {
  const bandeau = document.getElementById("bandeau-liaison");
  let perdue = false;
  let minuteur = null;
  return {
    perdue() {
      if (perdue || !bandeau) return;
      perdue = true;
      clearTimeout(minuteur);
      bandeau.textContent = "Connexion perdue, nouvel essai…";
      bandeau.className = "bandeau-liaison perdue";
      bandeau.hidden = false;
      document.body.dataset.liaison = "perdue";
    },
    retablie() {
      if (!perdue || !bandeau) return;
      perdue = false;
      document.body.dataset.liaison = "ok";
      bandeau.textContent = "Connexion rétablie.";
      bandeau.className = "bandeau-liaison retablie";
      minuteur = setTimeout(() => { bandeau.hidden = true; }, 4000);
    },
  };
}

export function demarrerFlux(alerter) {
  const bandeau = creerBandeau();
  const titreBase = document.title.replace(/^\(\d+\) /, "");
  const PERIODE_POLLING_MS = document.getElementById("console") ? 4000 : 10000;
  let dernierEtat = null;
  let modePolling = false;
  let minuteurPolling = null;
  let source = null;

  function majCompteurs(etat) {
    afficherCompteurs(etat, titreBase);
    // Without the stream, a rise of the count is the only sign of a hand-off.
    if (modePolling && dernierEtat && etat.en_attente > dernierEtat.en_attente)
      alerter({ nom: null, tel: null }, "attente-" + etat.en_attente + "-" + Date.now());
    dernierEtat = etat;
    diffuser("compteurs", etat);
  }

  const lireCompteurs = () =>
    requete("/api/etat").then(
      (etat) => {
        bandeau.retablie();
        majCompteurs(etat);
      },
      (e) => { if (e.reseau) bandeau.perdue(); },
    );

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

  const lire = (ev) => {
    try {
      return JSON.parse(ev.data);
    } catch {
      return {};
    }
  };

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
      bandeau.retablie();
      lireCompteurs();
      diffuser("ouvert", {});
    });
    source.addEventListener("error", () => {
      // The browser reconnects by itself, resuming with Last-Event-ID, while
      // the banner says so; a refusal (no session, too many tabs) closes the
      // stream for good, and the counters' reading tells which.
      if (source.readyState !== EventSource.CLOSED) return bandeau.perdue();
      lireCompteurs();
      if (modePolling) setTimeout(ouvrirFlux, 60000);
      else passerAuPolling();
    });
    source.addEventListener("compteurs", (ev) => majCompteurs(lire(ev)));
    source.addEventListener("message", (ev) => diffuser("message", lire(ev)));
    source.addEventListener("conversation", (ev) => {
      const d = lire(ev);
      if (d.alerte) alerter(d, "e" + ev.lastEventId);
      else if (d.attribuee_a !== undefined && String(d.attribuee_a) === document.body.dataset.utilisateur)
        alerter({ ...d, attribuee: true }, "a" + ev.lastEventId);
      diffuser("conversation", d);
    });
    source.addEventListener("resynchro", () => {
      lireCompteurs();
      diffuser("resynchro", {});
    });
    // A session ended on the server closes its stream after "fin_session":
    // the reconnection is refused, and the page then asks for a login in place.
  }

  // A tab closed or left frees its stream at once.
  window.addEventListener("pagehide", () => source?.close());
  window.addEventListener("pageshow", (ev) => {
    if (ev.persisted) ouvrirFlux();
  });
  // Logged in again after the session ended: the stream opens anew.
  document.addEventListener("velk:reconnecte", () => {
    if (modePolling) {
      modePolling = false;
      clearInterval(minuteurPolling);
    }
    ouvrirFlux();
  });
  lireCompteurs();
  ouvrirFlux();
}
