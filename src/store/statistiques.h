// The dashboard's figures and the export of messages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

// One exported message; its views are valid only during the call that
// receives it. Fields as in export_messages, the bytes as stored (an invalid
// UTF-8 sequence replaced by U+FFFD).
struct LigneExport {
    std::string_view date, telephone;
    std::optional<std::string_view> prenom;  // absent when the conversation has none
    std::string_view auteur, employe, texte;
};

// The messages stored from `debut` (included) to `fin` (excluded), both in
// the stored form "YYYY-MM-DD HH:MM:SS"; an empty `fin` has no end.
struct PeriodeExport {
    std::string debut, fin;
};

class Statistiques : protected virtual Base {
  protected:
    Statistiques() {}

  public:
    // Dashboard figures over the window starting at 00:00:00, `jours` days ago.
    // Both take jours in 0..36600, Erreur (invalide) otherwise.
    Json statistiques(int jours = 30) const;
    // This month's messages delivered through Meta (from the 1st at
    // 00:00:00), per pricing category that their statuses carried: records
    // {categorie, distribues, facturables}, most delivered first; messages
    // whose statuses carried none are counted under categorie null.
    Json facturation_du_mois() const;
    // Every non-`systeme` message of the window, by id: date, telephone,
    // prenom, auteur, employe, texte.
    Json export_messages(int jours = 90) const;
    // The same rows, handed one at a time so a large export is never held
    // whole; no database lock is held while par_ligne runs.
    void export_messages(int jours, const std::function<void(const Json&)>& par_ligne) const;
    // The same rows without a record each, page after page: par_ligne runs
    // while a page is read and must not wait (format into memory: a read
    // lock is held, which keeps writers waiting); apres_page runs after each
    // page with no lock held, the place to write the page out. The fast way
    // to stream a large export.
    void export_lignes(int jours, const std::function<void(const LigneExport&)>& par_ligne,
                       const std::function<void()>& apres_page) const;
    // The same over any period.
    void export_lignes(const PeriodeExport& periode,
                       const std::function<void(const LigneExport&)>& par_ligne,
                       const std::function<void()>& apres_page) const;
};

}  // namespace velk::store
