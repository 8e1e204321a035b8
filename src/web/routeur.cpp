/*
 * Finds the route of a request by comparing its path with the patterns, segment by segment, in
 * registration order; the first that fits both path and method wins. Captured segments are
 * returned as text under the names in the pattern. The table has no lock and results point into
 * it, so routes and replacements must be in place before requests are served.
 */
#include "web/routeur.h"

#include <algorithm>
#include <stdexcept>

namespace velk::web {

namespace {

// "/" gives one empty segment, and "/a/" gives "a" and an empty one, so a final slash makes a
// different path.
std::vector<std::string> segments(const std::string& chemin) {
    std::vector<std::string> parts;
    std::size_t debut = 1;
    while (debut <= chemin.size()) {
        auto fin = chemin.find('/', debut);
        if (fin == std::string::npos) fin = chemin.size();
        parts.push_back(chemin.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return parts;
}

bool chiffres_seuls(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches one pattern against a path; fills the captured segments.
bool correspond(const std::string& motif, const std::string& chemin,
                std::map<std::string, std::string>& captures) {
    // segments() skips the first character unread; without this test "xa" would match "/a".
    if (chemin.empty() || chemin[0] != '/') return false;
    auto attendus = segments(motif);
    auto recus = segments(chemin);
    for (std::size_t i = 0; i < attendus.size(); ++i) {
        const auto& a = attendus[i];
        bool variable = a.size() > 2 && a.front() == '<' && a.back() == '>';
        // Takes all that is left, so it must end the pattern: segments after it are not looked at.
        // "/s/<path:f>" on "/s/a/b" captures f = "a/b"; on "/s/" nothing is left and it fails.
        if (variable && a.rfind("<path:", 0) == 0) {
            std::string reste;
            for (std::size_t j = i; j < recus.size(); ++j) reste += (j > i ? "/" : "") + recus[j];
            if (reste.empty()) return false;
            captures[a.substr(6, a.size() - 7)] = reste;
            return true;
        }
        if (i >= recus.size()) return false;
        const auto& r = recus[i];
        if (!variable) {
            if (a != r) return false;
        } else if (a.rfind("<int:", 0) == 0) {
            // Any length passes: a handler that converts the text must expect overflow.
            if (!chiffres_seuls(r)) return false;
            captures[a.substr(5, a.size() - 6)] = r;
        } else {
            if (r.empty()) return false;
            captures[a.substr(1, a.size() - 2)] = r;
        }
    }
    return attendus.size() == recus.size();
}

}  // namespace

Route& Routeur::ajouter(std::vector<std::string> methodes, std::string motif, std::string endpoint,
                        Gestionnaire gestionnaire) {
    routes_.push_back(
        {std::move(methodes), std::move(motif), std::move(endpoint), std::move(gestionnaire)});
    // Valid until the next ajouter, which may move the vector's elements.
    return routes_.back();
}

Routeur::Trouvee Routeur::trouver(const std::string& methode, const std::string& chemin) const {
    Trouvee resultat;
    resultat.statut = 404;
    // HEAD is answered like GET, as browsers and probes expect.
    const std::string& m = methode == "HEAD" ? std::string("GET") : methode;
    for (const auto& route : routes_) {
        std::map<std::string, std::string> captures;
        if (!correspond(route.motif, chemin, captures)) continue;
        if (std::find(route.methodes.begin(), route.methodes.end(), m) == route.methodes.end()) {
            // The search goes on: a later route may take the same path under this method.
            resultat.statut = 405;
            continue;
        }
        resultat.route = &route;
        resultat.parametres = std::move(captures);
        resultat.statut = 200;
        return resultat;
    }
    return resultat;
}

void Routeur::remplacer(const std::string& endpoint, Gestionnaire gestionnaire) {
    for (auto& route : routes_)
        if (route.endpoint == endpoint) {
            // Only the first route with that endpoint changes.
            route.gestionnaire = std::move(gestionnaire);
            return;
        }
    throw std::logic_error("point d'entrée inconnu : " + endpoint);
}

}  // namespace velk::web
