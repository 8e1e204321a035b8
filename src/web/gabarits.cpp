/*
 * Renders a named template with JSON values through the mustache library. The values are copied
 * into the library's data tree, then the partials the template names, directly or through another
 * partial, are added at the root of that tree, so values and partials share one set of names. A
 * missing template or a parse error becomes an internal Erreur.
 */
#include <kainjow/mustache.hpp>

#include <regex>
#include <set>
#include <stdexcept>

#include "commun/ressources.h"
#include "web/web.h"

namespace velk::web {

namespace mus = kainjow::mustache;

namespace {

mus::data vers_donnees(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            mus::data objet{mus::data::type::object};
            for (const auto& [cle, valeur] : v.items()) objet.set(cle, vers_donnees(valeur));
            return objet;
        }
        case Json::value_t::array: {
            mus::data liste{mus::data::type::list};
            for (const auto& e : v) liste.push_back(vers_donnees(e));
            return liste;
        }
        case Json::value_t::string:
            return mus::data{v.get<std::string>()};
        case Json::value_t::boolean:
            return mus::data{v.get<bool>()};
        case Json::value_t::null:
        case Json::value_t::discarded:
            return mus::data{false};
        default:
            // Numbers go in as their JSON text: 0 arrives as the string "0", not as false.
            return mus::data{v.dump()};
    }
}

std::string lire_gabarit(const std::string& nom) {
    auto texte = ressources::lire("templates/" + nom);
    if (!texte) throw Erreur(TypeErreur::interne, "Gabarit introuvable : " + nom);
    return *texte;
}

// Partials are named "{{> nom}}" and live in templates/nom.html; they may nest.
void ajouter_partiels(const std::string& texte, mus::data& donnees, std::set<std::string>& vus) {
    static const std::regex motif(R"(\{\{>\s*([A-Za-z0-9_\-]+)\s*\}\})");
    for (std::sregex_iterator it(texte.begin(), texte.end(), motif), fin; it != fin; ++it) {
        std::string nom = (*it)[1];
        // Marked before the descent, so two partials that name each other end the recursion.
        if (!vus.insert(nom).second) continue;
        std::string contenu = lire_gabarit(nom + ".html");
        ajouter_partiels(contenu, donnees, vus);
        // Called during rendering, after this function has returned, hence its own copy of the
        // text.
        donnees.set(nom, mus::partial([contenu] { return contenu; }));
    }
}

}  // namespace

std::string Gabarits::rendre(const std::string& nom, const Json& valeurs) const {
    std::string texte = lire_gabarit(nom);
    mus::mustache gabarit{texte};
    if (!gabarit.is_valid())
        throw Erreur(TypeErreur::interne, "Gabarit " + nom + " : " + gabarit.error_message());
    mus::data donnees = vers_donnees(valeurs);
    std::set<std::string> vus;
    ajouter_partiels(texte, donnees, vus);
    std::string rendu = gabarit.render(donnees);
    // Partials are parsed only while rendering, so an error in one shows here, not in the first
    // check.
    if (!gabarit.is_valid())
        throw Erreur(TypeErreur::interne, "Gabarit " + nom + " : " + gabarit.error_message());
    return rendu;
}

}  // namespace velk::web
