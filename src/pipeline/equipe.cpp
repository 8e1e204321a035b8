// The team's actions on a conversation, each on the customer's conversation
// queue: a turn under way commits behind them, and finds the team ahead.
#include <spdlog/logger.h>

#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "pipeline/pipeline.h"
#include "store/store.h"

namespace velk::pipeline {

namespace {

// What a takeover from the console records, by a button or by a reply.
constexpr const char* MOTIF_REPRISE = "reprise_console";
constexpr const char* RESUME_REPRISE = "Reprise manuelle depuis la console.";
constexpr Urgence URGENCE_REPRISE = Urgence::normale;

// An emoji as WhatsApp shows one: a few code points and no letter, digit or
// blank of plain text. Empty takes the reaction away.
bool reaction_valide(const std::string& emoji) {
    if (emoji.size() > 32 || texte::couper(emoji, 10) != emoji) return false;
    for (unsigned char c : emoji)
        if (c < 0x80 && c != 0x23 && c != 0x2A) return false;  // keycaps use # and *
    return true;
}

}  // namespace

void Pipeline::pour_client(const Client& client, const std::function<void()>& action) {
    files_.executer(client, File::conversation, action);
}

void Pipeline::reprendre(const Client& client, const Membre& qui) {
    pour_client(client, [&] {
        store_->passer_a_humain(client.cle(), MOTIF_REPRISE, RESUME_REPRISE, URGENCE_REPRISE,
                                qui.id, qui.nom + " a repris la conversation.");
    });
}

void Pipeline::rendre(const Client& client, const Membre& qui) {
    pour_client(client, [&] {
        store_->rendre_a_agent(client.cle(), qui.id, qui.nom + " a rendu la main à l'agent.");
    });
}

void Pipeline::attribuer(const Client& client, std::optional<long long> utilisateur_id,
                         const std::string& nom) {
    pour_client(client, [&] {
        store_->attribuer(client.cle(), utilisateur_id, "Conversation attribuée à " + nom + ".");
    });
}

void Pipeline::choisir_boutique(const Client& client, std::optional<long long> boutique_id) {
    pour_client(client, [&] {
        store_->conversation(client.cle());
        store_->maj_conversation(client.cle(),
                                 {{"boutique_id", boutique_id ? Json(*boutique_id) : Json()}});
    });
}

store::Conversation Pipeline::ouvrir(const Client& client, store::Conversation conv) {
    if (conv.non_lus == 0) return conv;
    const std::string& tel = client.cle();
    // The customer sees "read" once the team opens unread messages; a
    // failure never keeps the conversation from showing.
    try {
        if (conv.canal == Canal::whatsapp)
            if (auto d = store_->dernier_client(tel); d && !d->meta_id.empty())
                lectures_.signaler(client, d->meta_id, false);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->warn("Accusé de lecture pour {} omis : {}", tel, err.what());
    }
    // Reading goes on when the database cannot write: the count of unread
    // messages then stays as it is.
    try {
        pour_client(client, [&] { store_->marquer_lu(tel); });
        conv.non_lus = 0;
    } catch (const Erreur& err) {
        if (err.type() != TypeErreur::indisponible) throw;
        journal("velk-whatsapp")->warn("Conversation {} non marquée lue : {}", tel, err.what());
    }
    return conv;
}

Canal Pipeline::prendre_pour_repondre(const Client& client, long long utilisateur_id) {
    const auto conv = store_->conversation(client.cle());
    if (conv.etat != EtatConversation::humain)
        store_->passer_a_humain(client.cle(), MOTIF_REPRISE, RESUME_REPRISE, URGENCE_REPRISE,
                                utilisateur_id);
    else if (!conv.attribue_a)
        store_->maj_conversation(client.cle(), {{"attribue_a", utilisateur_id}});
    return conv.canal;
}

Pipeline::EnvoiEquipe Pipeline::repondre(const Client& client, const std::string& texte,
                                         long long utilisateur_id,
                                         const std::optional<ModeleAEnvoyer>& modele,
                                         std::optional<long long> cite) {
    if (cite && !store_->citable(client.cle(), *cite))
        throw Erreur(TypeErreur::introuvable, "Message cité introuvable");
    EnvoiEquipe envoi;
    pour_client(client, [&] {
        const Canal canal = prendre_pour_repondre(client, utilisateur_id);
        envoi = envois_.equipe(client, canal, texte, utilisateur_id, modele, cite);
    });
    return envoi;
}

std::shared_future<void> Pipeline::reagir(const Client& client, long long message_id,
                                          const std::string& emoji, long long utilisateur_id) {
    const std::string& tel = client.cle();
    if (!reaction_valide(emoji)) throw Erreur(TypeErreur::invalide, "Réaction invalide");
    const auto meta_id = store_->meta_id_message(tel, message_id);
    if (!meta_id || meta_id->empty())
        throw Erreur(TypeErreur::invalide,
                     "Ce message n'est pas passé par WhatsApp : on ne peut pas y réagir.");
    const auto lien = configuration_->meta();
    if (!lien.peut_envoyer())
        throw Erreur(TypeErreur::invalide, "WhatsApp (Meta) n'est pas configuré.");
    std::string avant;
    pour_client(client, [&] { avant = store_->reagir(tel, message_id, emoji, utilisateur_id); });
    // Sent in the order of the customer's sends; refused, the shown reaction
    // goes back to what the customer sees, and the team is told why.
    auto fait = std::make_shared<std::promise<void>>();
    auto futur = fait->get_future().share();
    moyens_.en_fond(client, File::envois, [=, this, id = *meta_id] {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{*fait};
        try {
            graph_.reagir(lien.phone_id, lien.jeton, tel, id, emoji);
        } catch (const std::exception& e) {
            journal("velk-whatsapp")->warn("Réaction vers {} non envoyée : {}", tel, e.what());
            store_->reagir(tel, message_id, avant, utilisateur_id);
            store_->ajouter(tel, Auteur::systeme,
                            "Réaction non envoyée sur WhatsApp : " + std::string(e.what()));
        }
    });
    return futur;
}

Pipeline::EnvoiEquipe Pipeline::repondre_fichier(const Client& client, const std::string& octets,
                                                 const std::string& nom, const std::string& legende,
                                                 long long utilisateur_id) {
    // Refused before the conversation is taken.
    Envois::verifier_fichier_equipe(octets);
    EnvoiEquipe envoi;
    pour_client(client, [&] {
        const Canal canal = prendre_pour_repondre(client, utilisateur_id);
        envoi = envois_.fichier_equipe(client, canal, octets, nom, legende, utilisateur_id);
    });
    return envoi;
}

}  // namespace velk::pipeline
