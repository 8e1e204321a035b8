// Conversation console: the list, the counters and the open conversation
// follow the console's events (app.js), or poll when the stream is down.
// Data from the server is always set as text, never as markup.
import { brancherClavier } from "./conversations/clavier.js";
import { brancherCommandes } from "./conversations/commandes.js";
import { brancherDossier } from "./conversations/dossier.js";
import { creerFil } from "./conversations/fil.js";
import { brancherRecherche, creerListe, majCompteurs } from "./conversations/liste.js";
import { creerRendu } from "./conversations/messages.js";
import { brancherModeles } from "./conversations/modeles.js";
import { creerRapides } from "./conversations/rapides.js";
import { brancherReponse } from "./conversations/reponse.js";

function demarrer(racine) {
  const tel = racine.dataset.tel || "";
  const requeteListe = racine.dataset.requete || "";
  const liste = document.getElementById("liste");
  const ol = document.getElementById("fil");

  document.addEventListener("velk:compteurs", (ev) => majCompteurs(ev.detail));
  const listeVue = creerListe(liste, { tel, requeteListe });
  const lireListe = listeVue.lire;
  brancherRecherche(document.querySelector("form.recherche"), listeVue);
  let fil = null;
  const rendu = creerRendu({ tel, requeteListe, relire: () => fil.lire() });
  fil = creerFil({ tel, fil: ol, rendu });
  ol?.querySelectorAll("li.message").forEach(rendu.brancherActions);

  const zone = document.getElementById("texte-reponse");
  const rapides = zone
    ? creerRapides(zone, { prenom: racine.dataset.prenom || "", entreprise: racine.dataset.entreprise || "" })
    : { fermer: () => false, touche: () => false };
  brancherReponse({ tel, fil, ol, rendu, rapides, envoiCtrl: racine.dataset.envoi === "ctrl" });
  brancherCommandes({ majEntete: fil.majEntete, relire: () => { fil.lire(); listeBientot(); } });
  brancherDossier(document.getElementById("dossier"), tel, () => fil.lire());
  brancherModeles();
  brancherClavier(liste, rapides.fermer);

  // Changes come in bursts (a message, its conversation, the counters): the
  // list is read once per burst.
  let minuteurListe = null;
  function listeBientot() {
    clearTimeout(minuteurListe);
    minuteurListe = setTimeout(lireListe, 120);
  }
  document.addEventListener("velk:message", (ev) => {
    if (ev.detail.tel === tel) fil.lire();
  });
  // A changed conversation updates its row only; a burst of changes to one
  // conversation reads it once.
  const aRelire = new Set();
  let minuteurLignes = null;
  document.addEventListener("velk:conversation", (ev) => {
    if (ev.detail.tel === tel) fil.lire();
    aRelire.add(ev.detail.tel);
    clearTimeout(minuteurLignes);
    minuteurLignes = setTimeout(() => {
      for (const t of aRelire) listeVue.majLigne(t);
      aRelire.clear();
    }, 120);
  });
  const toutRelire = () => {
    lireListe();
    fil.lire();
  };
  for (const type of ["resynchro", "ouvert", "sondage", "reconnecte"]) document.addEventListener("velk:" + type, toutRelire);
  // "attend depuis" moves on with the clock.
  setInterval(() => {
    if (!document.hidden) lireListe();
  }, 60000);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) toutRelire();
  });

  // The page's messages come without their files: one reading draws them.
  fil.lire();
  if (ol) {
    fil.descendre();
    // Images and fonts may still move things: once more when all is laid out.
    window.addEventListener("load", fil.descendre);
  }
  lireListe();
}

const racine = document.getElementById("console");
if (racine) demarrer(racine);
