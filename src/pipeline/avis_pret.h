// The ready-notice: the approved template an administrator chose for
// "réparation prête", how its parameters are filled from a repair file, and
// Meta's 24-hour window that decides between the template and free text.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.h"
#include "commun/temps.h"

namespace velk::pipeline {

// The setting that keeps the administrator's choice.
inline constexpr std::string_view PARAM_MODELE_PRET = "modele_pret";

// The repair file's fields a parameter may take, in the settings' order.
struct ChampPret {
    std::string_view code, libelle;
};
inline constexpr std::array<ChampPret, 4> CHAMPS_PRET = {{{"prenom", "Prénom du client"},
                                                          {"appareil", "Appareil"},
                                                          {"reference", "Référence"},
                                                          {"montant", "Montant"}}};

struct ModelePret {
    std::string nom, langue;
    std::vector<std::string> champs;  // the field of each parameter, {{1}} first

    bool operator==(const ModelePret&) const = default;
};

// The setting when it names a template and only known fields.
std::optional<ModelePret> lire_modele_pret(const Json& reglage);
Json ecrire_modele_pret(const ModelePret& modele);

// The approved template `nom` in `langue` among the stored ones (meta_modeles).
std::optional<Json> modele_approuve(const Json& stockes, const std::string& nom,
                                    const std::string& langue);

// Ready once the source gives the day the repair was finished.
bool reparation_prete(const Json& reparation);
// The repair `reference` of a file, or null.
const Json* trouver_reparation(const Json& fiche, const std::string& reference);
// The template's parameters for that repair; Erreur invalide naming the
// field the source does not give.
std::vector<std::string> parametres_pret(const ModelePret& modele, const Json& fiche,
                                         const Json& reparation);
// A value of a repair file as text: a string trimmed and cut, a number's
// digits, nothing for anything else.
std::string texte_fiche(const Json& objet, const char* cle);
// "45000" -> "45 000 FCFA"; anything that is not a whole number as it was given.
std::string montant_affiche(const std::string& brut);

// Meta takes free text for 24 hours after the customer's latest message,
// closed at exactly 24 h.
inline constexpr std::chrono::hours FENETRE_META{24};
bool fenetre_ouverte(const std::optional<std::string>& dernier_client, Instant maintenant);

// "Client prévenu le 04/01/2027 à 20:15" for a stored time.
std::string libelle_avis(const std::string& cree);

}  // namespace velk::pipeline
