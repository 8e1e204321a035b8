/*
 * Turns one HTTP request into an Echange, through which a handler reads the fields, query, headers
 * and route parameters and then gives its answer. The constructor gathers url-encoded pairs and
 * multipart parts into a single multimap, so the field getters work alike for both kinds of form.
 * The answering methods fill the library's response and set repondu_; nothing is sent from here,
 * except that flux leaves a producer which the library runs later. Session keeps its data as JSON,
 * where flash messages wait until a page takes them.
 */
#include "web/web.h"

#include <cstdio>

#include <httplib.h>

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "web/serveur_http.h"

namespace velk::web {

// The pointer leads into the session's own data: writing through it changes the session, and
// erasing the key leaves it dangling. An absent key gives null and is not created.
Json* Session::trouver(std::string_view cle) {
    auto it = donnees_.find(std::string(cle));
    return it == donnees_.end() ? nullptr : &*it;
}

std::string Session::texte(std::string_view cle) const {
    return texte_membre(donnees_, cle);
}

void Session::flash(std::string_view niveau, std::string_view message) {
    // Indexing creates the entry as null when it is missing, so the array test below covers both a
    // first message and a stored value of the wrong type.
    auto& liste = donnees_["_flashes"];
    if (!liste.is_array()) liste = Json::array();
    liste.push_back(Json::array({niveau, message}));
}

Json Session::prendre_flashes() {
    auto it = donnees_.find("_flashes");
    if (it == donnees_.end()) return Json::array();
    // Moved out before the erase, which destroys the element: each message is handed over once.
    Json liste = std::move(*it);
    donnees_.erase("_flashes");
    return liste.is_array() ? liste : Json::array();
}

namespace {

// httplib's own reader skips a pair repeated byte for byte, which shifts the
// values of a repeated field against those of its neighbour (two closures
// without a label): every pair is kept, in order.
void lire_formulaire(const std::string& corps, std::multimap<std::string, std::string>& champs) {
    // Split before decoding, so that an encoded separator stays in its value: "a=1%262&a=1%262"
    // gives two fields "a", both "1&2".
    httplib::detail::split(
        corps.data(), corps.data() + corps.size(), '&', [&](const char* debut, const char* fin) {
            std::string paire(debut, fin);
            auto egal = paire.find('=');
            // Without '=', egal is npos and the whole pair is the key, with an empty value. Only
            // the first '=' separates: "a=b=c" gives "a" and "b=c".
            std::string cle = paire.substr(0, egal);
            if (cle.empty()) return;
            std::string valeur = egal == std::string::npos ? "" : paire.substr(egal + 1);
            champs.emplace(httplib::detail::decode_url(cle, true),
                           httplib::detail::decode_url(valeur, true));
        });
}

}  // namespace

Echange::Echange(const httplib::Request& req, const CorpsRecu& corps, httplib::Response& rep,
                 Session& session, const Gabarits& gabarits)
    : req_(req), corps_(corps), rep_(rep), session_(session), gabarits_(gabarits) {
    if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") !=
        std::string::npos)
        lire_formulaire(corps.brut, champs_);
    champs_.insert(corps.parties.begin(), corps.parties.end());
}

const std::string& Echange::methode() const {
    return req_.method;
}
const std::string& Echange::chemin() const {
    return req_.path;
}
// Empty for a multipart form, whose parts are read into corps.parties instead.
const std::string& Echange::corps() const {
    return corps_.brut;
}
const std::string& Echange::adresse_client() const {
    return req_.remote_addr;
}

namespace {

std::optional<long long> lire_entier(const std::string& v) {
    long long n = 0;
    if (texte::entier(v, n)) return n;
    return std::nullopt;
}

// One chunk of a chunked body: its size in hexadecimal, the bytes, CRLF.
bool ecrire_morceau(httplib::DataSink& sink, std::string_view morceau) {
    // Sixteen hexadecimal digits, CRLF and the final null make 19 bytes, so any 64-bit size fits.
    // A piece of 300 bytes is announced as "12c".
    char taille[24];
    int n = std::snprintf(taille, sizeof taille, "%zx\r\n", morceau.size());
    return sink.write(taille, static_cast<std::size_t>(n)) &&
           sink.write(morceau.data(), morceau.size()) && sink.write("\r\n", 2);
}

}  // namespace

// An absent field and an empty one both give "", which a_champ tells apart. For a repeated field,
// find promises no particular value: use champs.
std::string Echange::champ(std::string_view nom) const {
    auto it = champs_.find(std::string(nom));
    return it == champs_.end() ? std::string() : it->second;
}

std::vector<std::string> Echange::champs(std::string_view nom) const {
    std::vector<std::string> valeurs;
    // Equal keys keep their insertion order, so the nth values of two repeated fields belong
    // together as long as the form sends both for each row.
    auto [debut, fin] = champs_.equal_range(std::string(nom));
    for (auto it = debut; it != fin; ++it) valeurs.push_back(it->second);
    return valeurs;
}

bool Echange::a_champ(std::string_view nom) const {
    return champs_.count(std::string(nom)) > 0;
}

bool Echange::a_requete(std::string_view nom) const {
    return req_.has_param(std::string(nom));
}

std::string Echange::adresse_locale() const {
    return req_.local_addr + ":" + std::to_string(req_.local_port);
}

std::string Echange::requete(std::string_view nom) const {
    return req_.has_param(std::string(nom)) ? req_.get_param_value(std::string(nom))
                                            : std::string();
}

std::vector<std::string> Echange::requetes(std::string_view nom) const {
    std::vector<std::string> valeurs;
    const auto [debut, fin] = req_.params.equal_range(std::string(nom));
    for (auto it = debut; it != fin; ++it) valeurs.push_back(it->second);
    return valeurs;
}

// Undecoded and with its '?', ready to follow a path: "/x?a=1" gives "?a=1".
std::string Echange::chaine_requete() const {
    auto pos = req_.target.find('?');
    return pos == std::string::npos ? std::string() : req_.target.substr(pos);
}

std::string Echange::entete(std::string_view nom) const {
    return req_.get_header_value(std::string(nom));
}

// Empty until definir_route has stored the parameters of the matched route.
std::string Echange::parametre(std::string_view nom) const {
    auto it = parametres_.find(std::string(nom));
    return it == parametres_.end() ? std::string() : it->second;
}

std::optional<long long> Echange::champ_entier(std::string_view nom) const {
    return lire_entier(champ(nom));
}
std::optional<long long> Echange::requete_entier(std::string_view nom) const {
    return lire_entier(requete(nom));
}

// Leaves the flash messages in the session, so one added before redirecting appears on the next
// page rendered.
void Echange::rediriger(const std::string& adresse) {
    rep_.status = 302;
    rep_.set_header("Location", adresse);
    repondu_ = true;
}

void Echange::page(const std::string& gabarit, Json valeurs, int statut) {
    Json tout = gabarits_.globales(*this);
    // The page's own values replace globals of the same name; "flashes" is set afterwards and so
    // wins over both.
    for (auto& [cle, valeur] : valeurs.items()) tout[cle] = valeur;
    tout["flashes"] = flashes_pour_gabarit(session_.prendre_flashes());
    rep_.status = statut;
    rep_.set_content(gabarits_.rendre(gabarit, tout), "text/html; charset=utf-8");
    repondu_ = true;
}

void Echange::json(const Json& valeur, int statut) {
    rep_.status = statut;
    // Invalid UTF-8 is replaced rather than making dump throw.
    rep_.set_content(valeur.dump(-1, ' ', false, Json::error_handler_t::replace),
                     "application/json");
    repondu_ = true;
}

void Echange::texte(int statut, const std::string& contenu, const std::string& type) {
    rep_.status = statut;
    rep_.set_content(contenu, type);
    repondu_ = true;
}

// Adds to the headers already set, so a second call with the same name sends both.
void Echange::en_tete(const std::string& nom, const std::string& valeur) {
    rep_.set_header(nom, valeur);
}

void Echange::flux(const std::string& type,
                   std::function<void(const std::function<bool(std::string_view)>&)> producteur) {
    rep_.status = 200;
    // The chunks are framed here rather than by the library, which copies
    // each one twice on its way out and compresses them for any browser that
    // accepts gzip: seconds of CPU for a large export, sent on the local
    // network. Three writes a chunk, no copy.
    rep_.set_header("Transfer-Encoding", "chunked");
    // The producer runs after the handler has returned, while the library writes the answer: it
    // must own, or otherwise keep alive, whatever it uses.
    rep_.set_content_provider(
        type, [producteur = std::move(producteur)](size_t, httplib::DataSink& sink) {
            try {
                producteur([&sink](std::string_view morceau) {
                    // An empty piece is skipped because its size line, "0", would end the body
                    // early. False means the write failed and tells the producer to stop.
                    return morceau.empty() || ecrire_morceau(sink, morceau);
                });
            } catch (const std::exception& err) {
                // Headers are gone already: cutting the connection without the
                // final chunk is the only way left to tell the client it failed.
                journal("velk-whatsapp")->error("Envoi interrompu : {}", err.what());
                return false;
            }
            constexpr std::string_view DERNIER = "0\r\n\r\n";
            // Without done() the library would call the provider again and the producer would
            // start over.
            if (sink.write(DERNIER.data(), DERNIER.size())) sink.done();
            return true;
        });
    repondu_ = true;
}

void Echange::garder_connexion(const std::string& type,
                               std::function<void(std::uintptr_t socket)> repreneur) {
    rep_.status = 200;
    rep_.set_header("Content-Type", type);
    rep_.set_header("Cache-Control", "no-store");
    // Only registers the repreneur for this thread's connection: the head goes out after the
    // handler returns, with the headers set by then, and a status changed from 200 cancels the
    // handover.
    ceder_connexion(std::move(repreneur));
    repondu_ = true;
}

void Echange::definir_route(std::string endpoint, std::map<std::string, std::string> parametres) {
    endpoint_ = std::move(endpoint);
    parametres_ = std::move(parametres);
}

// Templates read names rather than positions: ["info", "Bonjour"] becomes {"niveau": "info",
// "message": "Bonjour"}. Entries of another shape are skipped, since session data may hold
// anything.
Json flashes_pour_gabarit(const Json& flashes) {
    Json liste = Json::array();
    for (const auto& f : flashes)
        if (f.is_array() && f.size() == 2) liste.push_back({{"niveau", f[0]}, {"message", f[1]}});
    return liste;
}

}  // namespace velk::web
