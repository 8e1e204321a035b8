/*
 * Fills the approved template that tells a customer their repair is ready. A stored choice is read
 * into a ModelePret, whose field codes are then looked up in the customer's record and the repair
 * to give the parameters in order. Values go through texte_fiche, which turns missing or unusable
 * ones into empty text, and an empty parameter stops the filling with an error. The functions keep
 * no state and send nothing themselves.
 */
#include "pipeline/avis_pret.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "commun/erreurs.h"
#include "commun/json_borne.h"
#include "commun/texte.h"

namespace velk::pipeline {

namespace {

constexpr std::size_t MAX_VALEUR = 200;

bool champ_connu(const std::string& code) {
    return std::any_of(CHAMPS_PRET.begin(), CHAMPS_PRET.end(),
                       [&](const ChampPret& c) { return c.code == code; });
}

}  // namespace

std::string texte_fiche(const Json& objet, const char* cle) {
    auto it = objet.find(cle);
    if (it == objet.end()) return {};
    // Trimmed before being cut, so outer spaces do not use up the limit.
    if (it->is_string())
        return texte::couper(texte::rogner(texte::valide_utf8(it->get<std::string>())), MAX_VALEUR);
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    // Rounded to a whole number, so 15000.0 gives "15000", which montant_affiche can group.
    if (it->is_number_float()) return std::to_string(std::llround(it->get<double>()));
    return {};
}

namespace {

std::string libelle_champ(const std::string& code) {
    for (const auto& c : CHAMPS_PRET)
        if (c.code == code) return std::string(c.libelle);
    return code;
}

}  // namespace

// One unknown field rejects the whole choice: parameters go by position, and skipping one would
// shift those after it.
std::optional<ModelePret> lire_modele_pret(const Json& reglage) {
    if (!reglage.is_object()) return std::nullopt;
    ModelePret m{texte_membre(reglage, "nom"), texte_membre(reglage, "langue"), {}};
    if (m.nom.empty() || m.langue.empty()) return std::nullopt;
    auto champs = reglage.find("champs");
    if (champs == reglage.end() || !champs->is_array()) return std::nullopt;
    for (const Json& c : *champs) {
        if (!c.is_string() || !champ_connu(c.get<std::string>())) return std::nullopt;
        m.champs.push_back(c.get<std::string>());
    }
    return m;
}

Json ecrire_modele_pret(const ModelePret& modele) {
    return {{"nom", modele.nom}, {"langue", modele.langue}, {"champs", modele.champs}};
}

std::optional<Json> modele_approuve(const Json& stockes, const std::string& nom,
                                    const std::string& langue) {
    if (!stockes.is_array()) return std::nullopt;
    for (const auto& m : stockes)
        if (texte_membre(m, "nom") == nom && texte_membre(m, "langue") == langue &&
            texte_membre(m, "statut") == "APPROVED")
            return m;
    return std::nullopt;
}

bool reparation_prete(const Json& reparation) {
    return reparation.is_object() && !texte_fiche(reparation, "terminee_le").empty();
}

// The pointer points into `fiche` and is valid only while that lives unchanged. An empty reference
// finds nothing, or it would match a repair that has none.
const Json* trouver_reparation(const Json& fiche, const std::string& reference) {
    auto liste = fiche.find("reparations");
    if (liste == fiche.end() || !liste->is_array()) return nullptr;
    for (const Json& r : *liste)
        if (r.is_object() && !reference.empty() && texte_fiche(r, "reference") == reference)
            return &r;
    return nullptr;
}

std::string montant_affiche(const std::string& brut) {
    if (!texte::tout_chiffres(brut)) return brut;
    std::string groupe;
    for (std::size_t i = 0; i < brut.size(); ++i) {
        // A space goes in wherever a multiple of three digits remains: "1250000" gives "1 250 000
        // FCFA".
        if (i > 0 && (brut.size() - i) % 3 == 0) groupe += ' ';
        groupe += brut[i];
    }
    return groupe + " FCFA";
}

std::vector<std::string> parametres_pret(const ModelePret& modele, const Json& fiche,
                                         const Json& reparation) {
    std::vector<std::string> parametres;
    for (const std::string& champ : modele.champs) {
        std::string v;
        if (champ == "prenom")
            v = texte_fiche(fiche, "prenom");
        else if (champ == "montant") {
            // The amount to pay when the source gives one, else the accepted quote's.
            v = texte_fiche(reparation, "montant");
            if (v.empty()) v = texte_fiche(reparation, "devis_montant");
            // Skipped when empty, so that a missing amount reaches the error below.
            if (!v.empty()) v = montant_affiche(v);
        } else
            v = texte_fiche(reparation, champ.c_str());
        if (v.empty())
            throw Erreur(TypeErreur::invalide, "Le dossier ne donne pas le champ « " +
                                                   libelle_champ(champ) +
                                                   " » : le modèle ne peut pas être rempli.");
        parametres.push_back(std::move(v));
    }
    return parametres;
}

// A missing or unreadable time counts as closed, and so does an age of exactly FENETRE_META.
bool fenetre_ouverte(const std::optional<std::string>& dernier_client, Instant maintenant) {
    auto depuis = dernier_client ? temps::lire(*dernier_client) : std::nullopt;
    return depuis && maintenant - *depuis < FENETRE_META;
}

std::string libelle_avis(const std::string& cree) {
    // "2027-01-04 20:15:07"
    if (cree.size() < 16) return "Client prévenu";
    return "Client prévenu le " + cree.substr(8, 2) + "/" + cree.substr(5, 2) + "/" +
           cree.substr(0, 4) + " à " + cree.substr(11, 5);
}

}  // namespace velk::pipeline
