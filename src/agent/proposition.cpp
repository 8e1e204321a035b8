// A reply drafted for the team: the agent's instructions and its status
// lookup, no hand-off, and a bound on calls and words. The team reads and
// sends it; nothing here reaches the customer.
#include <exception>

#include <spdlog/logger.h>

#include "agent/agent.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/texte.h"

namespace velk::agent {

// clang-format off
const std::string_view CONSIGNE_PROPOSITION =
    "# Proposition pour l'équipe\n"
    "Ce n'est pas toi qui envoies ce message : un membre de l'équipe te demande de rédiger la réponse qu'il relira puis enverra lui-même au client. "
    "Tu n'as pas l'outil transferer_humain : là où les règles disent de transférer, rédige la réponse que l'équipe peut donner, sans rien inventer. "
    "Une information qui manque s'écrit entre crochets pour que l'équipe la complète (ex. [prix à confirmer]). "
    "Écris seulement le message au client, sans commentaire ni signature.";
// clang-format on

namespace {

const std::string SANS_CLE =
    "Proposition impossible : aucune clé API Anthropic n'est enregistrée "
    "(Réglages, onglet Assistant).";
const std::string SANS_MESSAGE = "Aucun message du client à qui répondre pour l'instant.";
const std::string REFUS = "Le modèle a refusé de proposer une réponse pour cette conversation.";
const std::string TRONQUEE =
    "Proposition trop longue, interrompue : réessayez ou écrivez la réponse vous-même.";
const std::string TROP_LONGUE =
    "Conversation trop longue pour le modèle : écrivez la réponse vous-même.";
const std::string VIDE =
    "Le modèle n'a proposé aucun texte : réessayez ou écrivez la réponse vous-même.";

Proposition echec(Proposition p, std::string erreur) {
    p.texte.clear();
    p.erreur = std::move(erreur);
    return p;
}

// The customer's side must come last: after the team's or the agent's
// words, the model is told that nothing new came.
Json messages_proposition(const Demande& demande) {
    Json messages = _historique_api(demande.historique);
    if (messages.empty()) return messages;
    const std::string entete = _entete_tour(demande);
    if (messages.back()["role"] == "user") {
        Json& dernier = messages.back()["content"];
        dernier = entete + "\n" + dernier.get<std::string>();
    } else {
        messages.push_back({{"role", "user"},
                            {"content", entete + "\n[Pas de nouveau message du client depuis la "
                                                 "dernière réponse.]"}});
    }
    return messages;
}

}  // namespace

Json Agent::_suivis_proposition(const std::string& telephone,
                                const std::vector<const Json*>& appels, Proposition& proposition) {
    Json resultats = Json::array();
    Decision sans_suite;  // a draft decides nothing: what a lookup records is dropped
    for (const Json* bloc : appels) {
        const std::string nom = texte_membre(*bloc, "name");
        proposition.outils.push_back(nom);
        bool erreur = true;
        std::string resultat = "Outil inconnu : " + nom;
        if (nom == "suivi_reparation") {
            auto entree = bloc->find("input");
            static const Json vide = Json::object();
            const Json& e = entree != bloc->end() && entree->is_object() ? *entree : vide;
            resultat = _suivi(telephone, e, erreur, sans_suite);
        }
        resultats.push_back({{"type", "tool_result"},
                             {"tool_use_id", texte_membre(*bloc, "id")},
                             {"content", std::move(resultat)},
                             {"is_error", erreur}});
    }
    return resultats;
}

Proposition Agent::proposer(const Demande& demande) {
    Proposition proposition;
    Json messages = messages_proposition(demande);
    if (messages.empty()) return echec(std::move(proposition), SANS_MESSAGE);
    auto client = this->client();
    if (!client) return echec(std::move(proposition), SANS_CLE);

    const Json outils = Json::array({OUTIL_SUIVI});
    for (int appel = 1; appel <= MAX_APPELS_PROPOSITION; ++appel) {
        Json systeme = *this->systeme();
        systeme.push_back({{"type", "text"}, {"text", CONSIGNE_PROPOSITION}});
        Json corps = corps_requete(systeme, messages, _reglages, outils, MAX_TOKENS_PROPOSITION);
        // The last call must give words: the lookup is offered once.
        if (appel == MAX_APPELS_PROPOSITION) corps["tool_choice"] = {{"type", "none"}};
        Json reponse;
        try {
            reponse = client->creer_message(corps);
        } catch (const std::exception& e) {
            journal("velk-whatsapp.agent")->error("Proposition impossible : {}", e.what());
            auto* api = dynamic_cast<const ErreurApi*>(&e);
            std::string classe(api ? api->classe() : nom_classe(GenreErreur::api));
            _noter_panne(client.get(), classe);
            return echec(std::move(proposition),
                         "Proposition impossible : l'assistant ne répond pas pour le moment (" +
                             classe + "). Réessayez dans un instant.");
        }
        _noter_panne(client.get(), std::nullopt);

        const std::string stop = texte_membre(reponse, "stop_reason");
        if (stop == "refusal") return echec(std::move(proposition), REFUS);
        if (stop == "max_tokens") return echec(std::move(proposition), TRONQUEE);
        if (stop == "model_context_window_exceeded")
            return echec(std::move(proposition), TROP_LONGUE);
        Json contenu = reponse.is_object() ? reponse.value("content", Json::array()) : Json();
        if (!contenu.is_array()) contenu = Json::array();

        std::vector<const Json*> appels;
        for (const Json& bloc : contenu)
            if (texte_membre(bloc, "type") == "tool_use") appels.push_back(&bloc);
        if (stop == "tool_use" && !appels.empty() && appel < MAX_APPELS_PROPOSITION) {
            messages.push_back({{"role", "assistant"}, {"content", contenu}});
            messages.push_back(
                {{"role", "user"},
                 {"content", _suivis_proposition(demande.telephone, appels, proposition)}});
            continue;
        }
        // Words said before a lookup, or a paused turn, are not a reply.
        if (stop != "end_turn" && stop != "stop_sequence") break;
        proposition.texte = _texte_des_blocs(contenu);
        if (proposition.texte.empty()) break;
        return proposition;
    }
    return echec(std::move(proposition), VIDE);
}

}  // namespace velk::agent
