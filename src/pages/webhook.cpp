#include "pages/webhook.h"

#include <spdlog/logger.h>

#include <optional>

#include "commun/crypto.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "meta/notifications.h"
#include "store/promesses.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// Why a verification is refused, as the team reads it; never the token.
std::string refus_verification(const std::string& mode, const std::string& attendu) {
    if (mode != "subscribe") return "refusée : hub.mode n'est pas « subscribe »";
    if (attendu.empty()) return "refusée : aucun jeton de vérification enregistré (étapes 1 et 2)";
    return "refusée : le jeton de vérification ne correspond pas";
}

}  // namespace

void webhook_meta_verif(Contexte& ctx, Echange& e) {
    const std::string attendu = ctx.configuration->meta().verif;
    const std::string mode = e.requete("hub.mode");
    const std::string jeton = e.requete("hub.verify_token");
    // The public address test sends a one-time token of its own, so that the
    // verify token never travels to an address that may not be ours.
    if (mode == "subscribe" && ctx.joignabilite.essai_recu(jeton, ctx.horloge()))
        return e.texte(200, e.requete("hub.challenge"), "text/plain");
    const bool reussie =
        mode == "subscribe" && !attendu.empty() && crypto::egal_constant(jeton, attendu);
    const std::string issue = reussie ? "réussie" : refus_verification(mode, attendu);
    ctx.joignabilite.verification(ctx.horloge(), reussie, issue);
    auto journal_ = journal("velk-whatsapp");
    if (reussie) {
        journal_->info("Vérification du webhook par Meta : {}", issue);
        return e.texte(200, e.requete("hub.challenge"), "text/plain");
    }
    journal_->warn("Vérification du webhook par Meta {}", issue);
    e.texte(403, "");
}

void webhook_meta(Contexte& ctx, Echange& e) {
    // The signature covers the bytes as sent: checked before anything parses
    // them, and a bad signature or body never reaches the database.
    const std::string& brut = e.corps();
    std::string entete = e.entete("X-Hub-Signature-256");
    std::optional<std::string_view> signature;
    if (!entete.empty()) signature = entete;
    const pipeline::ReglagesMeta lien = ctx.configuration->meta();
    if (!meta::signature_valide(brut, signature, lien.secret)) {
        ctx.joignabilite.refus(ctx.horloge(), Joignabilite::Refus::signature);
        return e.texte(403, "");
    }

    Json charge = brut.empty() ? Json::object() : lire_json(brut, TAILLE_MAX_JSON);
    if (!charge.is_object()) {
        ctx.joignabilite.refus(ctx.horloge(), Joignabilite::Refus::malforme);
        return e.texte(400, "");
    }

    auto messages = meta::extraire_messages(charge, lien.phone_id);
    auto statuts = meta::extraire_statuts(charge, lien.phone_id);
    // A change for another number is not ours to keep, but the team must
    // know: a wrong number id would lose every customer's message.
    for (const auto& autre : meta::autres_numeros(charge, lien.phone_id)) {
        ctx.joignabilite.refus(ctx.horloge(), Joignabilite::Refus::numero, autre);
        journal("velk-whatsapp")
            ->warn("Notification Meta pour un autre numéro (identifiant {}) : ignorée",
                   autre.empty() ? "absent" : autre);
    }
    // Errors that name no customer have no conversation to go to: the log keeps them.
    for (const auto& note : meta::erreurs_sans_client(charge, lien.phone_id))
        journal("velk-whatsapp")->warn("Notification Meta : {}", note);
    // 200 tells Meta the messages are ours: only once they are committed.
    // Anything else asks Meta to deliver the notification again.
    try {
        ctx.pipeline->recevoir_whatsapp(messages, statuts);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->error("Notification Meta non enregistrée : {}", err.what());
        return e.texte(503, "");
    }
    ctx.joignabilite.notification(ctx.horloge());
    for (const auto& m : messages) store::marquer_promesse("meta_200", m.id);
    e.texte(200, "");
}

void webhook_joignable(Contexte&, Echange& e) {
    e.texte(200, "Webhook joignable.");
}

void introuvable(Contexte&, Echange& e) {
    e.texte(404, "");
}

}  // namespace velk::pages
