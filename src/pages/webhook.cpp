#include "pages/webhook.h"

#include <spdlog/logger.h>

#include <optional>

#include "commun/crypto.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "meta/notifications.h"
#include "web/web.h"

namespace velk::app {

void webhook_meta_verif(Contexte& ctx, Echange& e) {
    std::string attendu = ctx.configuration->meta().verif;
    if (e.requete("hub.mode") == "subscribe" && !attendu.empty() &&
        crypto::egal_constant(e.requete("hub.verify_token"), attendu))
        return e.texte(200, e.requete("hub.challenge"), "text/plain");
    e.texte(403, "");
}

void webhook_meta(Contexte& ctx, Echange& e) {
    // The signature covers the bytes as sent: checked before anything parses
    // them, and a bad signature or body never reaches the database.
    const std::string& brut = e.corps();
    std::string entete = e.entete("X-Hub-Signature-256");
    std::optional<std::string_view> signature;
    if (!entete.empty()) signature = entete;
    const ReglagesMeta lien = ctx.configuration->meta();
    if (!meta::signature_valide(brut, signature, lien.secret)) return e.texte(403, "");

    Json charge = brut.empty() ? Json::object() : lire_json(brut, TAILLE_MAX_JSON);
    if (!charge.is_object()) return e.texte(400, "");

    auto messages = meta::extraire_messages(charge, lien.phone_id);
    auto statuts = meta::extraire_statuts(charge, lien.phone_id);
    // 200 tells Meta the messages are ours: only once they are committed.
    // Anything else asks Meta to deliver the notification again.
    try {
        ctx.pipeline->recevoir_whatsapp(messages, statuts);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->error("Notification Meta non enregistrée : {}", err.what());
        return e.texte(503, "");
    }
    e.texte(200, "");
}

}  // namespace velk::app
