#include "commun/libcurl.h"

#include <memory>
#include <string>

#include "commun/http.h"
#include "commun/plateforme.h"

namespace velk::http {
namespace {

struct Fermer {
    void operator()(void* bibliotheque) const { plateforme::liberer_bibliotheque(bibliotheque); }
};
using Bibliotheque = std::unique_ptr<void, Fermer>;

Erreur erreur(const std::string& message) {
    return Erreur(TypeErreur::interne, message);
}

template <typename Fonction>
void resoudre(void* bibliotheque, const char* nom, Fonction& fonction) {
    void* adresse = plateforme::symbole(bibliotheque, nom);
    if (!adresse) throw erreur(std::string("libcurl incomplète : fonction ") + nom + " absente");
    fonction = reinterpret_cast<Fonction>(adresse);
}

}  // namespace

Libcurl charger_libcurl(const char* fichier) {
    std::string raison;
    Bibliotheque bibliotheque(plateforme::charger_bibliotheque(fichier, raison));
    if (!bibliotheque)
        throw erreur(std::string("bibliothèque libcurl introuvable (") + fichier +
                     ", paquet libcurl4) : " + raison);
    Libcurl l{};
    void* b = bibliotheque.get();
    resoudre(b, "curl_global_init", l.global_init);
    resoudre(b, "curl_easy_init", l.easy_init);
    resoudre(b, "curl_easy_cleanup", l.easy_cleanup);
    resoudre(b, "curl_easy_reset", l.easy_reset);
    resoudre(b, "curl_easy_setopt", l.easy_setopt);
    resoudre(b, "curl_easy_perform", l.easy_perform);
    resoudre(b, "curl_easy_getinfo", l.easy_getinfo);
    resoudre(b, "curl_easy_strerror", l.easy_strerror);
    resoudre(b, "curl_slist_append", l.slist_append);
    resoudre(b, "curl_slist_free_all", l.slist_free_all);
    (void)bibliotheque.release();  // the entry points must outlive every request
    return l;
}

namespace {

// The Windows build carries libcurl inside the executable (no system copy to
// load there), with the system's own TLS.
#ifdef CURL_STATICLIB
Libcurl libcurl_liee() {
    return Libcurl{&curl_global_init,  &curl_easy_init,     &curl_easy_cleanup, &curl_easy_reset,
                   &curl_easy_setopt,  &curl_easy_perform,  &curl_easy_getinfo, &curl_easy_strerror,
                   &curl_slist_append, &curl_slist_free_all};
}
#endif

}  // namespace

const Libcurl& libcurl() {
    // Static initialisation runs once even with concurrent callers, which
    // curl_global_init needs; a failure is retried on the next request.
    static const Libcurl chargee = [] {
#ifdef CURL_STATICLIB
        Libcurl l = libcurl_liee();
#else
        Libcurl l = charger_libcurl("libcurl.so.4");
#endif
        if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw erreur("libcurl : initialisation impossible");
        return l;
    }();
    return chargee;
}

}  // namespace velk::http
