// The web frame: one request and its answer as handlers see it, the session
// carried in a signed cookie, one-shot flash messages and page rendering.
// Handlers never see the HTTP library itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.h"
#include "commun/json.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velk::web {

// Session data; the frame signs it into the cookie after each request.
class Session {
  public:
    explicit Session(Json donnees = Json::object()) : donnees_(std::move(donnees)) {}
    const Json& donnees() const { return donnees_; }
    Json* trouver(std::string_view cle);
    void definir(std::string_view cle, Json valeur) {
        donnees_[std::string(cle)] = std::move(valeur);
    }
    void retirer(std::string_view cle) { donnees_.erase(std::string(cle)); }
    void vider() { donnees_ = Json::object(); }
    std::string texte(std::string_view cle) const;

    // One-shot messages, shown on the next page that is rendered.
    void flash(std::string_view niveau, std::string_view message);
    Json prendre_flashes();

  private:
    Json donnees_;
};

class Gabarits;

// A request's body as the frame read it: the bytes as sent, or for a
// multipart form its parts (name, content) with `brut` left empty.
struct CorpsRecu {
    std::string brut;
    std::multimap<std::string, std::string> parties;
};

// One request being answered.
class Echange {
  public:
    Echange(const httplib::Request& req, const CorpsRecu& corps, httplib::Response& rep,
            Session& session, const Gabarits& gabarits);

    // Request
    const std::string& methode() const;
    const std::string& chemin() const;
    const std::string& corps() const;
    std::string champ(std::string_view nom) const;  // form field, empty when missing
    // Every value of a repeated form field, in the order sent.
    std::vector<std::string> champs(std::string_view nom) const;
    bool a_champ(std::string_view nom) const;
    std::string requete(std::string_view nom) const;  // query parameter, empty when missing
    // Every value of a repeated query parameter, in the order sent.
    std::vector<std::string> requetes(std::string_view nom) const;
    bool a_requete(std::string_view nom) const;
    std::string adresse_locale() const;  // "address:port" on which the request came
    std::string chaine_requete() const;  // "?a=1&b=2" or empty
    std::string entete(std::string_view nom) const;
    std::string parametre(std::string_view nom) const;  // path segment captured by the route
    const std::string& adresse_client() const;          // the peer's IP address

    // Whole numbers of forms and queries: absent, empty or not a whole number is none.
    std::optional<long long> champ_entier(std::string_view nom) const;
    std::optional<long long> requete_entier(std::string_view nom) const;

    Session& session() { return session_; }
    const Session& session() const { return session_; }
    const std::optional<Json>& moi() const { return moi_; }
    void definir_moi(std::optional<Json> moi) { moi_ = std::move(moi); }
    const std::string& endpoint() const { return endpoint_; }

    // Answers
    void rediriger(const std::string& adresse);
    void page(const std::string& gabarit, Json valeurs = Json::object(), int statut = 200);
    void json(const Json& valeur, int statut = 200);
    void texte(int statut, const std::string& texte,
               const std::string& type = "text/plain; charset=utf-8");
    void en_tete(const std::string& nom, const std::string& valeur);
    // Streams the answer in chunks; producteur writes with ecrire and returns false at the end.
    void flux(const std::string& type,
              std::function<void(const std::function<bool(std::string_view)>& ecrire)> producteur);
    // Answers 200 with `type` and no body, then hands the connection to
    // `repreneur` once the answer's head is out (an event stream): the socket
    // is then its own to write and close.
    void garder_connexion(const std::string& type,
                          std::function<void(std::uintptr_t socket)> repreneur);
    bool repondu() const { return repondu_; }

    // Frame internals
    void definir_route(std::string endpoint, std::map<std::string, std::string> parametres);

  private:
    const httplib::Request& req_;
    const CorpsRecu& corps_;
    httplib::Response& rep_;
    Session& session_;
    const Gabarits& gabarits_;
    std::optional<Json> moi_;
    std::string endpoint_;
    std::map<std::string, std::string> parametres_;
    std::multimap<std::string, std::string> champs_;
    bool repondu_ = false;
};

// Page templates (mustache) from templates/ of the resource folder, given the
// values every page receives merged under the page's own.
class Gabarits {
  public:
    using Globales = std::function<Json(Echange&)>;
    void definir_globales(Globales g) { globales_ = std::move(g); }
    std::string rendre(const std::string& nom, const Json& valeurs) const;
    Json globales(Echange& e) const { return globales_ ? globales_(e) : Json::object(); }

  private:
    Globales globales_;
};

// "niveau" and "message" records of the flash messages, for templates.
Json flashes_pour_gabarit(const Json& flashes);

}  // namespace velk::web
