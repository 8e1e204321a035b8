#include "web/serveur.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <spdlog/logger.h>
#include "web/compression.h"
#include "web/cookie_session.h"
#include "web/erreurs_http.h"
#include "web/serveur_http.h"

#include "commun/journal.h"

namespace velk::app {

namespace {

// Set on the thread that answers the connections past the bound.
thread_local bool t_surcharge = false;

// Each connection gets a thread of its own, so that one slow request (a
// notification waiting for its commit, a team reply) never holds up the
// pages, up to a bound. Past it, one more thread takes the surplus
// connections in turn and answers them 503: a burst costs no thread each.
// Shutdown waits for all of them.
class FilsBornes : public httplib::TaskQueue {
  public:
    explicit FilsBornes(std::size_t maximum) : maximum_(maximum) {}

    void enqueue(std::function<void()> tache) override {
        std::lock_guard<std::mutex> verrou(mutex_);
        if (connexions_ < maximum_ && lancer([this, tache] { servir(tache); })) {
            ++connexions_;
            return;
        }
        surplus_.push_back(std::move(tache));
        if (!refus_en_cours_) refus_en_cours_ = lancer([this] { refuser(); });
    }
    void shutdown() override {
        std::unique_lock<std::mutex> verrou(mutex_);
        fin_.wait(verrou, [this] { return connexions_ == 0 && !refus_en_cours_; });
    }

  private:
    static bool lancer(std::function<void()> corps) {
        try {
            std::thread(std::move(corps)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void servir(const std::function<void()>& tache) {
        tache();
        std::lock_guard<std::mutex> verrou(mutex_);
        if (--connexions_ == 0 && !refus_en_cours_) fin_.notify_all();
    }
    void refuser() {
        t_surcharge = true;
        std::unique_lock<std::mutex> verrou(mutex_);
        while (!surplus_.empty()) {
            auto tache = std::move(surplus_.front());
            surplus_.pop_front();
            verrou.unlock();
            tache();
            verrou.lock();
        }
        refus_en_cours_ = false;
        if (connexions_ == 0) fin_.notify_all();
    }

    const std::size_t maximum_;
    std::mutex mutex_;
    std::condition_variable fin_;
    std::size_t connexions_ = 0;
    bool refus_en_cours_ = false;
    std::deque<std::function<void()>> surplus_;
};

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

}  // namespace

struct Serveur::Impl {
    const Routeur& routeur;
    const Gabarits& gabarits;
    std::string cle;
    std::function<long long()> horloge;
    Avant avant;
    ServeurHttp http;
    // The library's stop() does nothing until its accept loop runs; these let
    // a stop asked before or during servir()'s start still end it.
    std::atomic<bool> arret_demande{false}, service_commence{false}, service_fini{false};
    socket_t prise = INVALID_SOCKET;  // the listening socket

    void traiter(const httplib::Request& req, httplib::Response& rep, const CorpsRecu& corps);
    void executer(const Route& route, Echange& e);
};

void Serveur::Impl::traiter(const httplib::Request& req, httplib::Response& rep,
                            const CorpsRecu& corps) {
    if (t_surcharge) {
        journal("velk-whatsapp")
            ->warn("Serveur saturé : {} {} refusée (503)", req.method, req.path);
        rep.status = 503;
        rep.set_header("Connection", "close");
        rep.set_header("Retry-After", "1");
        rep.set_content("Serveur occupé : réessayez dans un instant.", "text/plain; charset=utf-8");
        return;
    }
    auto trouvee = routeur.trouver(req.method, req.path);
    bool avec_session = !(trouvee.route && trouvee.route->sans_session);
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
        rep.set_header("Set-Cookie",
                       cookie_session::entete_set_cookie(
                           cookie_session::signer(session.donnees(), cle, expire), expire));
    }
    coder_reponse(req, rep);
}

void Serveur::Impl::executer(const Route& route, Echange& e) {
    route.gestionnaire(e);
    if (!e.repondu()) e.texte(204, "");
}

Serveur::Serveur(const Routeur& routeur, const Gabarits& gabarits, std::string cle_session,
                 std::function<long long()> horloge_unix, std::size_t max_fils)
    : impl_(new Impl{routeur, gabarits, std::move(cle_session), std::move(horloge_unix), {}, {}}) {
    auto& http = impl_->http;
    http.new_task_queue = [max_fils] { return new FilsBornes(max_fils); };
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
                             const CorpsRecu& corps) { impl->traiter(req, rep, corps); });
}

Serveur::~Serveur() {
    arreter();
}

void Serveur::definir_avant(Avant avant) {
    impl_->avant = std::move(avant);
}

int Serveur::lier(const std::string& hote, int port) {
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
    impl_->service_commence = true;
    if (!impl_->arret_demande) impl_->http.listen_after_bind();
    impl_->service_fini = true;
}

void Serveur::servir_connexion(int socket) {
    impl_->http.servir_connexion(socket);
}

void Serveur::arreter() {
    if (!impl_) return;
    impl_->arret_demande = true;
    if (impl_->service_commence)
        while (!impl_->http.is_running() && !impl_->service_fini)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->http.stop();
}

}  // namespace velk::app
