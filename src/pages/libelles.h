// Console labels of the transfer reasons.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace velk::pages {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> LIBELLES_MOTIFS = {{
    {"deblocage_telephone", "Déblocage de téléphone"},
    {"prix_ou_negociation", "Prix / négociation"},
    {"reponse_devis", "Réponse à un devis"},
    {"litige_ou_plainte", "Litige / plainte"},
    {"remboursement", "Remboursement"},
    {"dossier_introuvable", "Dossier introuvable"},
    {"demande_humain", "Demande un humain"},
    {"info_inconnue", "Information inconnue"},
    {"urgence", "Urgence"},
    {"reprise_console", "Reprise manuelle"},
    {"autre", "Autre"},
}};

// The label of a code; the code itself when it has none.
std::string libelle_motif(std::string_view code);

}  // namespace velk::pages
