// The message export as a workbook, as spreadsheets open it without asking:
// one sheet per period, numbers kept as text (a phone number never turns into
// 2.25E+12), times as real dates, authors named as the console names them.
// Rows go to disk as they are written, so memory stays flat however many.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"

namespace velk::pages::format_xlsx {

// False on builds made without the spreadsheet library.
bool disponible();

class Classeur {
  public:
    // Writes to `fichier`; the library's own scratch files go to `brouillons`.
    // Throws Erreur when the file cannot be started.
    Classeur(const std::filesystem::path& fichier, const std::filesystem::path& brouillons);
    ~Classeur();
    Classeur(const Classeur&) = delete;
    Classeur& operator=(const Classeur&) = delete;

    // Starts a sheet named `nom` (at most 31 characters), with its header row.
    // A sheet that reaches the spreadsheet's last row goes on in another one.
    void feuille(const std::string& nom);
    void ajouter_ligne(const store::LigneExport& ligne);
    // Writes the file whole; throws Erreur when it cannot be.
    void fermer();

  private:
    struct Etat;
    std::unique_ptr<Etat> etat_;
};

}  // namespace velk::pages::format_xlsx
