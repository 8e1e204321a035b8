/*
 * Turns a stored conversation into the agent's next reply: it builds the API messages, calls the
 * model, runs the tools it asks for and calls again until a final text comes. Any ending without a
 * usable answer goes through one fallback, which hands the customer over with a waiting message.
 * The client, the instructions, the source and the last failure share one mutex, held just long
 * enough to swap or copy them, so settings can change while a turn runs. A turn keeps the client
 * it started with but takes the instructions afresh at each call. Testing a key needs no agent.
 */
#include "agent/agent.h"

#include <algorithm>
#include <exception>

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/temps.h"
#include "commun/texte.h"
#include "sources/source.h"

namespace velk::agent {

namespace {

std::shared_ptr<spdlog::logger> journal_agent() {
    return journal("velk-whatsapp.agent");
}

std::string joindre(const std::vector<std::string>& morceaux, std::string_view sep) {
    std::string out;
    for (const auto& m : morceaux) {
        // The test is on the text so far, not on the position: {"", "a"} gives "a" with no leading
        // separator, while {"a", "", "b"} keeps both separators.
        if (!out.empty()) out += sep;
        out += m;
    }
    return out;
}

std::vector<std::string> textes_des_blocs(const Json& contenu) {
    std::vector<std::string> textes;
    for (const Json& bloc : contenu)
        if (texte_membre(bloc, "type") == "text") textes.push_back(texte_membre(bloc, "text"));
    return textes;
}

const std::string RAISON_SANS_CLE = "Agent non configuré : clé API Anthropic absente.";

}  // namespace

Agent::Agent(std::shared_ptr<const sources::Source> source, const Profil& profil,
             std::shared_ptr<ClientModele> client, const std::string& cle_api,
             ReglagesModele reglages, Horloge horloge)
    : _reglages(std::move(reglages)), _horloge(std::move(horloge)), _source(std::move(source)) {
    configurer(profil);
    // A client passed in wins, and cle_api is then ignored.
    if (client)
        definir_client(std::move(client));
    else
        definir_cle(cle_api);
}

void Agent::configurer(const Profil& profil) {
    // Built before the lock is taken, so that readers wait for a pointer swap and not for the
    // instructions to be composed. A request being built from the old block keeps it alive through
    // its own shared_ptr.
    auto bloc = std::make_shared<const Json>(bloc_systeme(construire_consignes(profil)));
    std::lock_guard garde(_verrou);
    _systeme = std::move(bloc);
}

void Agent::definir_cle(const std::string& cle) {
    std::string propre = texte::rogner(cle);
    // A blank key removes the client; repondre then hands customers over instead of calling.
    definir_client(propre.empty() ? nullptr
                                  : client_http(std::move(propre), {.base_url = _reglages.url}));
}

void Agent::definir_client(std::shared_ptr<ClientModele> client) {
    std::lock_guard garde(_verrou);
    _client = std::move(client);
    _panne.reset();  // the failure was the old client's: the new one has not failed yet
}

void Agent::definir_source(std::shared_ptr<const sources::Source> source) {
    std::lock_guard garde(_verrou);
    _source = std::move(source);
}

std::shared_ptr<const sources::Source> Agent::source() const {
    std::lock_guard garde(_verrou);
    return _source;
}

std::shared_ptr<const Json> Agent::systeme() const {
    std::lock_guard garde(_verrou);
    return _systeme;
}

std::shared_ptr<ClientModele> Agent::client() const {
    std::lock_guard garde(_verrou);
    return _client;
}

namespace {

// A customer who writes twice while the first turn runs has both messages
// stored before its answer: each turn sees the conversation as it stood when
// its own message came, answers included.
Json messages_du_tour(const Json& stockes, long long message_id) {
    // Example: customer messages 5 and 6, then 7, the answer to 5. For message 6 the turn is 5, 7,
    // 6; for message 5, message 6 is left out as too recent.
    Json tour = Json::array();
    Json sien;
    for (const auto& m : stockes) {
        bool client = m["auteur"] == "client";
        long long id = m["id"].get<long long>();
        if (client && id == message_id)
            sien = m;
        else if (!client || id < message_id)
            tour.push_back(m);
    }
    // Put last whatever its stored place, because repondre answers only a conversation that ends
    // with the user's message.
    if (!sien.is_null()) tour.push_back(std::move(sien));
    return tour;
}

}  // namespace

// Gives an empty string when there is no text block or all are blank, which repondre takes as no
// answer.
std::string _texte_des_blocs(const Json& contenu) {
    return texte::rogner(joindre(textes_des_blocs(contenu), "\n"));
}

std::string _entete_tour(const Demande& demande) {
    // Time and presence travel in the customer's turn, never in the cached instructions.
    std::string entete = _horodatage(demande.quand.value_or(temps::maintenant_local()));
    if (!demande.situation_equipe.empty()) entete += "\n[" + demande.situation_equipe + "]";
    return entete;
}

std::optional<Agent::Panne> Agent::panne() const {
    std::lock_guard garde(_verrou);
    return _panne;
}

// No genre means the call succeeded, and clears the failure. The caller must still hold its
// client: the comparison is by address, which a freed client could pass on to a new one.
void Agent::_noter_panne(const ClientModele* client, std::optional<GenreErreur> genre) {
    std::optional<Panne> panne;
    if (genre)
        panne = Panne{temps::formater(_horloge()), std::string(nom_classe(*genre)),
                      std::string(conseil(*genre))};
    std::lock_guard garde(_verrou);
    // A call made with a client since replaced says nothing about the current one.
    if (_client.get() != client) return;
    _panne = std::move(panne);
}

Decision Agent::repondre(const Demande& demande) {
    const std::string& telephone = demande.telephone;
    // A blank waiting message would leave a handed-over customer with no word at all.
    const std::string attente =
        demande.message_attente && !texte::rogner(*demande.message_attente).empty()
            ? *demande.message_attente
            : std::string(MSG_TRANSFERT);

    // An id of 0 means no particular message: the history is used as it stands.
    Json messages = _historique_api(demande.message_id
                                        ? messages_du_tour(demande.historique, demande.message_id)
                                        : demande.historique);
    // Nothing to answer: a default decision goes back, with neither a model call nor a hand-off.
    if (messages.empty() || messages.back()["role"] != "user") return {};

    // This reference points inside messages, so it must not be used once the loop below has
    // appended to it.
    Json& dernier = messages.back()["content"];
    dernier = _entete_tour(demande) + "\n" + dernier.get<std::string>();

    Decision decision;
    std::vector<std::string> textes;
    // Held for the whole turn: a key changed meanwhile serves from the next turn on, and the old
    // client lives until this one ends.
    auto client = this->client();
    if (!client) return _secours(std::move(decision), RAISON_SANS_CLE, attente);

    // The bound is inclusive: a limit of 5 would allow 6 calls, the first one plus one after each
    // of 5 rounds of tools. Paused turns count too.
    for (int appel = 0; appel <= MAX_TOURS_OUTILS; ++appel) {
        // A turn that waited its whole time does not call at all.
        if (std::chrono::steady_clock::now() >= demande.echeance)
            return _secours(std::move(decision), std::string(RAISON_DELAI), attente);
        Json reponse;
        try {
            reponse = client->creer_message(corps_requete(*systeme(), messages, _reglages),
                                            demande.echeance);
        } catch (const std::exception& e) {
            journal_agent()->error("Appel Claude impossible : {}", e.what());
            // An exception that is not an ErreurApi is reported under the general api kind.
            auto* api = dynamic_cast<const ErreurApi*>(&e);
            const GenreErreur genre = api ? api->genre() : GenreErreur::api;
            _noter_panne(client.get(), genre);
            return _secours(std::move(decision),
                            "Agent indisponible (erreur API) : " + std::string(nom_classe(genre)),
                            attente);
        }
        // Any reply clears the failure, even one that ends below in the fallback, since the API
        // did answer.
        _noter_panne(client.get(), std::nullopt);

        const std::string stop = texte_membre(reponse, "stop_reason");
        if (stop == "refusal")
            return _secours(std::move(decision), "Demande refusée par les filtres de sécurité.",
                            attente);
        // Partial text never reaches the customer.
        if (stop == "max_tokens")
            return _secours(std::move(decision), "Réponse de l'agent tronquée.", attente);
        if (stop == "model_context_window_exceeded")
            return _secours(std::move(decision), "Conversation trop longue pour le modèle.",
                            attente);

        // A reply without a content array is treated as one without blocks, so the loops below can
        // iterate over it.
        Json contenu = reponse.is_object() ? reponse.value("content", Json::array()) : Json();
        if (!contenu.is_array()) contenu = Json::array();
        // The API paused a long turn: sent back as it is, the model goes on
        // where it stopped. What it said so far is not its answer.
        if (stop == "pause_turn") {
            // No user message is added after it, and the next pass sends the conversation straight
            // back.
            messages.push_back({{"role", "assistant"}, {"content", contenu}});
            continue;
        }
        // These pointers refer to blocks inside contenu, which must stay in place until the tools
        // have run and their names have been checked.
        std::vector<const Json*> appels;
        for (const Json& bloc : contenu)
            if (texte_membre(bloc, "type") == "tool_use") appels.push_back(&bloc);

        // Both conditions are needed to go on: tool blocks under another stop reason are not run,
        // and a tool_use stop without such a block is read as a final answer.
        if (stop != "tool_use" || appels.empty()) {
            std::string final_ = _texte_des_blocs(contenu);
            // Without its final words, what the model said before its tools is partial.
            if (final_.empty())
                return _secours(std::move(decision), "Réponse vide de l'agent.", attente);
            // Words said before earlier tools come first: "Je regarde." then "C'est prêt." reach
            // the customer as two paragraphs in one message.
            textes.push_back(std::move(final_));
            decision.texte = joindre(textes, "\n\n");
            return decision;
        }

        bool texte_ici = false;
        for (const std::string& t : textes_des_blocs(contenu)) {
            std::string propre = texte::rogner(t);
            // Blank text does not count as having told the customer something, so it cannot end
            // the turn below.
            if (propre.empty()) continue;
            textes.push_back(std::move(propre));
            texte_ici = true;
        }
        // The API wants the assistant's tool_use blocks to come just before the user message that
        // holds their results.
        messages.push_back({{"role", "assistant"}, {"content", contenu}});
        Json resultats = _executer_tous(telephone, appels, decision);
        // The model has already told the customer: calling it again would
        // only produce a second message.
        bool transfert_ici = std::any_of(appels.begin(), appels.end(), [](const Json* b) {
            return texte_membre(*b, "name") == "transferer_humain";
        });
        // A hand-off without words goes on, so that the model can still write some to the
        // customer.
        if (texte_ici && transfert_ici) {
            decision.texte = joindre(textes, "\n\n");
            return decision;
        }
        messages.push_back({{"role", "user"}, {"content", std::move(resultats)}});
    }
    // Reached when the last allowed call still asked for tools or paused. Those tools have run,
    // but the texts gathered are dropped for the waiting message.
    return _secours(std::move(decision), "Trop d'appels d'outils dans un seul tour.", attente);
}

// Runs the calls in the model's order and gives one result for each, tied to it by its id; the API
// rejects a tool_use left without a result.
Json Agent::_executer_tous(const std::string& telephone, const std::vector<const Json*>& appels,
                           Decision& decision) {
    Json resultats = Json::array();
    for (const Json* bloc : appels) {
        std::string nom = texte_membre(*bloc, "name");
        // Noted before the call, so a tool that fails is listed as well.
        decision.outils.push_back(nom);
        auto entree = bloc->find("input");
        auto [resultat, erreur] =
            _executer(telephone, nom, entree != bloc->end() ? *entree : Json::object(), decision);
        resultats.push_back({{"type", "tool_result"},
                             {"tool_use_id", texte_membre(*bloc, "id")},
                             {"content", std::move(resultat)},
                             {"is_error", erreur}});
    }
    return resultats;
}

// Keeps the tools and any hand-off already in the decision, but replaces its text.
Decision Agent::_secours(Decision decision, const std::string& raison,
                         const std::string& message_attente) {
    // Handed over earlier in this turn by the tool: one hand-off is enough.
    if (!decision.transfert) decision.transfert = Transfert{"autre", raison, Urgence::normale};
    journal_agent()->warn("Transfert de secours : {}", raison);
    decision.texte = message_attente;
    decision.secours = true;
    return decision;
}

VerificationCle tester_cle(const std::string& cle, const ReglagesModele& reglages) {
    OptionsClient options;
    options.base_url = reglages.url;
    // One attempt of at most 15 seconds: a passing failure is reported at once rather than
    // retried.
    options.essais_supplementaires = 0;
    options.delai = std::chrono::seconds(15);
    auto client = client_http(texte::rogner(cle), options);
    try {
        // Asking for the configured model tests the key and its access to that model together; the
        // value returned is not used.
        client->modele(reglages.modele);
        return {true, "Clé valide."};
    } catch (const ErreurApi& e) {
        switch (e.genre()) {
            case GenreErreur::authentification:
                return {false, "Clé refusée par Anthropic."};
            case GenreErreur::permission:
                return {false, "Clé valide mais sans accès à ce modèle."};
            case GenreErreur::connexion:
                return {false, "Anthropic injoignable (connexion Internet ?)."};
            case GenreErreur::delai:
            // These kinds share the general message below, which names the class. Listing them
            // instead of using a default lets the compiler warn when a kind is added.
            case GenreErreur::surcharge:
            case GenreErreur::limite:
            case GenreErreur::credit:
            case GenreErreur::modele_inconnu:
            case GenreErreur::trop_long:
            case GenreErreur::api:
                break;
        }
        return {false, "Erreur Anthropic : " + std::string(e.classe()) + "."};
    }
}

}  // namespace velk::agent
