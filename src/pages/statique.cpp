/*
 * Answers a request for a static file with its content and a type taken from its extension, or
 * with a 404 text. The path is checked before anything is read, and the cache header is set only
 * once the content is found.
 */
#include "pages/statique.h"

#include <map>

#include "commun/ressources.h"
#include "web/web.h"

namespace velk::app {

namespace {

std::string type_de(const std::string& chemin) {
    static const std::map<std::string, std::string> types = {
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
    };
    // Only the last dot counts: "app.min.js" gives ".js". Case matters, so ".CSS" gets the generic
    // type.
    auto point = chemin.rfind('.');
    if (point != std::string::npos)
        if (auto it = types.find(chemin.substr(point)); it != types.end()) return it->second;
    return "application/octet-stream";
}

}  // namespace

void statique(Contexte&, Echange& e) {
    std::string chemin = e.parametre("fichier");
    // A path that would leave static/ is answered like a missing file.
    auto contenu =
        ressources::chemin_sur(chemin) ? ressources::lire("static/" + chemin) : std::nullopt;
    if (!contenu) return e.texte(404, "Fichier introuvable");
    e.en_tete("Cache-Control", "no-cache");
    e.texte(200, *contenu, type_de(chemin));
}

}  // namespace velk::app
