// Conversation console: the list, the counters and the open conversation
// follow the console's events (app.js), or poll when the stream is down. The
// reply box sends in place, quick replies go in at the cursor, and the
// keyboard walks the list. Data from the server is always set as text,
// never as markup.
(function () {
  "use strict";
  const racine = document.getElementById("console");
  if (!racine) return;

  const tel = racine.dataset.tel || "";
  const requete = racine.dataset.requete || "";
  const pluriel = velk.pluriel;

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

  // ---- counters ----
  function majCompteurs(etat) {
    const poser = (id, n, singulier, plurielTexte) => {
      document.getElementById("nb-" + id).textContent = n;
      document.getElementById("lib-" + id).textContent = pluriel(n, singulier, plurielTexte);
    };
    poser("attente", etat.en_attente, "avec l'équipe", "avec l'équipe");
    poser("urgentes", etat.urgentes, "urgente", "urgentes");
    poser("non-lus", etat.non_lus, "non lu", "non lus");
  }
  document.addEventListener("velk:compteurs", (ev) => majCompteurs(ev.detail));

  // ---- list ----
  const liste = document.getElementById("liste");
  let listeVue = "";

  function elementListe(c) {
    const li = el("li");
    if (c.telephone === tel) li.classList.add("ouverte");
    if (c.est_humain) li.classList.add("avec-equipe");
    if (c.haute) li.classList.add("urgente");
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
    a.append(haut, el("span", "dernier", c.dernier || ""));
    if (c.attente) a.append(el("span", "attente", c.attente));
    a.append(marques(c, false));
    li.append(a);
    return li;
  }

  function majListe(conversations) {
    const vue = JSON.stringify(conversations);
    if (vue === listeVue) return;  // unchanged: keep the DOM (and hover, focus) as it is
    listeVue = vue;
    const focus = document.activeElement?.closest?.("#liste a")?.getAttribute("href");
    const elements = conversations.map(elementListe);
    if (!elements.length) elements.push(el("li", "vide", "Aucune conversation."));
    liste.replaceChildren(...elements);
    if (focus) liste.querySelector(`a[href="${CSS.escape(focus)}"]`)?.focus();
  }

  const lireListe = () => velk.getJson("/api/conversations" + requete).then(majListe, () => {});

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
    dessinerFichier(li, m.fichier);
    dessinerEnvoi(li, m.envoi);
    return li;
  }

  // ---- files of messages: thumbnails, players, document links ----
  // A file shows under its mention once fetched; before that, or when the
  // fetch failed or the file was deleted, a line says so.
  function dessinerFichier(li, f) {
    const signature = f ? JSON.stringify(f) : "";
    if ((li.dataset.fichier || "") === signature) return;
    li.dataset.fichier = signature;
    li.querySelector(":scope > .fichier")?.remove();
    if (!f) return;
    const boite = el("div", "fichier fichier-" + f.type);
    if (f.etat === "pret" && (f.type === "image" || f.type === "sticker")) {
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
      boite.append(lien);
    } else if (f.etat === "pret" && (f.type === "audio" || f.type === "video")) {
      const lecteur = el(f.type);
      lecteur.controls = true;
      lecteur.preload = "metadata";
      lecteur.src = f.url;
      boite.append(lecteur);
    } else if (f.etat === "pret") {
      const lien = el("a", "document");
      lien.href = f.url;
      // Saved under the name of its checked type, never the sender's extension.
      lien.setAttribute("download", f.telechargement || "");
      lien.append(el("span", "nom-fichier", f.nom || "Document"), el("span", "discret", f.taille_texte));
      boite.append(lien);
      if (f.avertissement) boite.append(el("p", "etat-fichier echec-envoi", f.avertissement));
    } else if (f.etat === "attente") {
      boite.append(el("p", "etat-fichier discret", "Fichier en cours de récupération…"));
    } else if (f.etat === "efface") {
      boite.append(el("p", "etat-fichier discret", "Fichier effacé : sa durée de conservation est passée."));
    } else {
      const ligne = el("p", "etat-fichier echec-envoi", "Fichier non récupéré : " + f.raison + " ");
      if (f.id && li.classList.contains("client")) {
        const b = el("button", "secondaire", "Réessayer");
        b.type = "button";
        b.addEventListener("click", () => {
          b.disabled = true;
          fetch(`/fichiers/${f.id}/reessayer`, {
            method: "POST",
            credentials: "same-origin",
            headers: { Accept: "application/json", "X-Jeton": velk.jeton() },
          }).then(() => lireConversation(), () => { b.disabled = false; });
        });
        ligne.append(b);
      }
      boite.append(ligne);
    }
    li.querySelector(":scope > .texte").after(boite);
  }

  function majFichiers(fichiers) {
    for (const f of fichiers || []) {
      const li = fil.querySelector(`li.message[data-id="${f.message_id}"]`);
      if (li) dessinerFichier(li, f);
    }
  }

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

  // ---- delivery of sent messages: ticks, failure and its retry ----
  // A bubble shows its state as the page does: one tick sent, two delivered,
  // two coloured read; a failure with its reason, and for a team member's
  // message a form that sends it again, in place.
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
      f.addEventListener("submit", (ev) => {
        ev.preventDefault();
        b.disabled = true;
        velk.posterFormulaire(f).then(
          () => lireConversation(),
          (e) => {
            b.disabled = false;
            li.querySelector(".echec-envoi").textContent = "Non renvoyé : " + e.message;
          },
        );
      });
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


  const enBas = () => !fil || fil.scrollHeight - fil.scrollTop - fil.clientHeight < 60;

  // The latest message in view: the thread scrolled to its end and, where
  // the page itself scrolls (a phone), the page to the thread's end, above
  // the reply box.
  function descendre() {
    if (!fil) return;
    fil.scrollTop = fil.scrollHeight;
    const dernier = fil.lastElementChild;
    const boite = document.getElementById("form-repondre");
    if (!dernier || !boite) return;
    const bas = dernier.getBoundingClientRect().bottom;
    const limite = boite.getBoundingClientRect().top - 8;
    if (bas > limite || bas < 0) window.scrollBy(0, bas - limite);
  }

  function majEntete(conv) {
    const etat = document.getElementById("etat-conv");
    etat.replaceChildren(...marques(conv, true).childNodes);
    const resume = document.getElementById("resume-conv");
    resume.textContent = conv.resume || "";
    resume.hidden = !conv.resume;
    const humain = conv.est_humain;
    document.getElementById("form-reprendre").hidden = humain;
    document.getElementById("form-rendre").hidden = !humain;
    majFenetre(conv);
    document.getElementById("aide-reprise").hidden = humain;
    // A menu the user has changed and not saved yet keeps the user's choice.
    const choix = document.getElementById("choix-utilisateur");
    if (choix && !choix.dataset.modifie) choix.value = conv.attribue_a ?? "";
    const boutique = document.getElementById("choix-boutique");
    if (boutique && !boutique.dataset.modifie) boutique.value = conv.boutique_id ?? "";
  }
  for (const id of ["choix-utilisateur", "choix-boutique"])
    document.getElementById(id)?.addEventListener("change", (ev) => { ev.target.dataset.modifie = "1"; });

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
      else fil.append(elementMessage(m));
    }
    if (suivre) descendre();
  }

  function majConversation(donnees) {
    majEntete(donnees.conv);
    ajouterMessages(donnees.messages);
    // States of messages already shown; new ones came with their own.
    majEnvois(donnees.envois);
    majFichiers(donnees.fichiers);
  }

  let lectureConv = null;
  let relire = false;
  // One reading at a time; a change during a reading asks for one more.
  function lireConversation() {
    if (!tel) return Promise.resolve();
    if (lectureConv) {
      relire = true;
      return lectureConv;
    }
    lectureConv = velk
      .getJson(`/api/c/${encodeURIComponent(tel)}/messages?apres=${dernierId}`)
      .then(majConversation, () => {})
      .finally(() => {
        lectureConv = null;
        if (relire) {
          relire = false;
          lireConversation();
        }
      });
    return lectureConv;
  }

  // Changes come in bursts (a message, its conversation, the counters): the
  // list is read once per burst.
  let minuteurListe = null;
  function listeBientot() {
    clearTimeout(minuteurListe);
    minuteurListe = setTimeout(lireListe, 120);
  }

  document.addEventListener("velk:message", (ev) => {
    if (ev.detail.tel === tel) lireConversation();
  });
  document.addEventListener("velk:conversation", (ev) => {
    if (ev.detail.tel === tel) lireConversation();
    listeBientot();
  });
  const toutRelire = () => {
    lireListe();
    lireConversation();
  };
  // The page's messages come without their files: one reading draws them.
  lireConversation();
  document.addEventListener("velk:resynchro", toutRelire);
  document.addEventListener("velk:ouvert", toutRelire);
  document.addEventListener("velk:sondage", toutRelire);
  // "attend depuis" moves on with the clock.
  setInterval(() => {
    if (!document.hidden) lireListe();
  }, 60000);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) toutRelire();
  });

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

  // ---- reply box: sent in place ----
  const zone = document.getElementById("texte-reponse");
  const formReponse = document.getElementById("form-repondre");

  // A reply on its way to the server, or one the server never got (its
  // retry posts it again). Once stored, the reply's delivery state is drawn
  // like every message's (dessinerEnvoi).
  function poserEtatEnvoi(li, etat, raison, texte) {
    li.classList.remove("envoi-en-cours", "envoi-echec");
    li.querySelector(".etat-envoi")?.remove();
    if (!etat) return;
    const pied = el("span", "etat-envoi");
    if (etat === "en-cours") {
      li.classList.add("envoi-en-cours");
      pied.textContent = "Envoi…";
    } else {
      li.classList.add("envoi-echec");
      pied.setAttribute("role", "alert");
      pied.append(el("span", "raison", "Échec : " + raison));
      const bouton = el("button", "secondaire reessayer", "Réessayer");
      bouton.type = "button";
      bouton.addEventListener("click", () => {
        li.remove();
        envoyer(texte);
      });
      pied.append(" ", bouton);
    }
    li.append(pied);
  }

  async function envoyer(texte) {
    fil.querySelector("li.vide")?.remove();
    const li = elementMessage({ classe: "technicien", texte, auteur_libelle: "Vous", cree_court: "" });
    delete li.dataset.id;
    poserEtatEnvoi(li, "en-cours");
    fil.append(li);
    descendre();
    try {
      const r = await velk.posterFormulaire(formReponse, { texte });
      poserEtatEnvoi(li, null);
      if (r.message) {
        li.dataset.id = r.message.id;
        li.querySelector(".auteur").textContent = r.message.auteur_libelle;
        const heure = li.querySelector("time");
        heure.textContent = r.message.cree_court;
        heure.setAttribute("datetime", r.message.cree || "");
        dessinerEnvoi(li, r.message.envoi);
      }
      majEntete(r.conv);
      lireConversation();
    } catch (e) {
      poserEtatEnvoi(li, "echec", e.message, texte);
    }
    descendre();
  }

  // ---- a photo or PDF from the reply box, the text as its caption ----
  const choixFichier = document.getElementById("fichier-reponse");
  const TYPES_ENVOI = { "image/jpeg": 5, "image/png": 5, "application/pdf": 15 };

  async function envoyerFichier(fichier, legende) {
    const photo = fichier.type !== "application/pdf";
    const mention = photo ? "[L'équipe a envoyé une photo]" : `[L'équipe a envoyé un document : ${fichier.name}]`;
    const li = elementMessage({
      classe: "technicien",
      texte: legende ? mention + " " + legende : mention,
      auteur_libelle: "Vous",
      cree_court: "",
    });
    delete li.dataset.id;
    fil.querySelector("li.vide")?.remove();
    poserEtatEnvoi(li, "en-cours");
    fil.append(li);
    descendre();
    try {
      const max = TYPES_ENVOI[fichier.type];
      if (!max) throw new Error("Fichier refusé : seules les photos JPEG ou PNG et les documents PDF peuvent être envoyés.");
      if (fichier.size > max * 1024 * 1024)
        throw new Error(`${photo ? "Photo trop lourde" : "PDF trop lourd"} : ${max} Mo au plus.`);
      const donnees = new FormData();
      donnees.set("fichier", fichier, fichier.name);
      donnees.set("nom", fichier.name);
      donnees.set("legende", legende);
      let r;
      try {
        r = await fetch(choixFichier.dataset.action, {
          method: "POST",
          body: donnees,
          credentials: "same-origin",
          headers: { Accept: "application/json", "X-Jeton": velk.jeton() },
        });
      } catch (e) {
        throw new Error("Connexion au serveur impossible.");
      }
      if (!r.ok) {
        const texte = (await r.text().catch(() => "")).trim();
        throw new Error(texte && texte.length < 300 ? texte : "Erreur du serveur (HTTP " + r.status + ").");
      }
      const rep = await r.json();
      poserEtatEnvoi(li, null);
      if (rep.message) {
        const deja = fil.querySelector(`li.message[data-id="${rep.message.id}"]`);
        if (deja && deja !== li) li.remove();
        else li.replaceWith(elementMessage(rep.message));
      }
      majEntete(rep.conv);
      lireConversation();
    } catch (e) {
      poserEtatEnvoi(li, "echec", e.message, "");
      // A retry sends the same file again, not a text.
      const bouton = li.querySelector(".etat-envoi .reessayer");
      bouton?.replaceWith(bouton.cloneNode(true));
      li.querySelector(".etat-envoi .reessayer")?.addEventListener("click", () => {
        li.remove();
        envoyerFichier(fichier, legende);
      });
    }
    descendre();
  }

  choixFichier?.addEventListener("change", () => {
    const fichier = choixFichier.files[0];
    choixFichier.value = "";
    if (!fichier) return;
    const legende = zone.value.trim();
    zone.value = "";
    fermerSelecteur();
    envoyerFichier(fichier, legende);
  });

  formReponse?.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const texte = zone.value.trim();
    if (!texte) return;
    zone.value = "";
    fermerSelecteur();
    envoyer(texte);
    zone.focus();
  });

  // ---- takeover, give-back, assignment, shop: in place ----
  const erreurCommandes = document.getElementById("erreur-commandes");
  document.querySelectorAll(".commandes form").forEach((f) =>
    f.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const boutons = f.querySelectorAll("button[type=submit]");
      boutons.forEach((b) => { b.disabled = true; });
      erreurCommandes.hidden = true;
      try {
        const r = await velk.posterFormulaire(f);
        f.querySelectorAll("select").forEach((m) => delete m.dataset.modifie);
        majEntete(r.conv);
        lireConversation();
        listeBientot();
      } catch (e) {
        erreurCommandes.textContent = e.message;
        erreurCommandes.hidden = false;
      } finally {
        boutons.forEach((b) => { b.disabled = false; });
      }
    }),
  );

  // ---- quick replies: at the cursor, {prenom} and {entreprise} filled ----
  const RAPIDES = [...document.querySelectorAll("button.rapide")].map((b) => ({
    titre: b.textContent.trim(),
    texte: b.dataset.texte || "",
  }));

  function remplir(texte) {
    const valeurs = { prenom: racine.dataset.prenom || "", entreprise: racine.dataset.entreprise || "" };
    // An unknown value leaves its placeholder as typed, for the sender to see.
    return texte.replace(/\{(prenom|entreprise)\}/g, (tout, nom) => valeurs[nom] || tout);
  }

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

  document.querySelectorAll("button.rapide").forEach((b) =>
    b.addEventListener("click", () => inserer(b.dataset.texte || "")),
  );

  // "/" at the start of the box opens the quick replies, filtered by what follows.
  const selecteur = document.getElementById("selecteur-rapides");
  let choix = [];
  let actif = 0;
  const plier = (s) => s.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

  function fermerSelecteur() {
    if (!selecteur || selecteur.hidden) return false;
    selecteur.hidden = true;
    zone.setAttribute("aria-expanded", "false");
    zone.removeAttribute("aria-activedescendant");
    return true;
  }

  function majSelecteur() {
    if (!selecteur || !RAPIDES.length) return;
    const m = /^\/(\S*)$/.exec(zone.value.slice(0, zone.selectionStart));
    if (!m || zone.value.slice(zone.selectionStart).trim()) return fermerSelecteur();
    const filtre = plier(m[1]);
    choix = RAPIDES.filter((r) => plier(r.titre + " " + r.texte).includes(filtre));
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

  function choisir(i) {
    const r = choix[i];
    if (!r) return;
    fermerSelecteur();
    inserer(r.texte, 0, zone.selectionStart);
  }

  zone?.addEventListener("input", () => {
    actif = 0;
    majSelecteur();
  });
  zone?.addEventListener("blur", () => setTimeout(fermerSelecteur, 150));
  zone?.addEventListener("keydown", (ev) => {
    const ouvert = selecteur && !selecteur.hidden && choix.length;
    if (ouvert && (ev.key === "ArrowDown" || ev.key === "ArrowUp")) {
      ev.preventDefault();
      actif = (actif + (ev.key === "ArrowDown" ? 1 : choix.length - 1)) % choix.length;
      majSelecteur();
      return;
    }
    if (ouvert && (ev.key === "Enter" || ev.key === "Tab") && !ev.ctrlKey && !ev.metaKey) {
      ev.preventDefault();
      choisir(actif);
      return;
    }
    if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      zone.form.requestSubmit();
    }
  });

  // ---- keyboard: Escape closes what is open, arrows walk the list ----
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      if (fermerSelecteur()) return ev.preventDefault();
      const ouvert = document.activeElement?.closest?.("details[open]");
      if (ouvert) ouvert.open = false;
      return;
    }
    if (ev.key !== "ArrowDown" && ev.key !== "ArrowUp") return;
    const cible = ev.target;
    if (cible.closest && cible.closest("textarea, input, select")) return;
    const liens = [...liste.querySelectorAll("a")];
    // From the list itself, or from nowhere in particular while the list shows.
    if (!liens.length || liste.offsetParent === null) return;
    const ici = liens.indexOf(document.activeElement);
    if (ici < 0 && cible !== document.body) return;
    ev.preventDefault();
    const depart = ici >= 0 ? ici : liens.findIndex((a) => a.closest("li.ouverte"));
    const suivant = ev.key === "ArrowDown" ? depart + 1 : depart < 0 ? liens.length - 1 : depart - 1;
    liens[Math.max(0, Math.min(liens.length - 1, suivant))].focus();
  });

  if (fil) {
    descendre();
    // Images and fonts may still move things: once more when all is laid out.
    window.addEventListener("load", descendre);
  }
  lireListe();
})();
