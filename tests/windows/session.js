// What the Windows journeys share: a console session over fetch, and a
// bounded wait that leaves no timer behind. Node.js 18 and 20 alike.

// The Set-Cookie headers of an answer. Node.js 18's fetch lacks
// getSetCookie() and joins them with ", ": split before each "name=", which
// an Expires date's comma is not followed by.
export function cookiesRecus(headers) {
  if (typeof headers.getSetCookie === "function") return headers.getSetCookie();
  const joints = headers.get("set-cookie");
  return joints ? joints.split(/,(?=\s*[^;,=\s]+=)/).map((c) => c.trim()) : [];
}

// `promesse`, or `valeur` once `ms` have passed; the timer is cleared either
// way, so a finished test process ends at once.
export async function avantDelai(promesse, ms, valeur) {
  let minuteur;
  const delai = new Promise((ok) => (minuteur = setTimeout(() => ok(valeur), ms)));
  try {
    return await Promise.race([promesse, delai]);
  } finally {
    clearTimeout(minuteur);
  }
}

// A console session: its cookies, and the form token of the last page read.
export class Session {
  constructor(url) {
    this.url = url;
    this.cookies = new Map();
    this.jeton = "";
  }

  async envoyer(chemin, options = {}) {
    const headers = { ...(options.headers || {}) };
    if (this.cookies.size) headers.Cookie = [...this.cookies].map(([n, v]) => `${n}=${v}`).join("; ");
    const r = await fetch(this.url + chemin, { ...options, headers, redirect: "manual" });
    for (const c of cookiesRecus(r.headers)) {
      const [paire] = c.split(";");
      const i = paire.indexOf("=");
      this.cookies.set(paire.slice(0, i), paire.slice(i + 1));
    }
    return r;
  }

  // Follows redirects as a browser does; returns the last page's address and text.
  async suivre(r) {
    for (let i = 0; i < 5 && r.status >= 300 && r.status < 400; ++i)
      r = await this.envoyer(new URL(r.headers.get("location"), this.url).pathname +
                             new URL(r.headers.get("location"), this.url).search);
    const html = await r.text();
    const jeton = html.match(/<meta name="jeton" content="([^"]*)"/);
    if (jeton) this.jeton = jeton[1];
    // The page's text as a browser shows it: the templates escape apostrophes.
    const texte = html.replace(/&#39;|&#x27;|&apos;/g, "'").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
    return { adresse: r.url, statut: r.status, texte };
  }

  page(chemin) {
    return this.envoyer(chemin).then((r) => this.suivre(r));
  }

  async formulaire(chemin, champs) {
    const corps = new URLSearchParams({ jeton: this.jeton, ...champs }).toString();
    const r = await this.envoyer(chemin, {
      method: "POST", body: corps, headers: { "Content-Type": "application/x-www-form-urlencoded" } });
    return this.suivre(r);
  }

  async json(chemin, objet) {
    const r = await this.envoyer(chemin, {
      method: "POST", body: JSON.stringify(objet),
      headers: { "Content-Type": "application/json", "X-Jeton": this.jeton } });
    return { statut: r.status, corps: await r.json() };
  }
}
