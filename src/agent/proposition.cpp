// A reply drafted for the team: the agent's instructions and its status
// lookup, no hand-off, one call and a bound on words. The team reads and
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

// These sentences are shown to the team in place of a draft, so each says what stands in the way
// and, where there is something to do, what.
const std::string SANS_CLE =
    "Proposition impossible : aucune clé API Anthropic n'est enregistrée "
    "(Réglages, onglet Assistant).";
const std::string SANS_MESSAGE = "Aucun message du client à qui répondre pour l'instant.";
const std::string REFUS = "Le modèle a refusé de proposer une réponse pour cette conversation.";
const std::string TRONQUEE =
    "Proposition trop longue, interrompue : réessayez ou écrivez la réponse vous-même.";
const std::string TROP_LONGUE =
    "Conversation trop longue pour le modèle : écrivez la réponse vous-même.";
// Also used for a stop reason that has no sentence of its own, not only for an answer without
// text.
const std::string VIDE =
    "Le modèle n'a proposé aucun texte : réessayez ou écrivez la réponse vous-même.";

// A failed proposal never carries text, so a partial draft cannot be mistaken for a reply. The
// list of tools is kept: it still tells that the lookup was made.
Proposition echec(Proposition p, std::string erreur) {
    p.texte.clear();
    p.erreur = std::move(erreur);
    return p;
}

// The customer's side must come last: after the team's or the agent's
// words, the model is told that nothing new came.
Json messages_proposition(const Demande& demande) {
    // Empty when the history holds no message from the customer; proposer then gives up before any
    // lookup or call.
    Json messages = _historique_api(demande.historique);
    if (messages.empty()) return messages;
    const std::string entete = _entete_tour(demande);
    if (messages.back()["role"] == "user") {
        // A reference into the last turn. The right-hand side below is built in full before the
        // assignment, so the customer's text is read before it is overwritten.
        Json& dernier = messages.back()["content"];
        dernier = entete + "\n" + dernier.get<std::string>();
    } else {
        // Adding a user turn keeps the roles alternating, as the tool call that _joindre_suivi
        // appends next is an assistant turn. For client then technicien the request runs: user,
        // assistant, this note, tool call, tool result.
        messages.push_back({{"role", "user"},
                            {"content", entete + "\n[Pas de nouveau message du client depuis la "
                                                 "dernière réponse.]"}});
    }
    return messages;
}

}  // namespace

// Writes the lookup into the conversation as if the model had asked for it: an assistant turn with
// the call, then a user turn with its result. The last turn must be the user's on entry, and is
// again on exit.
void Agent::_joindre_suivi(const std::string& telephone, Json& messages, Proposition& proposition) {
    const std::string nom = OUTIL_SUIVI["name"];
    // Any value will do as long as both blocks carry the same one: the API pairs a result with its
    // call by this id, and expects it in the very next turn.
    const std::string id = "toolu_proposition";
    bool erreur = false;
    // The empty input asks for all the repairs. The null decision keeps a missing number from
    // recording a hand-off, which a draft has no use for.
    std::string resultat = _suivi(telephone, Json::object(), erreur, nullptr);
    proposition.outils.push_back(nom);
    messages.push_back(
        {{"role", "assistant"},
         {"content",
          Json::array(
              {{{"type", "tool_use"}, {"id", id}, {"name", nom}, {"input", Json::object()}}})}});
    messages.push_back({{"role", "user"},
                        {"content", Json::array({{{"type", "tool_result"},
                                                  {"tool_use_id", id},
                                                  {"content", std::move(resultat)},
                                                  {"is_error", erreur}}})}});
}

// The checks go from cheap to costly: a message to answer, then a client, and only then the lookup
// and the call. Each failure comes back as a sentence in `erreur`, a failed call to the model
// included.
Proposition Agent::proposer(const Demande& demande) {
    Proposition proposition;
    Json messages = messages_proposition(demande);
    if (messages.empty()) return echec(std::move(proposition), SANS_MESSAGE);
    // Held for the whole call, so that the client reported to _noter_panne below is the very one
    // that was used.
    auto client = this->client();
    if (!client) return echec(std::move(proposition), SANS_CLE);
    // The lookup the agent makes first is made here, so one call drafts from it.
    _joindre_suivi(demande.telephone, messages, proposition);

    // A copy, so the block added for drafting stays out of the instructions used to answer
    // customers. It goes last, leaving the cached block before it unchanged.
    Json systeme = *this->systeme();
    systeme.push_back({{"type", "text"}, {"text", CONSIGNE_PROPOSITION}});
    Json corps = corps_requete(systeme, messages, _reglages, Json::array({OUTIL_SUIVI}),
                               MAX_TOKENS_PROPOSITION);
    // The tool is declared for the blocks above; the answer must be words.
    corps["tool_choice"] = {{"type", "none"}};
    Json reponse;
    try {
        // Called without a deadline, so only the client's own time-outs and retries bound the
        // wait.
        reponse = client->creer_message(corps);
    } catch (const std::exception& e) {
        journal("velk-whatsapp.agent")->error("Proposition impossible : {}", e.what());
        // An exception that is not an ErreurApi has no kind of its own and counts as `api`. The
        // team sees only the kind's short name, such as "service surchargé" after a 529; the full
        // detail goes to the journal.
        auto* api = dynamic_cast<const ErreurApi*>(&e);
        const GenreErreur genre = api ? api->genre() : GenreErreur::api;
        _noter_panne(client.get(), genre);
        return echec(std::move(proposition),
                     "Proposition impossible : l'assistant ne répond pas pour le moment (" +
                         std::string(nom_classe(genre)) + "). Réessayez dans un instant.");
    }
    // Noted before the answer is examined: a refusal or a cut draft still proves that the service
    // responds.
    _noter_panne(client.get(), std::nullopt);

    const std::string stop = texte_membre(reponse, "stop_reason");
    if (stop == "refusal") return echec(std::move(proposition), REFUS);
    if (stop == "max_tokens") return echec(std::move(proposition), TRONQUEE);
    if (stop == "model_context_window_exceeded") return echec(std::move(proposition), TROP_LONGUE);
    // A paused turn or a tool call anyway is no reply.
    if (stop != "end_turn") return echec(std::move(proposition), VIDE);
    // value() throws on anything but an object, hence the test; a null content then leads to the
    // empty text and its sentence.
    Json contenu = reponse.is_object() ? reponse.value("content", Json::array()) : Json();
    proposition.texte = contenu.is_array() ? _texte_des_blocs(contenu) : "";
    if (proposition.texte.empty()) return echec(std::move(proposition), VIDE);
    return proposition;
}

}  // namespace velk::agent
