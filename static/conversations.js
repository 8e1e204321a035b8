// Conversation console: keeps the list, the counters and the open conversation
// fresh by polling, and never touches the reply box the user is typing in.
// Data from the server is always set as text, never as markup.
(function () {
  "use strict";
  const racine = document.getElementById("console");
  if (!racine) return;

  const PERIODE_MS = 4000;
  const tel = racine.dataset.tel || "";
  const requete = racine.dataset.requete || "";
  const titreBase = document.title;

  const el = (tag, classe, texte) => {
    const n = document.createElement(tag);
    if (classe) n.className = classe;
    if (texte !== undefined && texte !== null) n.textContent = String(texte);
    return n;
  };

  // The labels shown beside a conversation, in the list or in its header. Names,
  // labels and short dates come ready from the server, as the page's own.
  function marques(c, entete) {
    const m = el("span", "marques");
    const humain = c.est_humain;
    let t = humain ? (entete ? "Avec l'équipe" : "Équipe") : entete ? "Avec l'agent" : "Agent";
    if (humain && c.motif_libelle) t += " · " + c.motif_libelle;
    m.append(el("span", "etiquette " + (humain ? "equipe" : "agent"), t));
    if (c.haute) m.append(el("span", "etiquette haute", "Urgent"));
    if (c.attribue_nom) m.append(el("span", "etiquette", (entete ? "Attribuée à " : "") + c.attribue_nom));
    if (c.boutique) m.append(el("span", "etiquette", c.boutique));
    if (!entete && c.echec_envoi) m.append(el("span", "etiquette echec", "Échec d'envoi"));
    return m;
  }

  // ---- counters and page title ----
  function majEtat(etat) {
    document.getElementById("nb-attente").textContent = etat.en_attente;
    document.getElementById("nb-urgentes").textContent = etat.urgentes;
    document.getElementById("nb-non-lus").textContent = etat.non_lus;
    document.title = (etat.en_attente > 0 ? `(${etat.en_attente}) ` : "") + titreBase;
    const nav = document.getElementById("nav-attente");
    if (nav) {
      nav.textContent = etat.en_attente;
      nav.hidden = !(etat.en_attente > 0);
    }
  }

  // ---- list ----
  const liste = document.getElementById("liste");
  let listeVue = "";

  function elementListe(c) {
    const li = el("li");
    if (c.telephone === tel) li.classList.add("ouverte");
    if (c.est_humain) li.classList.add("avec-equipe");
    const a = el("a");
    a.href = c.lien;
    const haut = el("span", "ligne-haut");
    haut.append(el("span", "nom", c.nom_affiche));
    // The open conversation is being read: no badge for it.
    if (c.a_non_lus && c.telephone !== tel) {
      const p = el("span", "pastille", c.non_lus);
      p.title = "Messages non lus";
      haut.append(p);
    }
    haut.append(el("span", "heure", c.maj_court));
    a.append(haut, el("span", "dernier", c.dernier || ""), marques(c, false));
    li.append(a);
    return li;
  }

  function majListe(conversations) {
    const vue = JSON.stringify(conversations);
    if (vue === listeVue) return;  // unchanged: keep the DOM (and hover, focus) as it is
    listeVue = vue;
    const elements = conversations.map(elementListe);
    if (!elements.length) elements.push(el("li", "vide", "Aucune conversation."));
    liste.replaceChildren(...elements);
  }

  // ---- open conversation ----
  const fil = document.getElementById("fil");
  let dernierId = 0;
  fil?.querySelectorAll("li.message").forEach((li) => {
    dernierId = Math.max(dernierId, Number(li.dataset.id) || 0);
  });

  function elementMessage(m) {
    const li = el("li", "message " + m.classe);
    li.dataset.id = m.id;
    const heure = el("time", null, m.cree_court);
    heure.setAttribute("datetime", m.cree || "");
    li.append(el("span", "auteur", m.auteur_libelle), el("p", "texte", m.texte), heure);
    dessinerEnvoi(li, m.envoi);
    return li;
  }

  // ---- delivery of sent messages: ticks, failure and its retry ----
  // A bubble shows its state as the page does: one tick sent, two delivered,
  // two coloured read; a failure with its reason, and for a team member's
  // message a form that sends it again.
  function dessinerEnvoi(li, envoi) {
    const signature = envoi ? JSON.stringify(envoi) : "";
    if ((li.dataset.envoi || "") === signature) return;
    li.dataset.envoi = signature;
    li.querySelectorAll(":scope > .envoi, :scope > .echec-envoi, :scope > form.reessayer").forEach((n) => n.remove());
    li.classList.toggle("en-echec", Boolean(envoi && envoi.echec));
    if (!envoi) return;
    const marque = el("span", "envoi envoi-" + envoi.etat, envoi.coches);
    marque.title = envoi.libelle;
    marque.setAttribute("aria-label", envoi.libelle);
    li.append(marque);
    if (envoi.echec) li.append(el("p", "echec-envoi", "Non distribué : " + envoi.raison));
    if (envoi.reessayer) {
      const f = el("form", "reessayer");
      f.method = "post";
      f.action = `/c/${encodeURIComponent(tel)}/reessayer/${envoi.id}${requete}`;
      const j = el("input");
      j.type = "hidden";
      j.name = "jeton";
      j.value = velk.jeton();
      const b = el("button", "secondaire", "Réessayer");
      b.type = "submit";
      f.append(j, b);
      li.append(f);
    }
  }

  function majEnvois(envois) {
    for (const envoi of envois || []) {
      const li = fil.querySelector(`li.message[data-id="${envoi.id}"]`);
      if (li) dessinerEnvoi(li, envoi);
    }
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

  const enBas = () => fil.scrollHeight - fil.scrollTop - fil.clientHeight < 60;
  const descendre = () => { fil.scrollTop = fil.scrollHeight; };

  function majConversation(donnees) {
    const conv = donnees.conv;
    const etat = document.getElementById("etat-conv");
    etat.replaceChildren(...marques(conv, true).childNodes);
    const resume = document.getElementById("resume-conv");
    resume.textContent = conv.resume || "";
    resume.hidden = !conv.resume;
    const humain = conv.est_humain;
    document.getElementById("form-reprendre").hidden = humain;
    document.getElementById("form-rendre").hidden = !humain;
    majFenetre(conv);

    const nouveaux = donnees.messages.filter((m) => m.id > dernierId);
    if (!nouveaux.length) return;
    const suivre = enBas();
    fil.querySelector("li.vide")?.remove();
    for (const m of nouveaux) {
      fil.append(elementMessage(m));
      dernierId = Math.max(dernierId, m.id);
    }
    if (suivre) descendre();
  }

  // Polled states of messages already shown; new ones came with their own.
  function majConversationEnvois(donnees) {
    majEnvois(donnees.envois);
  }

  // ---- the customer's repair file, read for this conversation's number ----
  const dossier = document.getElementById("dossier");
  const SOURCES = { atelier: "VELK Atelier", demo: "données de démonstration" };

  function elementReparation(r) {
    const article = el("article", "reparation");
    const tete = el("div", "reparation-tete");
    tete.append(el("strong", null, r.reference || "Sans référence"));
    if (r.statut) tete.append(el("span", "etiquette", r.statut));
    article.append(tete);
    if (r.appareil) article.append(el("p", "reparation-appareil", r.appareil));
    const details = el("dl");
    const ligne = (terme, valeur) => { if (valeur) details.append(el("dt", null, terme), el("dd", null, valeur)); };
    if (r.devis)
      ligne("Devis", r.devis + (r.devis_jusqu_au ? ", valable jusqu'au " + r.devis_jusqu_au : ""));
    ligne("Boutique", r.boutique);
    if (details.childNodes.length) article.append(details);
    return article;
  }

  function afficherDossier(d) {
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
    contenu.replaceChildren(...titulaire, ...d.reparations.map(elementReparation));
  }

  async function lireDossier() {
    const bouton = document.getElementById("dossier-actualiser");
    bouton.disabled = true;
    try {
      afficherDossier(await velk.getJson(`/api/c/${encodeURIComponent(tel)}/reparations`));
    } catch (e) {
      afficherDossier({ erreur: `la console n'a pas pu le lire (${e.message})` });
    } finally {
      bouton.disabled = false;
    }
  }

  if (dossier && tel) {
    // On a phone the file folds below the header, so the messages come first.
    if (window.matchMedia("(max-width: 760px)").matches) dossier.open = false;
    document.getElementById("dossier-actualiser").addEventListener("click", lireDossier);
    lireDossier();
  }

  // ---- polling ----
  let enCours = false;
  async function rafraichir() {
    if (enCours || document.hidden) return;
    enCours = true;
    const taches = [
      velk.getJson("/api/etat").then(majEtat),
      velk.getJson("/api/conversations" + requete).then(majListe),
    ];
    if (tel) taches.push(velk.getJson(`/api/c/${encodeURIComponent(tel)}/messages?apres=${dernierId}`).then((d) => { majConversation(d); majConversationEnvois(d); }));
    await Promise.allSettled(taches);  // a failed poll is simply tried again later
    enCours = false;
  }

  // ---- reply box ----
  const zone = document.getElementById("texte-reponse");
  document.querySelectorAll("button.rapide").forEach((b) =>
    b.addEventListener("click", () => {
      const t = b.dataset.texte || "";
      if (!zone.value.trim()) zone.value = t;
      else zone.setRangeText(t, zone.selectionStart, zone.selectionEnd, "end");
      zone.focus();
    }),
  );
  zone?.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      zone.form.requestSubmit();
    }
  });
  // One click sends once; buttons come back when the page is shown again from history.
  const boutons = () => document.querySelectorAll(".panneau-conversation button[type=submit]");
  document.querySelectorAll(".panneau-conversation form").forEach((f) =>
    f.addEventListener("submit", () => {
      f.querySelectorAll("button[type=submit]").forEach((b) => { b.disabled = true; });
    }),
  );
  window.addEventListener("pageshow", () => boutons().forEach((b) => { b.disabled = false; }));

  if (fil) descendre();
  rafraichir();
  setInterval(rafraichir, PERIODE_MS);
  document.addEventListener("visibilitychange", () => { if (!document.hidden) rafraichir(); });
})();
