/*
 * Answers Meta's subscription check and takes in its message notifications. A notification passes
 * the signature check on its raw bytes, then JSON parsing, then message extraction. Messages not
 * seen before go to the pipeline's background reception, and 200 is sent once they are handed
 * over.
 */
#include "app/pipeline/webhook.h"

#include <optional>

#include "app/server/web.h"
#include "commun/crypto.h"
#include "commun/json_borne.h"
#include "meta/notifications.h"

namespace velk::app {

namespace {

std::string texte_de(const Json& objet, const char* cle) {
    auto it = objet.find(cle);
    return it != objet.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void webhook_meta_verif(Contexte& ctx, Echange& e) {
    std::string attendu = ctx.pipeline->reglage("meta_verif");
    // An empty meta_verif setting refuses everyone; without that test, an empty token would match
    // it.
    if (e.requete("hub.mode") == "subscribe" && !attendu.empty() &&
        crypto::egal_constant(e.requete("hub.verify_token"), attendu))
        return e.texte(200, e.requete("hub.challenge"), "text/plain");
    e.texte(403, "");
}

void webhook_meta(Contexte& ctx, Echange& e) {
    // The signature covers the bytes as sent: checked before anything parses them.
    const std::string& brut = e.corps();
    // Settings come from the store's memory, never the file: Meta is answered
    // without waiting behind a handler's commit.
    std::string entete = e.entete("X-Hub-Signature-256");
    std::optional<std::string_view> signature;
    if (!entete.empty()) signature = entete;
    if (!meta::signature_valide(brut, signature, ctx.pipeline->reglage("meta_secret")))
        return e.texte(403, "");

    // An empty body becomes an empty object and so passes the test below; an array or a bare value
    // gets 400.
    Json charge = brut.empty() ? Json::object() : lire_json(brut, TAILLE_MAX_JSON);
    if (!charge.is_object()) return e.texte(400, "");

    Json messages = meta::extraire_messages(charge, ctx.pipeline->reglage("meta_phone_id"));
    for (auto& msg : messages) {
        std::string id = texte_de(msg, "id");
        // A message without an id cannot be recognised as a repeat, so it is handed on.
        if (!id.empty() && !ctx.deja_vus.nouveau(id)) continue;
        ctx.pipeline->recevoir_en_fond(texte_de(msg, "tel"), texte_de(msg, "texte"),
                                       texte_de(msg, "nom"));
    }
    e.texte(200, "");
}

}  // namespace velk::app
