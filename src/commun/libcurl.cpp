#include "commun/libcurl.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "commun/http.h"

namespace velk::http {
namespace {

struct Fermer {
    void operator()(void* bibliotheque) const { dlclose(bibliotheque); }
};
using Bibliotheque = std::unique_ptr<void, Fermer>;

Erreur erreur(const std::string& message) {
    return Erreur(TypeErreur::interne, message);
}

template <typename Fonction>
void resoudre(void* bibliotheque, const char* nom, Fonction& fonction) {
    void* adresse = dlsym(bibliotheque, nom);
    if (!adresse) throw erreur(std::string("libcurl incomplète : fonction ") + nom + " absente");
    fonction = reinterpret_cast<Fonction>(adresse);
}

}  // namespace

Libcurl charger_libcurl(const char* fichier) {
    Bibliotheque bibliotheque(dlopen(fichier, RTLD_NOW | RTLD_LOCAL));
    if (!bibliotheque) {
        const char* raison = dlerror();
        throw erreur(std::string("bibliothèque libcurl introuvable (") + fichier +
                     ", paquet libcurl4) : " + (raison ? raison : "raison inconnue"));
    }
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
    bibliotheque.release();  // the entry points must outlive every request
    return l;
}

const Libcurl& libcurl() {
    // Static initialisation runs once even with concurrent callers, which
    // curl_global_init needs; a failure is retried on the next request.
    static const Libcurl chargee = [] {
        Libcurl l = charger_libcurl("libcurl.so.4");
        if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw erreur("libcurl : initialisation impossible");
        return l;
    }();
    return chargee;
}

}  // namespace velk::http
