// Thin RAII layer over the sqlite3 C API, private to the store.
// A Connexion closes its handle, an Instruction finalises its statement and a
// Transaction rolls back unless valider() was reached; every SQLite failure
// becomes an ErreurBase carrying SQLite's message and extended code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commun/json.h"
#include "store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velk::store {

// Whether `s` is well-formed UTF-8; quick on ASCII text.
bool utf8_valide(std::string_view s);

// Adds the SQL function plier(x) (texte::plier of x's text; NULL stays
// NULL) to a connection. The search indexes' triggers call it, so every
// connection that writes messages needs it: each Connexion has it, and a
// plain sqlite3 handle gets it here.
void ajouter_fonctions(sqlite3* db);

// What the connections of one database share about its file held by
// another program. Once a wait of one of them ran its 10 s in vain, the
// waits that begin in the 10 s after are short: one page of several reads
// and writes is refused after about 10 s, not 10 s for each of them.
class Occupation {
  public:
    using Horloge = std::chrono::steady_clock;
    static constexpr std::chrono::seconds ATTENTE{10};
    static constexpr std::chrono::milliseconds RELANCE{250};

    // How long a wait that begins at `debut` may last.
    Horloge::duration limite(Horloge::time_point debut) const noexcept;
    // A wait gave up at `fin`.
    void abandon(Horloge::time_point fin) noexcept;

  private:
    std::atomic<Horloge::rep> _abandon{Horloge::time_point::min().time_since_epoch().count()};
};

class Connexion {
  public:
    // Opens an existing or new database file, with the 10 s busy wait and
    // foreign keys on. No other pragma: the default journal mode is kept.
    // A read-only connection never creates the file. The busy waits of the
    // connections given one `occupation` (which must outlive them) are
    // bounded together.
    explicit Connexion(const std::string& chemin, bool lecture_seule = false,
                       Occupation* occupation = nullptr);
    ~Connexion();
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;

    // Runs SQL text without parameters (schema, BEGIN/COMMIT).
    void executer(const char* sql);
    long long dernier_id() const;
    int changements() const;
    // Whether a transaction is open (SQLite may end one itself on some errors).
    bool en_transaction() const;

    [[noreturn]] void echouer() const;
    sqlite3* brut() const { return _db; }

    // A compiled statement for `sql`: one the connection kept, else a new
    // one. Compiling a statement that fires the search and counter triggers
    // costs more than running it, and a kept connection runs the same few.
    sqlite3_stmt* preparer(std::string_view sql);
    // Takes back a statement from preparer, to keep under its own text
    // (reset, parameters cleared) or to finalise.
    void garder(sqlite3_stmt* st) noexcept;

  private:
    struct HacheTexte {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    sqlite3* _db = nullptr;
    // Statements not in use; one in use is taken out, so two Instructions
    // of the same text never share one.
    std::unordered_map<std::string, sqlite3_stmt*, HacheTexte, std::equal_to<>> _gardees;
};

class Instruction {
  public:
    Instruction(Connexion& cx, std::string_view sql);
    ~Instruction();
    Instruction(const Instruction&) = delete;
    Instruction& operator=(const Instruction&) = delete;

    // Parameters are numbered from 1.
    Instruction& lier(int i, long long v);
    Instruction& lier(int i, std::string_view v);
    Instruction& lier(int i, const char* v) { return lier(i, std::string_view(v)); }
    Instruction& lier(int i, const std::string& v) { return lier(i, std::string_view(v)); }
    Instruction& lier(int i, std::nullptr_t);
    Instruction& lier(int i, std::optional<long long> v);
    Instruction& lier(int i, const std::optional<std::string>& v);
    // Scalars only; an object or array is refused (Erreur, invalide).
    Instruction& lier(int i, const Json& v);

    // Index of a named parameter (":nom"), 0 when the statement has none.
    int parametre(const char* nom) const;

    template <class... A>
    Instruction& lier_tout(const A&... valeurs) {
        int i = 0;
        (lier(++i, valeurs), ...);
        return *this;
    }

    // Steps once: true while a row is available.
    bool ligne_suivante();
    // Steps to completion, for statements that return no row.
    void executer();
    // Ready to run again with new parameters.
    void reinitialiser();

    // Current row as a record in column order, aliases as keys, from column `premiere` on.
    Json ligne(int premiere = 0) const;
    // Every remaining row.
    Json lignes();
    long long entier(int col) const;
    std::string texte(int col) const;
    // Valid until the next step or reset.
    std::string_view vue(int col) const;
    bool est_nul(int col) const;
    double reel(int col) const;

  private:
    Json valeur(int col) const;

    Connexion& _cx;
    sqlite3_stmt* _st = nullptr;
    bool _noms_uniques = true;
};

// Interrupts the connection's statements (SQLITE_INTERRUPT, thrown as
// ErreurBase) once they have run about `pas` virtual machine steps in all, so
// a plan that is quick for most inputs can be tried before a sure one.
class Budget {
  public:
    Budget(Connexion& cx, long long pas);
    ~Budget();
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
    bool epuise() const { return _epuise; }

  private:
    static int verifier(void* budget);
    Connexion& _cx;
    long long _reste;
    bool _epuise = false;
};

class Transaction {
  public:
    // BEGIN IMMEDIATE: the file's write lock is taken at once, so the busy
    // wait applies to it instead of a deadlock between two deferred writers.
    explicit Transaction(Connexion& cx);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void valider();

  private:
    Connexion& _cx;
    bool _finie = false;
};

// A savepoint inside the open transaction: its writes are undone on their
// own unless valider() was reached, and the transaction goes on.
class PointDeReprise {
  public:
    explicit PointDeReprise(Connexion& cx);
    ~PointDeReprise();
    PointDeReprise(const PointDeReprise&) = delete;
    PointDeReprise& operator=(const PointDeReprise&) = delete;
    void valider();

  private:
    Connexion& _cx;
    bool _fini = false;
};

}  // namespace velk::store
