// Small helpers shared by the settings page and its handlers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pages/contexte.h"
#include "store/store.h"

namespace velk::pages {

using store::texte_param;

// The settings handlers' ending: a one-shot message, then the settings page on
// the handler's tab (/reglages?onglet=...).
void retour_reglages(Echange& e, const std::string& onglet, const std::string& niveau,
                     const std::string& message);

// The company's name as stored: trimmed, cut to its greatest length.
std::string nom_entreprise(std::string_view saisi);

// Stores the company's name (as nom_entreprise gives it) and its city, trimmed
// and cut; a blank city takes the default one. Installation and settings both
// write them through here.
void enregistrer_entreprise(store::Store& store, const std::string& nom,
                            std::string_view ville_saisie);

// The backups part of the company tab: whether one exists and its date.
Json vue_sauvegarde(const std::filesystem::path& donnees);
// A backup of the base now, among the daily ones (rotation included); the copy made.
std::filesystem::path sauvegarder_maintenant(Contexte& ctx);

bool boutique_existe(const store::Store& store, long long id);

// The hours tab's view of a normalised schedule: "semaine" (each day with its
// one or two ranges as the form shows them) and "fermetures".
Json vue_horaires(const Json& h);

// The label shown for a number status at Meta.
std::string libelle_ou_inconnu(std::string_view statut);

}  // namespace velk::pages
