#include "web/serveur.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <spdlog/logger.h>
#include "commun/texte.h"
#include "web/compression.h"
#include "web/cookie_session.h"
#include "web/erreurs_http.h"
#include "web/origine.h"
#include "web/serveur_http.h"

#include "commun/journal.h"
#include "commun/plateforme.h"

namespace velk::web {

namespace {

bool litteral_ip(const std::string& hote) {
    unsigned char tampon[sizeof(in6_addr)];
    return inet_pton(AF_INET, hote.c_str(), tampon) == 1 ||
           inet_pton(AF_INET6, hote.c_str(), tampon) == 1;
}

std::string valeur_cookie(const httplib::Request& req) {
    const std::string nom = std::string(cookie_session::NOM) + "=";
    auto entete = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < entete.size()) {
        auto fin = entete.find(';', pos);
        if (fin == std::string::npos) fin = entete.size();
        auto morceau = entete.substr(pos, fin - pos);
        auto debut = morceau.find_first_not_of(' ');
        if (debut != std::string::npos && morceau.compare(debut, nom.size(), nom) == 0)
            return morceau.substr(debut + nom.size());
        pos = fin + 1;
    }
    return {};
}

// Below this a coded body saves less than the coding costs.
constexpr std::size_t MIN_A_CODER = 1024;

// Pages and JSON coded for the client at a fast strength; an answer coded
// already (a static file), streamed or of another type goes as it is.
void coder_reponse(const httplib::Request& req, httplib::Response& rep) {
    if (rep.body.size() < MIN_A_CODER || rep.has_header("Content-Encoding") ||
        !type_compressible(rep.get_header_value("Content-Type")))
        return;
    // Whatever this client asked: a cache must not hand this answer to another.
    rep.set_header("Vary", "Accept-Encoding");
    const Codage codage = codage_accepte(req.get_header_value("Accept-Encoding"));
    if (codage == Codage::aucun) return;
    std::string code = coder(rep.body, codage, Force::rapide);
    if (code.empty()) return;
    rep.body = std::move(code);
    rep.set_header("Content-Encoding", std::string(nom_codage(codage)));
}

// A short page of its own: the request is refused before any session is read.
void refuser_origine(httplib::Response& rep, const std::string& raison) {
    rep.status = 403;
    rep.set_content(
        "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Requête refusée</title><h1>Requête refusée</h1><p>" +
            raison + "</p></html>",
        "text/html; charset=utf-8");
}

// The console serves plain HTTP: a page came over HTTPS only through a proxy
// that says so.
bool par_https(const httplib::Request& req) {
    using texte::minuscules_ascii;
    if (minuscules_ascii(req.get_header_value("X-Forwarded-Proto")).rfind("https", 0) == 0)
        return true;
    return minuscules_ascii(req.get_header_value("Forwarded")).find("proto=https") !=
           std::string::npos;
}

bool change_l_etat(const std::string& methode) {
    return methode != "GET" && methode != "HEAD" && methode != "OPTIONS";
}

}  // namespace

struct Serveur::Impl {
    const Routeur& routeur;
    const Gabarits& gabarits;
    std::string cle;
    std::function<long long()> horloge;
    Avant avant;
    ServeurHttp http;
    Origines origines;                       // set up before serving
    std::atomic<bool> arret_demande{false};  // a stop asked before servir() starts
    socket_t prise = INVALID_SOCKET;         // the listening socket

    void traiter(const httplib::Request& req, httplib::Response& rep, const CorpsRecu& corps);
    bool refuser_si_etrangere(const httplib::Request& req, httplib::Response& rep) const;
    void executer(const Route& route, Echange& e);
};

// A request under a name the console does not serve, or a change sent from
// another site's page, is answered here; true when it was.
bool Serveur::Impl::refuser_si_etrangere(const httplib::Request& req,
                                         httplib::Response& rep) const {
    const std::string hote = req.get_header_value("Host");
    if (!hote.empty() && !origines.hote_servi(hote)) {
        journal("velk-whatsapp")
            ->warn("Requête refusée : nom inconnu ({} {})", req.method, req.path);
        refuser_origine(rep,
                        "Cette adresse n'est pas celle de la console. Ouvrez la console par son "
                        "adresse habituelle, par exemple http://127.0.0.1:" +
                            std::to_string(req.local_port) + ".");
        return true;
    }
    if (change_l_etat(req.method) && !Origines::meme_origine(hote, req.get_header_value("Origin"),
                                                             req.get_header_value("Referer"))) {
        journal("velk-whatsapp")
            ->warn("Requête refusée : envoyée depuis une autre page ({} {})", req.method, req.path);
        refuser_origine(rep,
                        "Cette demande vient d'une page qui n'est pas celle de la console. Rien "
                        "n'a été changé. Revenez sur la console et recommencez.");
        return true;
    }
    return false;
}

void Serveur::Impl::traiter(const httplib::Request& req, httplib::Response& rep,
                            const CorpsRecu& corps) {
    auto trouvee = routeur.trouver(req.method, req.path);
    bool avec_session = !(trouvee.route && trouvee.route->sans_session);
    // The webhook and the static files stand outside: a signature admits the
    // one, the others change nothing.
    if (avec_session && refuser_si_etrangere(req, rep)) return;
    Session session;
    if (avec_session)
        if (auto donnees = cookie_session::verifier(valeur_cookie(req), cle, horloge()))
            session = Session(*donnees);

    Echange e(req, corps, rep, session, gabarits);
    e.definir_route(trouvee.route ? trouvee.route->endpoint : "", trouvee.parametres);
    try {
        if (avec_session && avant) avant(e);
        if (!e.repondu()) {
            if (!trouvee.route)
                e.texte(trouvee.statut,
                        trouvee.statut == 405 ? "Méthode non autorisée" : "Page introuvable");
            else
                executer(*trouvee.route, e);
        }
    } catch (const Erreur& err) {
        repondre_erreur(e, err);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->error("Erreur sur {} {} : {}", req.method, req.path, err.what());
        e.texte(500, "Erreur interne du serveur");
    }
    if (avec_session) {
        long long expire = horloge() + cookie_session::DUREE_S;
        rep.set_header("Set-Cookie", cookie_session::entete_set_cookie(
                                         cookie_session::signer(session.donnees(), cle, expire),
                                         expire, par_https(req)));
    }
    coder_reponse(req, rep);
}

void Serveur::Impl::executer(const Route& route, Echange& e) {
    route.gestionnaire(e);
    if (!e.repondu()) e.texte(204, "");
}

Serveur::Serveur(const Routeur& routeur, const Gabarits& gabarits, std::string cle_session,
                 std::function<long long()> horloge_unix, std::size_t max_fils)
    : impl_(new Impl{routeur,
                     gabarits,
                     std::move(cle_session),
                     std::move(horloge_unix),
                     {},
                     ServeurHttp(max_fils),
                     {}}) {
    auto& http = impl_->http;
    http.set_tcp_nodelay(true);
    // The library closes a connection after 5 requests by default: Meta's
    // deliveries and a browser's pages would then pay a new connection and
    // a new thread every fifth request.
    http.set_keep_alive_max_count(1000);
    // The library's own options, and the listening socket kept so that its
    // backlog can be raised once bound.
    http.set_socket_options([impl = impl_.get()](socket_t sock) {
        httplib::default_socket_options(sock);
        impl->prise = sock;
    });
    http.definir_traitement(
        [impl = impl_.get()](const httplib::Request& req, httplib::Response& rep,
                             const CorpsRecu& corps) { impl->traiter(req, rep, corps); },
        [impl = impl_.get()](const httplib::Request& req) -> std::size_t {
            auto trouvee = impl->routeur.trouver(req.method, req.path);
            return trouvee.route ? trouvee.route->max_corps : 0;
        });
}

Serveur::~Serveur() {
    arreter();
}

void Serveur::definir_avant(Avant avant) {
    impl_->avant = std::move(avant);
}

void Serveur::accepter_nom(const std::string& nom) {
    impl_->origines.accepter(nom);
}

int Serveur::lier(const std::string& hote, int port) {
    impl_->origines.accepter(hote);
    const std::string machine = plateforme::nom_machine();
    impl_->origines.accepter(machine);
    if (!machine.empty()) impl_->origines.accepter(machine + ".local");
    // An address literal is used as it is: no reverse look-up that could stall start-up.
    int flags = litteral_ip(hote) ? AI_NUMERICHOST : 0;
    errno = 0;
    int lie = port == 0 ? impl_->http.bind_to_any_port(hote, flags)
                        : (impl_->http.bind_to_port(hote, port, flags) ? port : -1);
    // The library listens with a backlog of 5: a burst of connections would
    // be reset instead of queued. Listening again only raises it.
    if (lie >= 0 && impl_->prise != INVALID_SOCKET) ::listen(impl_->prise, BACKLOG);
    if (lie < 0) {
        std::string raison = errno ? std::strerror(errno) : "adresse ou port indisponible";
        throw std::runtime_error("Impossible d'écouter sur " + hote + ":" + std::to_string(port) +
                                 " : " + raison);
    }
    return lie;
}

void Serveur::servir() {
    if (!impl_->arret_demande) impl_->http.ecouter();
}

void Serveur::servir_connexion(int socket) {
    impl_->http.servir_connexion(socket);
}

void Serveur::arreter() {
    if (!impl_) return;
    impl_->arret_demande = true;
    impl_->http.arreter();
}

}  // namespace velk::web
