#include "fakes/faux_graph.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velk::fakes {

RequeteRecue enregistrer(const httplib::Request& req) {
    return {req.method, req.path, req.target, req.params, req.headers, req.body};
}

FauxGraph::FauxGraph() {
    auto gestion = [this](const httplib::Request& req, httplib::Response& res) {
        traiter(req, res);
    };
    auto& s = serveur_.serveur();
    s.Get(".*", gestion);
    s.Post(".*", gestion);
    s.Delete(".*", gestion);
    serveur_.demarrer();
}

FauxGraph::~FauxGraph() {
    {
        std::lock_guard garde(verrou_);
        arret_ = true;
    }
    arret_cv_.notify_all();
}

void FauxGraph::repondre(const std::string& methode, const std::string& chemin, Reponse reponse) {
    std::lock_guard garde(verrou_);
    reponses_[{methode, chemin}] = std::move(reponse);
}

void FauxGraph::erreur(const std::string& methode, const std::string& chemin, int statut,
                       long long code, const std::string& message, const std::string& details) {
    nlohmann::ordered_json e = {{"message", message}, {"type", "OAuthException"}, {"code", code}};
    if (!details.empty())
        e["error_data"] = {{"messaging_product", "whatsapp"}, {"details", details}};
    e["fbtrace_id"] = "AbCdEf123";
    repondre(methode, chemin, {statut, nlohmann::ordered_json{{"error", e}}.dump()});
}

void FauxGraph::html_502(const std::string& methode, const std::string& chemin) {
    repondre(
        methode, chemin,
        {502, "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>",
         "text/html"});
}

void FauxGraph::lent(const std::string& methode, const std::string& chemin,
                     std::chrono::milliseconds d) {
    Reponse r = par_defaut(methode, chemin);
    r.attente = d;
    repondre(methode, chemin, r);
}

std::vector<RequeteRecue> FauxGraph::requetes() const {
    std::lock_guard garde(verrou_);
    return requetes_;
}

RequeteRecue FauxGraph::derniere() const {
    std::lock_guard garde(verrou_);
    if (requetes_.empty()) throw std::logic_error("faux Graph : aucune requête reçue");
    return requetes_.back();
}

Reponse FauxGraph::par_defaut(const std::string& methode, const std::string& chemin) const {
    using J = nlohmann::ordered_json;
    auto fin = [&](const char* suffixe) {
        return chemin.size() > std::string_view(suffixe).size() && chemin.ends_with(suffixe);
    };
    if (methode == "POST" && fin("/messages")) {
        std::string tel = "2250700000000";
        return {200, J{{"messaging_product", "whatsapp"},
                       {"contacts", {{{"input", tel}, {"wa_id", tel}}}},
                       {"messages", {{{"id", "wamid.FAUX0001"}}}}}
                         .dump()};
    }
    if (methode == "POST" && (fin("/register") || fin("/subscribed_apps")))
        return {200, R"({"success":true})"};
    if (methode == "GET")
        return {200, J{{"display_phone_number", "+225 07 00 00 00 01"},
                       {"verified_name", "Atelier Démo"},
                       {"status", "CONNECTED"},
                       {"id", chemin.substr(1)}}
                         .dump()};
    return {404, R"({"error":{"message":"Unknown path","code":803}})"};
}

void FauxGraph::traiter(const httplib::Request& req, httplib::Response& res) {
    std::string chemin = req.path;
    if (chemin.starts_with(VERSION)) chemin.erase(0, std::string_view(VERSION).size());
    Reponse r;
    {
        std::unique_lock garde(verrou_);
        requetes_.push_back(enregistrer(req));
        auto it = reponses_.find({req.method, chemin});
        r = it != reponses_.end() ? it->second : par_defaut(req.method, chemin);
        if (r.attente.count() > 0) arret_cv_.wait_for(garde, r.attente, [this] { return arret_; });
    }
    res.status = r.statut;
    res.set_content(r.corps, r.type);
}

}  // namespace velk::fakes
