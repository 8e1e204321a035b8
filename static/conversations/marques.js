// The labels shown beside a conversation, in the list or in its header. Names,
// labels and short dates come ready from the server, as the page's own.
import { el } from "../commun/texte.js";

export function marques(c, entete) {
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
