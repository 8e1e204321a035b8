/*
 * Tells why an existing database file cannot be used, running its tests from the cheapest to the
 * costliest: status, size, a plain opening, then a look at the tables through SQLite. The first
 * test that fails gives the message, so each one may count on those before it. An absent file and
 * a usable one both give no message.
 */
#include "store/diagnostic.h"

#include <fstream>
#include <system_error>

#include "store/sqlite.h"

namespace velk::store {

namespace fs = std::filesystem;

namespace {

// Neither mode used here creates or truncates a file, so the probe leaves its content as it was.
bool ouvrable(const fs::path& base, std::ios::openmode mode) {
    std::fstream f(base, mode | std::ios::binary);
    return f.is_open();
}

// The tables a database of the program always has.
constexpr const char* TABLES[] = {"parametres", "conversations", "messages"};

std::optional<std::string> probleme_sqlite(const fs::path& base) {
    try {
        Connexion cx(base.string(), true);
        Instruction tables(cx, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
        tables.ligne_suivante();
        if (tables.entier(0) == 0) return "est une base vide : elle ne contient aucune table";
        Instruction table(cx, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        for (const char* attendue : TABLES) {
            table.lier(1, attendue);
            if (!table.ligne_suivante())
                return std::string("n'est pas une base de ce programme (pas de table ") + attendue +
                       ")";
            // Frees the statement to be bound to the next table name.
            table.reinitialiser();
        }
    } catch (const ErreurBase& e) {
        return std::string("n'est pas une base lisible ou elle est abîmée (SQLite : ") + e.what() +
               ")";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> probleme_base(const fs::path& base) {
    std::error_code erreur;
    const auto etat = fs::status(base, erreur);
    // Looked at before `erreur`, which a missing file may set as well.
    if (etat.type() == fs::file_type::not_found) return std::nullopt;
    if (erreur) return "est inaccessible (" + erreur.message() + ")";
    if (!fs::is_regular_file(etat)) return "n'est pas un fichier";
    if (fs::file_size(base, erreur) == 0 && !erreur) return "est vide (0 octet)";
    if (!ouvrable(base, std::ios::in)) return "ne peut pas être lu (droits d'accès du fichier)";
    if (!ouvrable(base, std::ios::in | std::ios::out))
        return "est en lecture seule : rien ne pourrait y être enregistré";
    return probleme_sqlite(base);
}

}  // namespace velk::store
