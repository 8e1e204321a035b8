// The team's actions on a conversation, each on the customer's conversation
// queue: a turn under way commits behind them, and finds the team ahead.
#include <spdlog/logger.h>

#include "commun/erreurs.h"
#include "commun/journal.h"
#include "pipeline/pipeline.h"
#include "store/store.h"

namespace velk::pipeline {

namespace {

// What a takeover from the console records, by a button or by a reply.
constexpr const char* MOTIF_REPRISE = "reprise_console";
constexpr const char* RESUME_REPRISE = "Reprise manuelle depuis la console.";
constexpr Urgence URGENCE_REPRISE = Urgence::normale;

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

void Pipeline::ouvrir(const Client& client) {
    const std::string& tel = client.cle();
    // The customer sees "read" once the team opens unread messages; a
    // failure never keeps the conversation from showing.
    try {
        auto conv = store_->conversation(tel);
        if (conv.non_lus > 0 && conv.canal == Canal::whatsapp)
            if (auto d = store_->dernier_client(tel); d && !d->meta_id.empty())
                lectures_.signaler(client, d->meta_id, false);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->warn("Accusé de lecture pour {} omis : {}", tel, err.what());
    }
    // Reading goes on when the database cannot write: the count of unread
    // messages then stays as it is.
    try {
        pour_client(client, [&] { store_->marquer_lu(tel); });
    } catch (const Erreur& err) {
        if (err.type() != TypeErreur::indisponible) throw;
        journal("velk-whatsapp")->warn("Conversation {} non marquée lue : {}", tel, err.what());
    }
}

void Pipeline::prendre_pour_repondre(const Client& client, long long utilisateur_id) {
    const auto conv = store_->conversation(client.cle());
    if (conv.etat != EtatConversation::humain)
        store_->passer_a_humain(client.cle(), MOTIF_REPRISE, RESUME_REPRISE, URGENCE_REPRISE,
                                utilisateur_id);
    else if (!conv.attribue_a)
        store_->maj_conversation(client.cle(), {{"attribue_a", utilisateur_id}});
}

Pipeline::EnvoiEquipe Pipeline::repondre(const Client& client, const std::string& texte,
                                         long long utilisateur_id,
                                         const std::optional<ModeleAEnvoyer>& modele) {
    EnvoiEquipe envoi;
    pour_client(client, [&] {
        prendre_pour_repondre(client, utilisateur_id);
        envoi = envois_.equipe(client, texte, utilisateur_id, modele);
    });
    return envoi;
}

Pipeline::EnvoiEquipe Pipeline::repondre_fichier(const Client& client, const std::string& octets,
                                                 const std::string& nom, const std::string& legende,
                                                 long long utilisateur_id) {
    // Refused before the conversation is taken.
    Envois::verifier_fichier_equipe(octets);
    EnvoiEquipe envoi;
    pour_client(client, [&] {
        prendre_pour_repondre(client, utilisateur_id);
        envoi = envois_.fichier_equipe(client, octets, nom, legende, utilisateur_id);
    });
    return envoi;
}

}  // namespace velk::pipeline
