/*
 * Turns the recorded log into the promises made before a cut, then queries an image's database to
 * see whether they were kept. The queries go through colonne, which returns an SQL error as one
 * more value, so a failed query becomes a fault instead of passing as an empty result.
 */
#include "coupures/verification.h"

#include <sqlite3.h>

#include <memory>

namespace velk::coupures {

namespace {

using Base = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// The first column of each row of `sql`, as text.
std::vector<std::string> colonne(sqlite3* db, const char* sql, const std::string& parametre = "") {
    std::vector<std::string> valeurs;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return {std::string("erreur : ") + sqlite3_errmsg(db)};
    if (!parametre.empty()) sqlite3_bind_text(st, 1, parametre.c_str(), -1, SQLITE_TRANSIENT);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        valeurs.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    if (rc != SQLITE_DONE) valeurs.push_back(std::string("erreur : ") + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return valeurs;
}

}  // namespace

Promesses promesses(const std::vector<Ligne>& journal, std::size_t coupure) {
    Promesses p;
    for (std::size_t i = 0; i < coupure && i < journal.size(); ++i) {
        const Ligne& l = journal[i];
        if (l.genre != Ligne::Genre::promesse) continue;
        if (l.fichier == "meta_200") p.acquittes.insert(l.id);
        if (l.fichier == "envoi_accepte") p.acceptes.insert(std::stoll(l.id));
    }
    return p;
}

std::vector<std::string> verifier_niveau1(const std::filesystem::path& base,
                                          const Promesses& promis) {
    sqlite3* brut = nullptr;
    // Without the create flag a missing database is an error, not a new empty one; write access
    // lets SQLite recover a leftover WAL.
    const int rc = sqlite3_open_v2(base.string().c_str(), &brut, SQLITE_OPEN_READWRITE, nullptr);
    // Owned before rc is tested, because SQLite can hand back a handle to close even when opening
    // fails.
    Base db(brut, sqlite3_close);
    if (rc != SQLITE_OK) return {"ouverture impossible : " + std::string(sqlite3_errstr(rc))};
    std::vector<std::string> fautes;
    const auto integrite = colonne(db.get(), "PRAGMA integrity_check");
    if (integrite != std::vector<std::string>{"ok"})
        fautes.push_back("integrity_check : " + (integrite.empty() ? "" : integrite.front()));
    if (!colonne(db.get(), "PRAGMA foreign_key_check").empty())
        fautes.push_back("foreign_key_check non vide");
    for (const auto& double_ : colonne(db.get(),
                                       "SELECT texte FROM messages WHERE auteur = 'client' "
                                       "GROUP BY texte HAVING COUNT(*) > 1"))
        fautes.push_back("message en double : " + double_);
    // The stored text is compared with the id, so each message must carry its own id as text. A
    // lost one counts 0 and is faulted only here; one stored twice counts 2 and is also faulted by
    // the loop above.
    for (const auto& id : promis.acquittes) {
        const auto n = colonne(db.get(),
                               "SELECT COUNT(*) FROM messages WHERE auteur = 'client' AND "
                               "texte = ?1",
                               id);
        if (n != std::vector<std::string>{"1"})
            fautes.push_back("acquitté mais " + (n.empty() ? "?" : n.front()) + " fois : " + id);
    }
    return fautes;
}

}  // namespace velk::coupures
