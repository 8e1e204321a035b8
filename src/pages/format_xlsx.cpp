/*
 * Writes export rows into a workbook through libxlsxwriter, one worksheet at a time. The
 * constructor opens the workbook and its shared formats, feuille starts a worksheet and places the
 * row cursor under its header, ajouter_ligne fills the row at the cursor and moves it on, and
 * fermer writes the result. A sheet must be started before the first row, and rows go strictly
 * downwards because the library runs in constant-memory mode. Failed library calls that are
 * checked become an Erreur.
 */
#include "pages/format_xlsx.h"

#include <xlsxwriter.h>

#include <cstdint>
#include <cstdio>

#include "commun/erreurs.h"
#include "pages/vue_console.h"

namespace velk::pages::format_xlsx {

namespace {

enum Colonne : lxw_col_t { DATE, TELEPHONE, PRENOM, AUTEUR, EMPLOYE, TEXTE, NB_COLONNES };

constexpr const char* EN_TETES[NB_COLONNES] = {"Date",   "Téléphone", "Prénom",
                                               "Auteur", "Employé",   "Message"};
constexpr double LARGEURS[NB_COLONNES] = {19, 16, 16, 18, 16, 80};
// The spreadsheet's own "Text" number format: what is typed in stays text.
constexpr std::uint8_t FORMAT_TEXTE = 49;
// A cell holds at most this many bytes of text.
constexpr std::size_t MAX_CELLULE = 32'767;

// "2027-01-04 15:52:07", as stored; none for any other text.
std::optional<lxw_datetime> date_stockee(std::string_view t) {
    // The final %c only matches when something follows the seconds, so exactly 6 conversions means
    // the whole text was read. "2027-1-4 15:52:07xx" also has 19 characters but gives 7 and is
    // turned down.
    int an = 0, mois = 0, jour = 0, h = 0, m = 0, s = 0;
    char fin = 0;
    if (t.size() != 19 || std::sscanf(std::string(t).c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &an,
                                      &mois, &jour, &h, &m, &s, &fin) != 6)
        return std::nullopt;
    if (an < 1900 || mois < 1 || mois > 12 || jour < 1 || jour > 31 || h > 23 || m > 59 || s > 59)
        return std::nullopt;
    return lxw_datetime{an, mois, jour, h, m, static_cast<double>(s)};
}

// Cut to what a cell holds, on a character boundary.
std::string cellule(std::string_view v) {
    if (v.size() <= MAX_CELLULE) return std::string(v);
    // v[n] is the first byte left out. While it is a UTF-8 continuation byte the cut would split a
    // character, so it moves back: with a two-byte character at bytes 32766 and 32767, n ends at
    // 32766 and that character is dropped whole.
    std::size_t n = MAX_CELLULE;
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
    return std::string(v.substr(0, n));
}

void verifier(lxw_error e, const char* quoi) {
    if (e != LXW_NO_ERROR)
        throw Erreur(TypeErreur::indisponible,
                     std::string("Export tableur impossible (") + quoi + ") : " + lxw_strerror(e));
}

}  // namespace

bool disponible() {
    return true;
}

struct Classeur::Etat {
    // The workbook owns the formats and sheets below; workbook_close frees them all, so none is
    // freed on its own.
    lxw_workbook* classeur = nullptr;
    lxw_format* texte = nullptr;
    lxw_format* date = nullptr;
    lxw_format* tete = nullptr;
    lxw_worksheet* feuille = nullptr;
    std::string nom;
    int suite = 1;  // how many sheets of this period so far
    lxw_row_t ligne = 0;
    bool ferme = false;

    void commencer(const std::string& titre) {
        feuille = workbook_add_worksheet(classeur, titre.c_str());
        // The library returns a null pointer here instead of an error code, so one is supplied to
        // raise the same kind of Erreur.
        if (!feuille) verifier(LXW_ERROR_SHEETNAME_ALREADY_USED, "feuille");
        for (lxw_col_t c = 0; c < NB_COLONNES; ++c)
            worksheet_set_column(feuille, c, c, LARGEURS[c], c == DATE ? date : texte);
        worksheet_freeze_panes(feuille, 1, 0);
        for (lxw_col_t c = 0; c < NB_COLONNES; ++c)
            verifier(worksheet_write_string(feuille, 0, c, EN_TETES[c], tete), "en-tête");
        ligne = 1;
    }
    // An empty value writes no cell; the column's default format still applies to whatever is
    // typed there later.
    void ecrire(Colonne c, std::string_view v) {
        if (v.empty()) return;
        verifier(worksheet_write_string(feuille, ligne, c, cellule(v).c_str(), texte), "texte");
    }
};

Classeur::Classeur(const std::filesystem::path& fichier, const std::filesystem::path& brouillons)
    : etat_(std::make_unique<Etat>()) {
    std::string dossier = brouillons.string();
    lxw_workbook_options options{};
    // Each row is flushed to a scratch file once a later one starts, so a cell of an earlier row
    // can no longer be written.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = dossier.data();
    etat_->classeur = workbook_new_opt(fichier.string().c_str(), &options);
    if (!etat_->classeur)
        throw Erreur(TypeErreur::indisponible, "Export tableur impossible : fichier non créé.");
    etat_->texte = workbook_add_format(etat_->classeur);
    format_set_num_format_index(etat_->texte, FORMAT_TEXTE);
    etat_->date = workbook_add_format(etat_->classeur);
    format_set_num_format(etat_->date, "dd/mm/yyyy hh:mm:ss");
    etat_->tete = workbook_add_format(etat_->classeur);
    format_set_bold(etat_->tete);
}

Classeur::~Classeur() {
    // A workbook given up still frees what it holds; its file is the caller's.
    if (!etat_->ferme) workbook_close(etat_->classeur);
}

void Classeur::feuille(const std::string& nom) {
    etat_->nom = nom;
    etat_->suite = 1;
    etat_->commencer(nom);
}

void Classeur::ajouter_ligne(const store::LigneExport& l) {
    // Rows count from 0, so this value means the sheet is full: the header and 1,048,575 messages.
    // "janvier 2027" then goes on in "janvier 2027 (2)".
    if (etat_->ligne == LXW_ROW_MAX)
        etat_->commencer(etat_->nom + " (" + std::to_string(++etat_->suite) + ")");
    if (auto d = date_stockee(l.date))
        verifier(worksheet_write_datetime(etat_->feuille, etat_->ligne, DATE, &*d, etat_->date),
                 "date");
    else
        etat_->ecrire(DATE, l.date);
    etat_->ecrire(TELEPHONE, l.telephone);
    etat_->ecrire(PRENOM, l.prenom.value_or(std::string_view()));
    etat_->ecrire(AUTEUR, libelle_auteur(l.auteur, "", ""));
    etat_->ecrire(EMPLOYE, l.employe);
    etat_->ecrire(TEXTE, l.texte);
    ++etat_->ligne;
}

void Classeur::fermer() {
    // Set before the call because workbook_close frees the workbook even when it fails; the
    // destructor would otherwise close it a second time. Nothing may be written after this.
    etat_->ferme = true;
    verifier(workbook_close(etat_->classeur), "écriture du fichier");
}

}  // namespace velk::pages::format_xlsx
