#include "web/serveur_http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "commun/plateforme.h"

namespace velk::web {

namespace {

using Horloge = std::chrono::steady_clock;

// Scripts and styles come from the console's own files only, and no other
// site may frame a page: the console acts on the shop's customers.
const httplib::Headers ENTETES_SECURITE = {
    {"Content-Security-Policy",
     "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
     "frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
};

constexpr std::string_view TEXTE_431 = "En-têtes de la requête trop nombreux ou trop longs.";
constexpr std::string_view TEXTE_503 = "Serveur occupé : réessayez dans un instant.";

// After a 431 the client may still be sending its headers: they are read and
// dropped for a while, so that closing with unread bytes (a reset) does not
// destroy the answer before the client reads it.
constexpr auto DUREE_VIDAGE = std::chrono::seconds(2);
constexpr std::size_t OCTETS_VIDAGE = 64 * 1024 * 1024;

// A whole answer written by the frame itself, before or instead of the library.
std::string reponse_directe(std::string_view ligne, std::string_view texte,
                            std::string_view entetes = "") {
    std::string r = "HTTP/1.1 " + std::string(ligne) + "\r\n";
    for (const auto& [nom, valeur] : ENTETES_SECURITE) r += nom + ": " + valeur + "\r\n";
    r += std::string(entetes) +
         "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(texte.size()) + "\r\n\r\n";
    r += texte;
    return r;
}

using plateforme::Attente;

// Waits until the socket is ready, at most `ms` milliseconds.
bool pret(socket_t sock, Attente attente, int ms) {
    return plateforme::prise_prete(static_cast<std::uintptr_t>(sock), attente, ms);
}

void adresse_de(socket_t sock, bool distante, std::string& ip, int& port) {
    sockaddr_storage adresse{};
    socklen_t taille = sizeof adresse;
    auto* a = reinterpret_cast<sockaddr*>(&adresse);
    int rc = distante ? ::getpeername(sock, a, &taille) : ::getsockname(sock, a, &taille);
    if (rc != 0 || (adresse.ss_family != AF_INET && adresse.ss_family != AF_INET6)) return;
    std::array<char, NI_MAXHOST> hote{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(a, taille, hote.data(), hote.size(), service.data(), service.size(),
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = hote.data();
    port = std::atoi(service.data());
}

// The connection's bytes, read ahead into a buffer kept across the requests
// of the connection. While a request's line and headers are being read,
// every byte handed to the library is counted: past the bounds, a 431 goes
// out, reading fails and whatever the library then writes is dropped.
class FluxBorne final : public httplib::Stream {
  public:
    FluxBorne(socket_t sock, std::chrono::milliseconds lecture, std::chrono::milliseconds ecriture)
        : sock_(sock),
          lecture_ms_(static_cast<int>(lecture.count())),
          ecriture_ms_(static_cast<int>(ecriture.count())) {}

    // A new request starts: its line and headers are counted from zero.
    void nouvelle_requete() {
        limite_entetes_ = Horloge::now() + DELAI_ENTETES;
        entetes_ = true;
        octets_ = lignes_ = longueur_ligne_ = 0;
        precedent_ = '\0';
    }
    bool refuse() const { return refuse_; }
    bool en_attente() const { return debut_ < fin_; }
    // The request's body was left half read: the connection ends after the answer.
    void abandonner() { abandon_ = true; }
    bool abandonne() const { return abandon_; }

    // A handler keeps the connection for itself (ceder_connexion).
    void ceder(Repreneur repreneur) { repreneur_ = std::move(repreneur); }
    // Once the handler's answer is ready: writes its head and leaves the
    // connection to the repreneur, whose presence says it was handed over.
    void apres_reponse(const httplib::Response& rep) {
        if (!repreneur_) return;
        if (rep.status != 200 || !ecrire_tout(tete(rep))) {
            repreneur_ = nullptr;
            return;
        }
        cede_ = true;
    }
    Repreneur prendre_repreneur() { return cede_ ? std::exchange(repreneur_, nullptr) : nullptr; }

    // While the headers come, each wait stops at their deadline: a client
    // sending them a byte at a time does not keep the connection longer.
    bool is_readable() const override {
        if (en_attente()) return true;
        int ms = lecture_ms_;
        if (entetes_) {
            const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
                limite_entetes_ - Horloge::now());
            if (reste.count() <= 0) return false;
            ms = std::min(ms, static_cast<int>(reste.count()));
        }
        return pret(sock_, Attente::lecture, ms);
    }
    bool is_writable() const override { return pret(sock_, Attente::ecriture, ecriture_ms_); }

    ssize_t read(char* ptr, size_t taille) override {
        if (refuse_) return -1;
        if (!en_attente()) {
            if (!is_readable()) return -1;
            ssize_t n = recevoir(tampon_.data(), tampon_.size());
            if (n <= 0) return n;
            debut_ = 0;
            fin_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(taille, fin_ - debut_);
        if (entetes_ && !compter(n)) return -1;
        std::copy_n(tampon_.data() + debut_, n, ptr);
        debut_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t taille) override {
        // What the library writes after a handed-over head goes nowhere.
        if (cede_) return static_cast<ssize_t>(taille);
        if (refuse_ || !is_writable()) return -1;
        return static_cast<ssize_t>(
            plateforme::envoyer(static_cast<std::uintptr_t>(sock_), ptr, taille));
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        adresse_de(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        adresse_de(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // Reads and drops what the client still sends, within bounds, once the
    // answer is out.
    void vider_apres_refus() {
        plateforme::fermer_envoi(static_cast<std::uintptr_t>(sock_));
        const auto fin = Horloge::now() + DUREE_VIDAGE;
        std::size_t lus = 0;
        while (lus < OCTETS_VIDAGE) {
            auto reste =
                std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now());
            if (reste.count() <= 0 ||
                !pret(sock_, Attente::lecture, static_cast<int>(reste.count())))
                return;
            ssize_t n = recevoir(tampon_.data(), tampon_.size());
            if (n <= 0) return;
            lus += static_cast<std::size_t>(n);
        }
    }

  private:
    ssize_t recevoir(char* ptr, std::size_t taille) {
        return static_cast<ssize_t>(
            plateforme::recevoir(static_cast<std::uintptr_t>(sock_), ptr, taille));
    }

    // Counts the next n bytes of the buffer; the headers end at the first
    // line that is exactly CRLF after the request line, as the library reads
    // them. False once the bounds are passed and the 431 sent.
    bool compter(std::size_t& n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = tampon_[debut_ + i];
            const char avant = precedent_;
            precedent_ = c;
            if (++octets_ > MAX_OCTETS_ENTETE) return refuser();
            if (c != '\n') {
                ++longueur_ligne_;
                continue;
            }
            const bool vide = longueur_ligne_ == 1 && avant == '\r';
            longueur_ligne_ = 0;
            if (vide && lignes_ > 0) {
                entetes_ = false;
                n = i + 1;  // the body is handed out uncounted by the next reads
                return true;
            }
            if (++lignes_ > MAX_LIGNES_ENTETE + 1) return refuser();
        }
        return true;
    }

    static std::string tete(const httplib::Response& rep) {
        std::string r = "HTTP/1.1 200 OK\r\n";
        for (const auto& [nom, valeur] : rep.headers) r += nom + ": " + valeur + "\r\n";
        for (const auto& [nom, valeur] : ENTETES_SECURITE)
            if (!rep.has_header(nom)) r += nom + ": " + valeur + "\r\n";
        // The body runs until either side closes.
        return r + "Connection: close\r\n\r\n";
    }

    bool ecrire_tout(std::string_view reste) {
        while (!reste.empty()) {
            if (!is_writable()) return false;
            const long long n =
                plateforme::envoyer(static_cast<std::uintptr_t>(sock_), reste.data(), reste.size());
            if (n <= 0) return false;
            reste.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool refuser() {
        static const std::string reponse =
            reponse_directe("431 Request Header Fields Too Large", TEXTE_431);
        std::string_view reste = reponse;
        while (!reste.empty() && is_writable()) {
            ssize_t n = static_cast<ssize_t>(plateforme::envoyer(static_cast<std::uintptr_t>(sock_),
                                                                 reste.data(), reste.size()));
            if (n <= 0) break;
            reste.remove_prefix(static_cast<std::size_t>(n));
        }
        refuse_ = true;
        return false;
    }

    socket_t sock_;
    int lecture_ms_, ecriture_ms_;
    std::array<char, 16 * 1024> tampon_{};
    std::size_t debut_ = 0, fin_ = 0;
    bool entetes_ = true, refuse_ = false, abandon_ = false, cede_ = false;
    Repreneur repreneur_;
    std::size_t octets_ = 0, lignes_ = 0, longueur_ligne_ = 0;
    char precedent_ = '\0';
    Horloge::time_point limite_entetes_;
};

// Connections refused at once. The 503 goes out without waiting, then the
// socket stays open a moment: closed with the client's request still unread,
// it would end in a reset that can destroy the answer before it is read.
class Refusees {
  public:
    static constexpr std::size_t MAX_GARDEES = 512;
    static constexpr auto GARDE = std::chrono::seconds(1);

    void refuser(socket_t sock, const std::string& adresse) {
        static const std::string reponse =
            reponse_directe("503 Service Unavailable", TEXTE_503, "Retry-After: 1\r\n");
        vider(sock);
        plateforme::envoyer_sans_attendre(static_cast<std::uintptr_t>(sock), reponse.data(),
                                          reponse.size());
        plateforme::fermer_envoi(static_cast<std::uintptr_t>(sock));
        if (prises_.size() >= MAX_GARDEES) fermer_premiere();
        prises_.emplace_back(sock, Horloge::now() + GARDE);
        journaliser(adresse);
    }

    // Closes those kept long enough, or all of them.
    void fermer(bool toutes) {
        const auto maintenant = Horloge::now();
        while (!prises_.empty() && (toutes || prises_.front().second <= maintenant))
            fermer_premiere();
    }

  private:
    // Drops what the client sent so far, without waiting.
    static void vider(socket_t sock) {
        std::array<char, 4096> tampon{};
        for (int i = 0; i < 16 && pret(sock, Attente::lecture, 0); ++i)
            if (plateforme::recevoir(static_cast<std::uintptr_t>(sock), tampon.data(),
                                     tampon.size()) <= 0)
                return;
    }
    void fermer_premiere() {
        vider(prises_.front().first);
        plateforme::fermer_prise(static_cast<std::uintptr_t>(prises_.front().first));
        prises_.pop_front();
    }
    // One line a second at most: a flood must not flood the log too.
    void journaliser(const std::string& adresse) {
        ++non_dites_;
        const auto maintenant = Horloge::now();
        if (maintenant < prochain_journal_) return;
        journal("velk-whatsapp")
            ->warn("Serveur saturé : {} connexion(s) refusée(s) (503), dernière de {}", non_dites_,
                   adresse);
        non_dites_ = 0;
        prochain_journal_ = maintenant + std::chrono::seconds(1);
    }

    std::deque<std::pair<socket_t, Horloge::time_point>> prises_;
    std::size_t non_dites_ = 0;
    Horloge::time_point prochain_journal_{};
};

std::string adresse_distante(socket_t sock) {
    std::string ip;
    int port = 0;
    adresse_de(sock, true, ip, port);
    return ip;
}

// The connection served by this thread, for a handler that must end it.
thread_local FluxBorne* t_flux = nullptr;

// The body of a request whose handler reads it itself: raw, or as form parts.
// The library bounds only a body with a Content-Length, and only by
// MAX_CORPS: a chunked one, or one read until the connection closes, is
// counted here, and past `maximum` reading stops with `trop_gros` set.
bool lire_corps(const httplib::Request& req, const httplib::ContentReader& lecteur,
                std::size_t maximum, CorpsRecu& corps, bool& trop_gros) {
    std::size_t recus = 0;
    auto admettre = [&recus, &trop_gros, maximum](std::size_t n) {
        recus += n;
        trop_gros = recus > maximum;
        return !trop_gros;
    };
    if (!req.is_multipart_form_data())
        return lecteur([&corps, &admettre](const char* d, std::size_t n) {
            if (!admettre(n)) return false;
            corps.brut.append(d, n);
            return true;
        });
    std::string* partie = nullptr;
    return lecteur(
        [&corps, &partie, &admettre](const httplib::MultipartFormData& entete) {
            if (corps.parties.size() >= MAX_PARTIES || !admettre(entete.name.size())) return false;
            partie = &corps.parties.emplace(entete.name, std::string())->second;
            return true;
        },
        [&partie, &admettre](const char* d, std::size_t n) {
            if (!admettre(n)) return false;
            if (partie) partie->append(d, n);
            return true;
        });
}

// A declared length past the bound is refused before a byte of the body is read.
bool longueur_annoncee_depasse(const httplib::Request& req, std::size_t maximum) {
    const std::string longueur = req.get_header_value("Content-Length");
    if (longueur.empty()) return false;
    char* fin = nullptr;
    const unsigned long long n = std::strtoull(longueur.c_str(), &fin, 10);
    return fin && *fin == '\0' && n > maximum;
}

}  // namespace

void ceder_connexion(Repreneur repreneur) {
    if (t_flux) t_flux->ceder(std::move(repreneur));
}

ServeurHttp::ServeurHttp(std::size_t places) : admission_(places) {
    set_default_headers(ENTETES_SECURITE);
    set_payload_max_length(MAX_CORPS);
}

void ServeurHttp::definir_traitement(Traiter traiter, BorneCorps borne) {
    traiter_ = std::move(traiter);
    borne_ = std::move(borne);
    auto sans_corps = [this](const httplib::Request& req, httplib::Response& rep) {
        traiter_(req, rep, CorpsRecu{});
        if (t_flux) t_flux->apres_reponse(rep);
    };
    // Bodies are read here rather than by the library, which would cap
    // url-encoded ones at 8 KiB: a 4,000-character reply with accents is more.
    auto avec_corps = [this](const httplib::Request& req, httplib::Response& rep,
                             const httplib::ContentReader& lecteur) {
        std::size_t maximum = borne_ ? borne_(req) : 0;
        if (maximum == 0 || maximum > MAX_CORPS) maximum = MAX_CORPS;
        bool volumineux = false;
        {
            CorpsRecu corps;
            lire_et_traiter(req, rep, lecteur, maximum, corps);
            volumineux = corps.brut.capacity() >= CORPS_VOLUMINEUX || !corps.parties.empty();
        }
        // Threads keep heaps of their own: without this, the memory of a
        // burst of large bodies stays taken after they are gone.
        if (volumineux) plateforme::rendre_memoire();
    };
    Get(".*", sans_corps);
    Options(".*", sans_corps);
    Post(".*", avec_corps);
    Put(".*", avec_corps);
    Patch(".*", avec_corps);
    Delete(".*", avec_corps);
}

void ServeurHttp::lire_et_traiter(const httplib::Request& req, httplib::Response& rep,
                                  const httplib::ContentReader& lecteur, std::size_t maximum,
                                  CorpsRecu& corps) {
    bool trop_gros = longueur_annoncee_depasse(req, maximum);
    if (trop_gros || !lire_corps(req, lecteur, maximum, corps, trop_gros)) {
        // The library sets 413 past MAX_CORPS for a Content-Length, and 400
        // for any other failure. Past the bound otherwise, the rest of the
        // body is still on the way: the connection cannot go on.
        if (trop_gros) {
            rep.status = 413;
            if (t_flux) t_flux->abandonner();
        } else if (rep.status != 413) {
            rep.status = 400;
        }
        rep.set_content(rep.status == 413 ? "Requête trop volumineuse" : "Requête mal formée",
                        "text/plain; charset=utf-8");
        return;
    }
    traiter_(req, rep, corps);
}

void ServeurHttp::servir_connexion(socket_t sock) {
    servir(sock, false);
}

// The library's accept loop, with the admission before any thread or read.
void ServeurHttp::ecouter() {
    constexpr int PAS_MS = 100;  // how soon a stopped server, and kept refusals, are seen to
    Refusees refusees;
    for (;;) {
        refusees.fermer(false);
        const socket_t ecoute = svr_sock_;
        if (ecoute == INVALID_SOCKET) break;
        if (!pret(ecoute, Attente::lecture, PAS_MS)) continue;
        const socket_t sock = ::accept(ecoute, nullptr, nullptr);
        if (sock == INVALID_SOCKET) {
            // Out of descriptors, or the socket just closed: the next turn tells.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::string adresse = adresse_distante(sock);
        if (admission_.entrer(adresse))
            lancer(sock, adresse);
        else
            refusees.refuser(sock, adresse);
    }
    refusees.fermer(true);
    admission_.attendre_vide();
}

void ServeurHttp::lancer(socket_t sock, const std::string& adresse) {
    try {
        std::thread([this, sock, adresse] {
            servir(sock, true);
            admission_.sortir(adresse);
        }).detach();
    } catch (const std::system_error&) {
        admission_.sortir(adresse);
        plateforme::fermer_prise(static_cast<std::uintptr_t>(sock));
    }
}

void ServeurHttp::arreter() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) plateforme::fermer_prise(static_cast<std::uintptr_t>(sock));
}

// The library's keep-alive loop, over the bounded stream; the stream and its
// read-ahead live as long as the connection.
bool ServeurHttp::servir(socket_t sock, bool en_ecoute) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    FluxBorne flux(sock, seconds(read_timeout_sec_), seconds(write_timeout_sec_));
    t_flux = &flux;
    const milliseconds attente_max = seconds(keep_alive_timeout_sec_);
    constexpr milliseconds PAS{100};  // how soon a stopped server is noticed
    bool ok = false;
    for (std::size_t reste = keep_alive_max_count_; reste > 0; --reste) {
        // Waits for the next request while the server runs.
        bool requete = flux.en_attente();
        for (milliseconds attendu{0}; !requete && attendu < attente_max; attendu += PAS) {
            if (en_ecoute && svr_sock_ == INVALID_SOCKET) break;
            requete = pret(sock, Attente::lecture, static_cast<int>(PAS.count()));
        }
        if (!requete || (en_ecoute && svr_sock_ == INVALID_SOCKET)) break;
        flux.nouvelle_requete();
        bool fermee = false;
        ok = process_request(flux, reste == 1, fermee, nullptr);
        if (auto repreneur = flux.prendre_repreneur()) {
            t_flux = nullptr;
            repreneur(static_cast<std::uintptr_t>(sock));
            return true;
        }
        if (flux.refuse() || flux.abandonne()) {
            flux.vider_apres_refus();
            break;
        }
        if (!ok || fermee) break;
    }
    t_flux = nullptr;
    plateforme::fermer_prise(static_cast<std::uintptr_t>(sock));
    return ok;
}

}  // namespace velk::web
