// Builds without the spreadsheet library (Windows): the export says so
// before any workbook is started.
#include "commun/erreurs.h"
#include "pages/format_xlsx.h"

namespace velk::pages::format_xlsx {

bool disponible() {
    return false;
}

struct Classeur::Etat {};

Classeur::Classeur(const std::filesystem::path&, const std::filesystem::path&) {
    throw Erreur(TypeErreur::indisponible, "Export tableur indisponible dans cette version.");
}
Classeur::~Classeur() = default;
void Classeur::feuille(const std::string&) {}
void Classeur::ajouter_ligne(const store::LigneExport&) {}
void Classeur::fermer() {}

}  // namespace velk::pages::format_xlsx
