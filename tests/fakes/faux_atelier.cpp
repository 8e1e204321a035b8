/*
 * Answers by telephone number from a table the test fills, over a local HTTP server, and records
 * what its two routes receive. The test's thread and the server's handlers share the table, the
 * list of requests and the stop flag, all under one mutex. A delayed answer waits with that mutex
 * released, so other calls go on and destruction can cut the wait short.
 */
#include "fakes/faux_atelier.h"

#include <stdexcept>

namespace velk::fakes {

FauxAtelier::FauxAtelier(std::string jeton) : jeton_(std::move(jeton)) {
    auto& s = serveur_.serveur();
    s.Get("/api/agent/suivi",
          [this](const httplib::Request& req, httplib::Response& res) { traiter(req, res); });
    s.Get(R"(/ancien(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard garde(verrou_);
            requetes_.push_back(enregistrer(req));
        }
        // Taken from the target rather than the path, so the query survives:
        // "/ancien/api/agent/suivi?telephone=07" becomes "/api/agent/suivi?telephone=07".
        std::string cible = req.target.substr(std::string_view("/ancien").size());
        res.set_redirect(cible, 301);
    });
    // Started last, since requests can arrive as soon as the server runs.
    serveur_.demarrer();
}

FauxAtelier::~FauxAtelier() {
    {
        std::lock_guard garde(verrou_);
        // Set under the mutex, so a handler about to wait cannot miss it between its test and its
        // sleep.
        arret_ = true;
    }
    arret_cv_.notify_all();
}

void FauxAtelier::repondre(const std::string& telephone, Reponse reponse) {
    std::lock_guard garde(verrou_);
    reponses_[telephone] = std::move(reponse);
}

void FauxAtelier::repondre_json(const std::string& telephone, const std::string& json, int statut) {
    repondre(telephone, {statut, json});
}

void FauxAtelier::page_html(const std::string& telephone) {
    repondre(telephone, {200, "<!doctype html><html><body><h1>Connexion</h1></body></html>",
                         "text/html; charset=utf-8"});
}

std::vector<RequeteRecue> FauxAtelier::requetes() const {
    std::lock_guard garde(verrou_);
    return requetes_;
}

RequeteRecue FauxAtelier::derniere() const {
    std::lock_guard garde(verrou_);
    if (requetes_.empty()) throw std::logic_error("faux atelier : aucune requête reçue");
    return requetes_.back();
}

void FauxAtelier::traiter(const httplib::Request& req, httplib::Response& res) {
    Reponse r{200, R"({"client_connu":false,"prenom":null,"reparations":[]})"};
    {
        std::unique_lock garde(verrou_);
        requetes_.push_back(enregistrer(req));
        // The token is checked before the table, so a wrong one gets 401 even for a number with a
        // prepared answer. The request is already recorded by then.
        if (req.get_header_value("X-VELK-Agent-Token") != jeton_) {
            r = {401, R"({"detail":"jeton invalide"})"};
        } else if (auto it = reponses_.find(req.get_param_value("telephone"));
                   it != reponses_.end()) {
            r = it->second;
        }
        // The wait releases the mutex. `r` is this call's own copy, so a later repondre does not
        // change it, and a wait cut short still sends it.
        if (r.attente.count() > 0) arret_cv_.wait_for(garde, r.attente, [this] { return arret_; });
    }
    res.status = r.statut;
    res.set_content(r.corps, r.type);
}

}  // namespace velk::fakes
