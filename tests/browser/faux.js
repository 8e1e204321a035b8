// Fakes of the outside services for the browser journeys, on 127.0.0.1:
// the model API (answers chosen from the conversation, or an overloaded
// service while etat.panne is set) and the Graph API
// (a number that goes from PENDING to CONNECTED once registered; each sent
// message gets an id of its own; one approved template; customers' files
// served from a short-lived address, the team's uploads recorded).
import http from "node:http";

function ecouter(gestionnaire) {
  const serveur = http.createServer(async (req, res) => {
    let corps = "";
    for await (const morceau of req) corps += morceau;
    const repondre = (statut, objet) => {
      res.writeHead(statut, { "Content-Type": "application/json" });
      res.end(JSON.stringify(objet));
    };
    try {
      await gestionnaire(req, corps, repondre, res);
    } catch (e) {
      repondre(500, { error: { message: String(e) } });
    }
  });
  return new Promise((ok) => serveur.listen(0, "127.0.0.1", () => ok(serveur)));
}

const adresse = (serveur) => `http://127.0.0.1:${serveur.address().port}`;

function message(contenu, stop = "end_turn") {
  return { id: "msg_faux", type: "message", role: "assistant", model: "faux", content: contenu,
           stop_reason: stop, usage: { input_tokens: 1, output_tokens: 1 } };
}

// The last user turn's text and whether it carries a tool result.
function dernierTour(requete) {
  const tours = requete.messages || [];
  const dernier = tours[tours.length - 1] || { content: "" };
  const blocs = Array.isArray(dernier.content) ? dernier.content : [{ type: "text", text: dernier.content }];
  return {
    texte: blocs.filter((b) => b.type === "text").map((b) => b.text).join("\n"),
    resultat: blocs.find((b) => b.type === "tool_result"),
  };
}

export async function fauxModele() {
  const requetes = [];
  const etat = { panne: false };
  const serveur = await ecouter(async (req, corps, repondre) => {
    if (req.method === "GET" && req.url.startsWith("/v1/models/"))
      return repondre(200, { type: "model", id: decodeURIComponent(req.url.slice(11)), display_name: "Faux" });
    if (req.method !== "POST" || req.url !== "/v1/messages") return repondre(404, { error: { message: "?" } });
    const requete = JSON.parse(corps);
    requetes.push(requete);
    if (etat.panne) return repondre(529, { type: "error", error: { type: "overloaded_error", message: "Overloaded" } });
    const { texte, resultat } = dernierTour(requete);
    if (resultat)
      return repondre(200, message([{ type: "text", text: "Votre réparation est en cours, nous vous tenons informé." }]));
    if (/humain|conseiller/i.test(texte))
      return repondre(200, message([
        { type: "text", text: "Je transmets votre demande à un conseiller." },
        { type: "tool_use", id: "toolu_2", name: "transferer_humain",
          input: { motif: "demande_humain", resume: "Le client demande à parler à un conseiller.", urgence: "normale" } },
      ], "tool_use"));
    if (/réparation|reparation|appareil/i.test(texte))
      return repondre(200, message([{ type: "tool_use", id: "toolu_1", name: "suivi_reparation", input: {} }], "tool_use"));
    return repondre(200, message([{ type: "text", text: "Bonjour ! Comment puis-je vous aider ?" }]));
  });
  return { serveur, url: adresse(serveur), requetes, etat, fermer: () => serveur.close() };
}

export async function fauxGraph() {
  const requetes = [];
  let statut = "PENDING";
  let envoyes = 0;
  // Set to { code, message } to refuse the next sends as Meta does.
  const etat = { refus: null };
  // Customers' files by media id: { octets (Buffer), mime }.
  const medias = new Map();
  let televerses = 0;
  const serveur = await ecouter(async (req, corps, repondre, res) => {
    const chemin = req.url.split("?")[0].replace(/^\/v\d+\.\d+/, "");
    requetes.push({ methode: req.method, chemin, corps });
    if (req.method === "GET" && medias.has(chemin.slice(1))) {
      const m = medias.get(chemin.slice(1));
      return repondre(200, { messaging_product: "whatsapp", url: `${adresse(serveur)}/octets${chemin}`,
                             mime_type: m.mime, file_size: m.octets.length, id: chemin.slice(1) });
    }
    if (req.method === "GET" && chemin.startsWith("/octets/") && medias.has(chemin.slice(8))) {
      if (!(req.headers.authorization || "").startsWith("Bearer ")) return repondre(401, {});
      const m = medias.get(chemin.slice(8));
      res.writeHead(200, { "Content-Type": m.mime });
      return res.end(m.octets);
    }
    if (req.method === "POST" && chemin.endsWith("/media"))
      return repondre(200, { id: `media.faux${++televerses}` });
    if (req.method === "GET" && /^\/\d+$/.test(chemin))
      return repondre(200, { display_phone_number: "+225 07 00 00 00 01", verified_name: "Atelier Test",
                             status: statut, id: chemin.slice(1) });
    if (req.method === "POST" && chemin.endsWith("/register")) {
      statut = "CONNECTED";
      return repondre(200, { success: true });
    }
    if (req.method === "POST" && chemin.endsWith("/subscribed_apps")) return repondre(200, { success: true });
    if (req.method === "POST" && chemin.endsWith("/messages")) {
      if (JSON.parse(corps).status === "read") return repondre(200, { success: true });
      if (etat.refus)
        return repondre(400, { error: { message: etat.refus.message, type: "OAuthException", code: etat.refus.code,
                                        error_data: { details: etat.refus.message } } });
      return repondre(200, { messaging_product: "whatsapp", messages: [{ id: `wamid.faux${++envoyes}` }] });
    }
    if (req.method === "GET" && chemin.endsWith("/message_templates"))
      return repondre(200, { data: [{ name: "relance_reparation", language: "fr", status: "APPROVED",
                                      components: [{ type: "BODY", text: "Bonjour {{1}}, votre appareil est prêt." }] }] });
    return repondre(404, { error: { message: "Unknown path", code: 100 } });
  });
  // The message sends, read receipts left out.
  const envois = () => requetes.filter((q) => q.methode === "POST" && q.chemin.endsWith("/messages") &&
                                              !q.corps.includes('"status":"read"'));
  return { serveur, url: adresse(serveur), requetes, envois, etat, medias, fermer: () => serveur.close() };
}
