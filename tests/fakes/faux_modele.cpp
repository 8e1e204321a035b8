/*
 * Plays back a script of HTTP answers. The builder methods prepare a Reponse and push it on _file;
 * _servir(), called by the server for both routes, records the request and takes the front one.
 * Builders return the object for chaining, so texte("a").erreur(529) answers the first request
 * with a message and the second with a 529. _verrou guards what the test and the server threads
 * share.
 */
#include "fakes/faux_modele.h"

namespace velk::fakes {

std::string RequeteModele::entete(const std::string& nom) const {
    auto it = entetes.find(nom);
    return it == entetes.end() ? std::string() : it->second;
}

// A body that isn't JSON gives a discarded value instead of an exception.
Json RequeteModele::json() const {
    return Json::parse(corps, nullptr, false);
}

FauxModele::FauxModele() {
    auto& s = _serveur.serveur();
    s.Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
        _servir(req, res, true);
    });
    s.Get(R"(/v1/models/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        _servir(req, res, false);
    });
    _serveur.demarrer();
}

FauxModele::~FauxModele() {
    {
        std::lock_guard garde(_verrou);
        // Changed under the lock, so that a wait in _servir() can't check the flag, miss this
        // change and then sleep through the notification. An answer held by retenu() isn't woken:
        // its future has to be released by the test.
        _arret = true;
    }
    _reveil.notify_all();
}

FauxModele& FauxModele::_ajouter(Reponse r) {
    std::lock_guard garde(_verrou);
    _file.push_back(std::move(r));
    return *this;
}

FauxModele& FauxModele::_message_json(Json contenu, const std::string& stop_reason) {
    return _message_json(std::move(contenu), stop_reason, Reponse{});
}

FauxModele& FauxModele::_message_json(Json contenu, const std::string& stop_reason, Reponse r) {
    int n;
    {
        std::lock_guard garde(_verrou);
        n = ++_compteur;
    }
    // In the third message, a tool_use at index 1 becomes "toolu_faux_3_1"; the index counts text
    // blocks too. An id given by the caller is kept.
    for (std::size_t i = 0; i < contenu.size(); ++i)
        if (contenu[i].value("type", "") == "tool_use" && !contenu[i].contains("id"))
            contenu[i]["id"] = "toolu_faux_" + std::to_string(n) + "_" + std::to_string(i);
    Json m = {{"id", "msg_faux_" + std::to_string(n)},
              {"type", "message"},
              {"role", "assistant"},
              {"model", "faux"},
              {"content", std::move(contenu)},
              {"stop_reason", stop_reason},
              {"stop_sequence", nullptr},
              {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
    // Only the body is replaced: the delay or futures set by lent() and retenu() stay in r.
    r.corps = m.dump();
    return _ajouter(std::move(r));
}

FauxModele& FauxModele::texte(const std::string& t, const std::string& stop_reason) {
    return _message_json(Json::array({{{"type", "text"}, {"text", t}}}), stop_reason);
}

FauxModele& FauxModele::outil(const std::string& nom, Json entree, const std::string& texte_avant) {
    return outils({{nom, std::move(entree)}}, texte_avant);
}

FauxModele& FauxModele::outils(const std::vector<std::pair<std::string, Json>>& appels,
                               const std::string& texte_avant) {
    Json contenu = Json::array();
    // Goes first, which moves the first tool's index, and so the end of its id, from 0 to 1.
    if (!texte_avant.empty()) contenu.push_back({{"type", "text"}, {"text", texte_avant}});
    for (const auto& [nom, entree] : appels)
        contenu.push_back({{"type", "tool_use"},
                           {"name", nom},
                           {"input", entree.is_null() ? Json::object() : entree}});
    return _message_json(std::move(contenu), "tool_use");
}

FauxModele& FauxModele::message(Json contenu, const std::string& stop_reason) {
    return _message_json(std::move(contenu), stop_reason);
}

FauxModele& FauxModele::refus() {
    return _message_json(Json::array(), "refusal");
}

FauxModele& FauxModele::tronque() {
    return _message_json(Json::array({{{"type", "text"}, {"text", "Votre appareil est en"}}}),
                         "max_tokens");
}

FauxModele& FauxModele::erreur(int statut, std::optional<int> retry_after) {
    static const std::pair<int, const char*> types[] = {
        {400, "invalid_request_error"}, {401, "authentication_error"}, {403, "permission_error"},
        {404, "not_found_error"},       {413, "request_too_large"},    {429, "rate_limit_error"},
        {529, "overloaded_error"}};
    std::string type = "api_error";
    // A status outside the table, such as 500, keeps "api_error".
    for (const auto& [s, t] : types)
        if (s == statut) type = t;
    Reponse r;
    r.statut = statut;
    r.corps =
        Json{{"type", "error"}, {"error", {{"type", type}, {"message", "erreur simulée"}}}}.dump();
    if (retry_after) r.entetes.emplace("retry-after", std::to_string(*retry_after));
    return _ajouter(std::move(r));
}

FauxModele& FauxModele::brut(int statut, std::string corps, std::string type) {
    Reponse r;
    r.statut = statut;
    r.corps = std::move(corps);
    r.type = std::move(type);
    return _ajouter(std::move(r));
}

FauxModele& FauxModele::retenu(std::shared_future<void> liberation, const std::string& t,
                               std::shared_ptr<std::promise<void>> arrivee) {
    Reponse r;
    // arrivee tells the test that the request has come, liberation tells the server to answer. A
    // promise can be set once, so each held answer needs its own.
    r.liberation = std::move(liberation);
    r.arrivee = std::move(arrivee);
    return _message_json(Json::array({{{"type", "text"}, {"text", t}}}), "end_turn", std::move(r));
}

FauxModele& FauxModele::lent(std::chrono::milliseconds attente, const std::string& t) {
    Reponse r;
    r.attente = attente;
    return _message_json(Json::array({{{"type", "text"}, {"text", t}}}), "end_turn", std::move(r));
}

FauxModele& FauxModele::coupure() {
    Reponse r;
    r.couper = true;
    return _ajouter(std::move(r));
}

void FauxModele::exiger_cle(const std::string& cle) {
    std::lock_guard garde(_verrou);
    _cle = cle;
}

std::vector<RequeteModele> FauxModele::requetes() const {
    std::lock_guard garde(_verrou);
    return _requetes;
}

std::vector<Json> FauxModele::corps_messages() const {
    std::vector<Json> corps;
    // requetes() locks and returns a copy, so no lock is taken here. Requests turned down for
    // their key are included, being recorded first.
    for (const auto& r : requetes())
        if (r.methode == "POST" && r.chemin == "/v1/messages") corps.push_back(r.json());
    return corps;
}

std::size_t FauxModele::en_attente() const {
    std::lock_guard garde(_verrou);
    return _file.size();
}

void FauxModele::_servir(const httplib::Request& req, httplib::Response& res, bool message) {
    Reponse r;
    {
        std::unique_lock garde(_verrou);
        _requetes.push_back({req.method, req.path, req.headers, req.body});
        // Checked before the queue, so a 401 uses up no planned answer.
        if (_cle && req.get_header_value("x-api-key") != *_cle) {
            r.statut = 401;
            r.corps =
                R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
        } else if (!_file.empty()) {
            // Either route takes the front answer, so a model lookup uses up one meant for a
            // message if it comes first.
            r = std::move(_file.front());
            _file.pop_front();
        } else if (message) {
            r.statut = 400;
            r.corps =
                R"({"type":"error","error":{"type":"invalid_request_error","message":"FauxModele : aucune réponse prévue"}})";
        } else {
            // An empty queue is no error here: the model asked for is described as existing, its
            // id taken from the route's capture.
            r.corps = Json{{"type", "model"},
                           {"id", req.matches[1].str()},
                           {"display_name", "Modèle factice"},
                           {"created_at", "2026-01-01T00:00:00Z"}}
                          .dump();
        }
        // wait_for gives up the lock while it waits, so other requests and requetes() go on; the
        // destructor's _arret cuts it short.
        if (r.attente.count() > 0) _reveil.wait_for(garde, r.attente, [this] { return _arret; });
    }
    // Outside the lock, as a held answer would otherwise block the other requests and the test's
    // own calls.
    if (r.arrivee) r.arrivee->set_value();
    if (r.liberation) r.liberation->wait();
    res.status = r.statut;
    for (const auto& [nom, valeur] : r.entetes) res.set_header(nom, valeur);
    if (r.couper) {
        // Announces a body, then fails to write it: the client sees the
        // connection end in the middle of the answer.
        res.set_content_provider(
            1000, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        // Returning here keeps set_content() from replacing the provider.
        return;
    }
    res.set_content(r.corps, r.type);
}

}  // namespace velk::fakes
