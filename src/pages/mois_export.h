// Calendar months, the periods a spreadsheet export is asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/temps.h"
#include "store/statistiques.h"

namespace velk::pages {

struct MoisExport {
    std::string code;  // "2027-01", as forms send it
    std::string nom;   // "janvier 2027", the sheet's name
    store::PeriodeExport periode;
};

// A month from its code "YYYY-MM"; none for anything else.
std::optional<MoisExport> lire_mois(std::string_view code);

// The month of `maintenant` and the `n` - 1 before it, the latest first.
std::vector<MoisExport> derniers_mois(Instant maintenant, int n);

}  // namespace velk::pages
