// Small helpers shared by the settings page and its handlers.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace velk::app {

// A text setting, empty when absent or not a string.
inline std::string texte_param(const store::Store& store, std::string_view cle) {
    Json valeur = store.param(cle, "");
    return valeur.is_string() ? valeur.get<std::string>() : std::string();
}

// The label shown for a number status at Meta.
std::string libelle_ou_inconnu(std::string_view statut);

}  // namespace velk::app
