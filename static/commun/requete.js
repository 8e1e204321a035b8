// The one way the console's scripts talk to the program. Every answer is
// read as JSON; a failure becomes an Error whose message is French and fit to
// show. A session that has ended, or a program that does not answer, is told
// to the whole page (events "velk:session-finie" and "velk:injoignable") so
// that it never looks alive when it is not.

export const jeton = () => document.querySelector('meta[name="jeton"]')?.content || "";

export class ErreurRequete extends Error {
  constructor(message, { statut = 0, session = false, reseau = false } = {}) {
    super(message);
    this.statut = statut;
    this.session = session;  // the session has ended: log in again
    this.reseau = reseau;    // the program did not answer
  }
}

const annoncer = (type, detail) => document.dispatchEvent(new CustomEvent("velk:" + type, { detail }));

// A page request without a session is sent to the login page; a script's
// request sees that page instead of JSON.
const versConnexion = (r) => r.redirected && new URL(r.url).pathname === "/connexion";

const sessionFinie = () =>
  fetch("/api/etat", { credentials: "same-origin" }).then((r) => r.status === 401, () => false);

async function texteErreur(r) {
  const texte = (await r.text().catch(() => "")).trim();
  if (texte && texte.length < 300 && !texte.startsWith("<")) return texte;
  return "Erreur du serveur (HTTP " + r.status + ").";
}

// requete(url, { methode, json, donnees }): `json` is sent as JSON, `donnees`
// (FormData) as a form; POSTs carry the form token. Resolves with the answer's
// JSON (null when it has none).
export async function requete(url, { methode, json, donnees } = {}) {
  const post = Boolean(methode === "POST" || json !== undefined || donnees);
  const entetes = { Accept: "application/json" };
  if (post) entetes["X-Jeton"] = jeton();
  let corps;
  if (json !== undefined) {
    entetes["Content-Type"] = "application/json";
    corps = JSON.stringify(json);
  } else if (donnees) corps = donnees;
  let r;
  try {
    r = await fetch(url, { method: post ? "POST" : "GET", headers: entetes, body: corps, credentials: "same-origin" });
  } catch {
    annoncer("injoignable", {});
    throw new ErreurRequete("Connexion au programme impossible : vérifiez qu'il tourne toujours.", { reseau: true });
  }
  if (r.status === 401 || versConnexion(r)) {
    annoncer("session-finie", {});
    throw new ErreurRequete("Votre session a pris fin : reconnectez-vous.", { statut: 401, session: true });
  }
  // A refused token is what a POST meets once the browser has dropped the
  // session's cookie: the state of the session tells.
  if (r.status === 403 && post && (await sessionFinie())) {
    annoncer("session-finie", {});
    throw new ErreurRequete("Votre session a pris fin : reconnectez-vous.", { statut: 403, session: true });
  }
  if (!r.ok) throw new ErreurRequete(await texteErreur(r), { statut: r.status });
  const type = r.headers.get("Content-Type") || "";
  if (!type.includes("json")) return null;
  return r.json();
}

// A page's form posted as the browser would, its fields overridden by `champs`.
export function posterFormulaire(form, champs = {}) {
  const donnees = new FormData(form);
  for (const [cle, valeur] of Object.entries(champs)) donnees.set(cle, valeur);
  return requete(form.action, { donnees });
}
