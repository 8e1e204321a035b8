// The CSV of the message export, as spreadsheets open it: UTF-8 with a BOM,
// `;` between fields, CRLF after each row.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace velk::pages::format_csv {

// The BOM, then the header row.
inline constexpr std::string_view DEBUT =
    "\xEF\xBB\xBF"
    "date;telephone;prenom;auteur;employe;texte\r\n";

// Appends one row: a field holding `;`, `"`, CR or LF is quoted (its quotes
// doubled); a first name, employee name or text starting with = + - @ tab or
// CR gets a leading apostrophe, so a spreadsheet keeps it as text, not a
// formula.
void ajouter_ligne(std::string& sortie, const store::LigneExport& ligne);

}  // namespace velk::pages::format_csv
