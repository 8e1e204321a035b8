// In-process fake of the model provider's Messages API on 127.0.0.1.
//
// Answers are scripted in a queue and served in order, whichever of the two
// routes asks (POST /v1/messages, GET /v1/models/{id}):
//
//   FauxModele faux;
//   faux.outil("suivi_reparation", {{"reference", "VLK-1"}}).texte("Bonjour");
//   auto client = velk::agent::client_http("cle-test", {.base_url = faux.url()});
//   ...
//   EXPECT_EQ(faux.requetes().size(), 2u);
//
// With the queue empty, a message call gets a 400 (so an unexpected call shows
// at once, without retries) and a model look-up gets the model's record.
// Every request is recorded, headers and body, for the test to inspect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commun/json.h"
#include "fakes/serveur_local.h"

namespace velk::fakes {

struct RequeteModele {
    std::string methode;
    std::string chemin;
    httplib::Headers entetes;  // names compared without case
    std::string corps;

    std::string entete(const std::string& nom) const;
    Json json() const;  // the body parsed; null when it is not JSON
};

class FauxModele {
  public:
    FauxModele();  // listening once built
    ~FauxModele();
    FauxModele(const FauxModele&) = delete;
    FauxModele& operator=(const FauxModele&) = delete;

    std::string url() const { return _serveur.url(); }

    // ---- scripted answers, in the order they will be served ----
    // A final answer: one text block, stop_reason "end_turn" unless told.
    FauxModele& texte(const std::string& t, const std::string& stop_reason = "end_turn");
    // stop_reason "tool_use": an optional text block, then one tool_use block
    // (a null input is sent as {}).
    FauxModele& outil(const std::string& nom, Json entree = Json::object(),
                      const std::string& texte_avant = "");
    // stop_reason "tool_use" with several calls in one answer.
    FauxModele& outils(const std::vector<std::pair<std::string, Json>>& appels,
                       const std::string& texte_avant = "");
    // Any content blocks with any stop reason (ids of tool_use blocks filled in when missing).
    FauxModele& message(Json contenu, const std::string& stop_reason);
    FauxModele& refus();
    FauxModele& tronque();
    // An error answer in the provider's shape; retry-after sent when given.
    FauxModele& erreur(int statut, std::optional<int> retry_after = {});
    // Any status and body, e.g. a 200 that is not a message.
    FauxModele& brut(int statut, std::string corps, std::string type = "application/json");
    // A text answer sent only after `attente`.
    FauxModele& lent(std::chrono::milliseconds attente, const std::string& t = "Bonjour");
    // A text answer held until `liberation` is ready; other calls go on
    // meanwhile. `arrivee`, when given, is set once the request is received.
    FauxModele& retenu(std::shared_future<void> liberation, const std::string& t = "Bonjour",
                       std::shared_ptr<std::promise<void>> arrivee = nullptr);
    // Headers, then the connection is closed before the body.
    FauxModele& coupure();

    // Requests whose x-api-key differs get a 401 (without using the queue).
    void exiger_cle(const std::string& cle);

    std::vector<RequeteModele> requetes() const;
    // Bodies of the POST /v1/messages requests, in order.
    std::vector<Json> corps_messages() const;
    std::size_t en_attente() const;  // scripted answers not served yet

  private:
    struct Reponse {
        int statut = 200;
        std::string corps;
        std::string type = "application/json";
        httplib::Headers entetes;
        std::chrono::milliseconds attente{0};
        bool couper = false;
        std::optional<std::shared_future<void>> liberation;
        std::shared_ptr<std::promise<void>> arrivee;
    };

    FauxModele& _ajouter(Reponse r);
    FauxModele& _message_json(Json contenu, const std::string& stop_reason);
    FauxModele& _message_json(Json contenu, const std::string& stop_reason, Reponse r);
    void _servir(const httplib::Request& req, httplib::Response& res, bool message);

    mutable std::mutex _verrou;
    std::condition_variable _reveil;
    bool _arret = false;
    std::deque<Reponse> _file;
    std::vector<RequeteModele> _requetes;
    std::optional<std::string> _cle;
    int _compteur = 0;
    ServeurLocal _serveur;  // last: stopped before the state its handlers use
};

}  // namespace velk::fakes
