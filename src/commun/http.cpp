#include "commun/http.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>

#include "commun/libcurl.h"

namespace velk::http {
namespace {

using Horloge = std::chrono::steady_clock;

// Easy handles kept between requests. Each keeps its open connections, so
// the next call to the same service skips the TCP and TLS handshakes. A
// handle comes back reset: its options point into the finished request.
class Poignees {
  public:
    Poignees() = default;
    ~Poignees() { vider(); }
    Poignees(const Poignees&) = delete;
    Poignees& operator=(const Poignees&) = delete;

    CURL* prendre() {
        std::unique_lock verrou(verrou_);
        if (libres_.empty()) {
            verrou.unlock();
            return libcurl().easy_init();
        }
        CURL* c = libres_.back();
        libres_.pop_back();
        return c;
    }

    void rendre(CURL* c) {
        libcurl().easy_reset(c);
        std::unique_lock verrou(verrou_);
        if (libres_.size() < GARDEES) {
            libres_.push_back(c);
            return;
        }
        verrou.unlock();
        libcurl().easy_cleanup(c);
    }

    // Closes the idle handles and their connections; libcurl was loaded if
    // there are any.
    void vider() {
        std::vector<CURL*> libres;
        {
            std::lock_guard verrou(verrou_);
            libres.swap(libres_);
        }
        for (CURL* c : libres) libcurl().easy_cleanup(c);
    }

  private:
    // Enough for the agent's concurrent turns to find their connections
    // again most of the time, without holding dozens of idle sockets.
    static constexpr std::size_t GARDEES = 8;
    std::mutex verrou_;
    std::vector<CURL*> libres_;
};

Poignees& poignees() {
    static Poignees gardees;
    return gardees;
}

// A handle lent for one request.
struct Facile {
    Poignees& source;
    CURL* p = source.prendre();
    ~Facile() {
        if (p) source.rendre(p);
    }
};

struct ListeEntetes {
    const Libcurl& lib;
    curl_slist* p = nullptr;
    ~ListeEntetes() { lib.slist_free_all(p); }
    void ajouter(const std::string& ligne) {
        curl_slist* suite = lib.slist_append(p, ligne.c_str());
        if (!suite) throw std::bad_alloc();
        p = suite;
    }
};

// Shared with the callbacks of one transfer.
struct Transfert {
    Reponse reponse;
    std::chrono::milliseconds delai_lecture{0};
    Horloge::time_point derniere_activite = Horloge::now();
    bool connecte = false;  // the stall clock runs only once a connection is up
    curl_off_t recus = -1, envoyes = -1;
    bool blocage = false;
    std::size_t taille_max = 0;
    bool trop_long = false;
};

std::string_view sans_blancs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::size_t sur_corps(char* donnees, std::size_t taille, std::size_t n, void* u) {
    auto* t = static_cast<Transfert*>(u);
    if (taille * n > t->taille_max - t->reponse.corps.size()) {
        t->trop_long = true;
        return 0;  // libcurl ends the transfer
    }
    t->reponse.corps.append(donnees, taille * n);
    t->derniere_activite = Horloge::now();
    return taille * n;
}

// Called once per header line; each status line (redirects, 100 Continue)
// starts a new answer, so only the last one's headers remain.
std::size_t sur_entete(char* donnees, std::size_t taille, std::size_t n, void* u) {
    auto* t = static_cast<Transfert*>(u);
    t->derniere_activite = Horloge::now();
    std::string_view ligne = sans_blancs({donnees, taille * n});
    if (ligne.starts_with("HTTP/")) {
        t->reponse.entetes.clear();
        t->reponse.raison.clear();
        auto espace = ligne.find(' ');
        auto second = espace == ligne.npos ? ligne.npos : ligne.find(' ', espace + 1);
        if (second != ligne.npos) t->reponse.raison = sans_blancs(ligne.substr(second + 1));
    } else if (auto deux_points = ligne.find(':'); deux_points != ligne.npos) {
        t->reponse.entetes.emplace_back(sans_blancs(ligne.substr(0, deux_points)),
                                        sans_blancs(ligne.substr(deux_points + 1)));
    }
    return taille * n;
}

int sur_connexion(void* u, char*, char*, int, int) {
    auto* t = static_cast<Transfert*>(u);
    t->connecte = true;
    t->derniere_activite = Horloge::now();
    return CURL_PREREQFUNC_OK;
}

// Enforces the longest wait for data: libcurl only offers an overall limit or
// a per-second speed floor, neither of which is "no byte for N ms".
int sur_progression(void* u, curl_off_t, curl_off_t recus, curl_off_t, curl_off_t envoyes) {
    auto* t = static_cast<Transfert*>(u);
    auto maintenant = Horloge::now();
    if (recus != t->recus || envoyes != t->envoyes) {
        t->recus = recus;
        t->envoyes = envoyes;
        t->derniere_activite = maintenant;
        return 0;
    }
    if (t->connecte && t->delai_lecture.count() > 0 &&
        maintenant - t->derniere_activite >= t->delai_lecture) {
        t->blocage = true;
        return 1;
    }
    return 0;
}

bool ligne_sure(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == s.npos;
}

// Standard phrases for answers that carry none (HTTP/2 has no reason phrase).
std::string_view raison_standard(long statut) {
    switch (statut) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// One easy handle, its options set and checked one by one.
struct Reglages {
    const Libcurl& lib;
    CURL* c;

    template <typename T>
    void operator()(CURLoption option, T valeur) const {
        if (CURLcode code = lib.easy_setopt(c, option, valeur); code != CURLE_OK)
            throw Erreur(TypeErreur::interne, lib.easy_strerror(code));
    }
};

void preparer_methode(const Reglages& regler, const Requete& r) {
    if (r.methode == "GET" && r.corps.empty()) {
        regler(CURLOPT_HTTPGET, 1L);
        return;
    }
    if (r.methode == "HEAD") {
        regler(CURLOPT_NOBODY, 1L);
        return;
    }
    if (r.methode == "POST") {
        regler(CURLOPT_POST, 1L);
    } else {
        regler(CURLOPT_CUSTOMREQUEST, r.methode.c_str());
        if (r.corps.empty() && r.methode != "PUT" && r.methode != "PATCH") return;
    }
    regler(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.corps.size()));
    regler(CURLOPT_POSTFIELDS, r.corps.data());
}

void preparer_entetes(ListeEntetes& liste, const Requete& r) {
    bool type_donne = false;
    for (const auto& [nom, valeur] : r.entetes) {
        // A token pasted with a line break would otherwise inject headers; the
        // value itself stays out of the message.
        if (nom.empty() || !ligne_sure(nom) || !ligne_sure(valeur) || nom.find(':') != nom.npos)
            throw Erreur(TypeErreur::invalide,
                         "en-tête HTTP invalide : " + (ligne_sure(nom) ? nom : "?"));
        // "Name;" is libcurl's way of sending a header with an empty value.
        liste.ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur);
        std::string bas = nom;
        std::transform(bas.begin(), bas.end(), bas.begin(),
                       [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
        type_donne |= bas == "content-type";
    }
    // libcurl would otherwise label every POST as a form; "Name:" drops its header.
    if (!type_donne) liste.ajouter("Content-Type:");
    liste.ajouter("Expect:");  // no 100-continue round trip on larger bodies
}

// Throws, rather than returns, so that a ReponseTropLongue keeps its type.
[[noreturn]] void echouer(const Libcurl& lib, CURLcode code, const char* tampon, const Transfert& t,
                          const Requete& r) {
    if (t.blocage)
        throw Erreur(TypeErreur::delai, "aucune donnée reçue pendant " +
                                            std::to_string(r.delai_lecture.count()) + " ms");
    if (t.trop_long)
        throw ReponseTropLongue(TypeErreur::interne,
                                "réponse de plus de " + std::to_string(r.taille_max) + " octets");
    std::string message = tampon[0] ? tampon : lib.easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            throw Erreur(TypeErreur::delai, message);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            throw Erreur(TypeErreur::indisponible, message);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw Erreur(TypeErreur::invalide, message);
        default:
            throw Erreur(TypeErreur::interne, message);
    }
}

}  // namespace

void fermer_connexions_gardees() {
    poignees().vider();
}

std::string Reponse::entete(std::string_view nom) const {
    auto egal = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [n, v] : entetes)
        if (egal(n, nom)) return v;
    return {};
}

Reponse envoyer(const Requete& requete) {
    const Libcurl& lib = libcurl();
    Facile facile{poignees()};
    if (!facile.p) throw Erreur(TypeErreur::interne, "libcurl indisponible");
    Reglages regler{lib, facile.p};
    Transfert t;
    t.delai_lecture = requete.delai_lecture;
    t.taille_max = requete.taille_max;
    char tampon[CURL_ERROR_SIZE] = {};
    ListeEntetes entetes{lib};
    preparer_entetes(entetes, requete);

    regler(CURLOPT_URL, requete.url.c_str());
    regler(CURLOPT_PROTOCOLS_STR, "http,https");
    regler(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    regler(CURLOPT_NOSIGNAL, 1L);  // signals and threads do not mix
    regler(CURLOPT_ERRORBUFFER, tampon);
    regler(CURLOPT_HTTPHEADER, entetes.p);
    preparer_methode(regler, requete);
    regler(CURLOPT_FOLLOWLOCATION, requete.suivre_redirections ? 1L : 0L);
    regler(CURLOPT_MAXREDIRS, 10L);
    if (!requete.autorites.empty()) regler(CURLOPT_CAINFO, requete.autorites.c_str());
    regler(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requete.delai_connexion.count()));
    regler(
        CURLOPT_TIMEOUT_MS,
        static_cast<long>(
            (requete.delai_total.count() > 0 ? requete.delai_total : DELAI_TOTAL_DEFAUT).count()));
    regler(CURLOPT_WRITEFUNCTION, sur_corps);
    regler(CURLOPT_WRITEDATA, &t);
    regler(CURLOPT_HEADERFUNCTION, sur_entete);
    regler(CURLOPT_HEADERDATA, &t);
    regler(CURLOPT_PREREQFUNCTION, sur_connexion);
    regler(CURLOPT_PREREQDATA, &t);
    regler(CURLOPT_XFERINFOFUNCTION, sur_progression);
    regler(CURLOPT_XFERINFODATA, &t);
    regler(CURLOPT_NOPROGRESS, 0L);

    CURLcode code = lib.easy_perform(facile.p);
    if (code != CURLE_OK) echouer(lib, code, tampon, t, requete);
    lib.easy_getinfo(facile.p, CURLINFO_RESPONSE_CODE, &t.reponse.statut);
    if (t.reponse.raison.empty()) t.reponse.raison = raison_standard(t.reponse.statut);
    return std::move(t.reponse);
}

namespace {

void encoder(std::string& sortie, std::string_view texte, bool formulaire) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : texte) {
        bool lettre_ou_chiffre =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (lettre_ou_chiffre || c == '_' || c == '.' || c == '-' || c == '~') {
            sortie += static_cast<char>(c);
        } else if (c == ' ' && formulaire) {
            sortie += '+';
        } else {
            sortie += '%';
            sortie += HEX[c >> 4];
            sortie += HEX[c & 0xF];
        }
    }
}

}  // namespace

std::string encoder_formulaire(const Entetes& champs) {
    std::string sortie;
    for (const auto& [nom, valeur] : champs) {
        if (!sortie.empty()) sortie += '&';
        encoder(sortie, nom, true);
        sortie += '=';
        encoder(sortie, valeur, true);
    }
    return sortie;
}

std::string encoder_composant(std::string_view texte) {
    std::string sortie;
    encoder(sortie, texte, false);
    return sortie;
}

}  // namespace velk::http
