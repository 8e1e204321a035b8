/*
 * Answers repair lookups from a JSON document held in memory instead of a remote system. The
 * constructor checks only the outer shape, an object with a "clients" array, so suivi checks each
 * entry as it goes and skips or replaces values of the wrong type.
 */
#include <fstream>
#include <sstream>

#include "commun/erreurs.h"
#include "commun/texte.h"
#include "sources/source.h"

namespace velk::sources {

namespace {

// Numbers are compared on their last ten digits, so that "+225 07 ..." and
// "07..." written in the file find the same customer.
std::string cle(std::string_view numero) {
    std::string c = chiffres(numero);
    // "+225 01 02 03 04 05" has 13 digits and becomes "0102030405"; a number of ten digits or
    // fewer is kept whole.
    return c.size() > 10 ? c.substr(c.size() - 10) : c;
}

}  // namespace

DemoSource::DemoSource(const std::string& contenu_json) {
    // The false argument makes a syntax error come back as a discarded value instead of a nlohmann
    // exception, so callers see an Erreur.
    donnees_ = Json::parse(contenu_json, nullptr, false);
    if (donnees_.is_discarded())
        throw Erreur(TypeErreur::indisponible,
                     "Fichier de démonstration illisible : ce n'est pas du JSON.");
    if (!donnees_.is_object() || !donnees_.contains("clients") || !donnees_["clients"].is_array())
        throw Erreur(TypeErreur::indisponible,
                     "Fichier de démonstration illisible : la liste « clients » manque.");
}

std::shared_ptr<const DemoSource> DemoSource::depuis_fichier(const std::string& chemin) {
    std::ifstream fichier(chemin, std::ios::binary);
    if (!fichier)
        throw Erreur(TypeErreur::indisponible, "Fichier de démonstration introuvable : " + chemin);
    std::ostringstream contenu;
    contenu << fichier.rdbuf();
    return std::make_shared<const DemoSource>(contenu.str());
}

Suivi DemoSource::suivi(const std::string& telephone,
                        const std::optional<std::string>& reference) const {
    std::string recherche = cle(telephone);
    // A number without digits must not match an entry that has none either.
    if (!recherche.empty()) {
        for (const Json& client : clients()) {
            if (!client.is_object()) continue;
            const Json& tel = client.value("telephone", Json());
            // The first entry with this number is used; later duplicates are not reached.
            if (!tel.is_string() || cle(tel.get<std::string>()) != recherche) continue;

            Json reparations = client.value("reparations", Json::array());
            if (!reparations.is_array()) reparations = Json::array();
            // Only the requested reference is normalised: " ab-12 " becomes "AB-12" and must equal
            // the file's value exactly, so references there need to be in capitals.
            std::string ref = reference ? texte::majuscules(texte::rogner(*reference)) : "";
            if (!ref.empty()) {
                Json gardees = Json::array();
                for (const Json& r : reparations)
                    if (r.is_object() && r.value("reference", Json()) == ref) gardees.push_back(r);
                reparations = std::move(gardees);
            }
            // A known customer with an unknown reference still gets client_connu true, with an
            // empty list.
            return Json{{"client_connu", true},
                        {"prenom", client.value("prenom", Json())},
                        {"reparations", std::move(reparations)}};
        }
    }
    return Json{{"client_connu", false}, {"prenom", nullptr}, {"reparations", Json::array()}};
}

}  // namespace velk::sources
