#include "store/sqlite.h"

#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "commun/texte.h"

namespace velk::store {

namespace {

constexpr std::uint64_t HAUTS = 0x8080808080808080ULL;

// Eight bytes, the first in the low bits whatever the machine's byte order
// (a single load where it is little-endian).
std::uint64_t mot_de(const unsigned char* p) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

// Bytes [p, p + 8) when they hold only ASCII and two-byte sequences (the
// accents of French text), all complete except maybe one begun in the last
// byte: how many bytes are checked (7 or 8), else 0.
int mot_valide(const unsigned char* p) {
    const std::uint64_t w = mot_de(p);
    const std::uint64_t hauts = w & HAUTS;
    if (!hauts) return 8;
    const std::uint64_t bit6 = (w << 1) & HAUTS, bit5 = (w << 2) & HAUTS;
    const std::uint64_t suites = hauts & ~bit6;        // 10xxxxxx
    const std::uint64_t tetes = hauts & bit6 & ~bit5;  // 110xxxxx
    // C0 and C1 would only start overlong forms.
    const std::uint64_t non_nuls = ((w & 0x1E1E1E1E1E1E1E1EULL) + 0x7F7F7F7F7F7F7F7FULL) & HAUTS;
    if ((hauts & bit6 & bit5) || (tetes & ~non_nuls) || suites != (tetes << 8)) return 0;
    return (tetes >> 63) ? 7 : 8;
}

// SQLite's own busy wait sleeps 1, 2, 5, 10... ms, far longer than a commit
// takes, so a reader that meets a commit, or a commit that meets a reader,
// would lose milliseconds each time. This one looks again every 0.1 ms for
// the first millisecond, then every millisecond, and gives up by the clock
// (Occupation): each sleep lasts longer than asked, and counting them made
// the wait 10 % longer or more.
int attendre_le_fichier(void* partage, int deja) {
    using Horloge = Occupation::Horloge;
    constexpr int COURTS = 10;
    constexpr std::chrono::microseconds COURT{100}, LONG{1'000};
    auto* occupation = static_cast<Occupation*>(partage);
    // The handler runs on the thread that waits: one wait at a time per thread.
    thread_local Horloge::time_point debut;
    thread_local Horloge::duration limite;
    const auto maintenant = Horloge::now();
    if (deja == 0) {
        debut = maintenant;
        limite = occupation ? occupation->limite(maintenant) : Occupation::ATTENTE;
    }
    if (maintenant - debut >= limite) {
        if (occupation) occupation->abandon(maintenant);
        return 0;
    }
    std::this_thread::sleep_for(deja < COURTS ? COURT : LONG);
    return 1;
}

void plier_sql(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* texte = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (!texte) return sqlite3_result_error_nomem(ctx);
    std::string plie =
        texte::plier({texte, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))});
    sqlite3_result_text64(ctx, plie.data(), plie.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void ajouter_fonctions(sqlite3* db) {
    // Deterministic, so that indexes and triggers may use it; innocuous: it
    // reads nothing but its argument.
    if (sqlite3_create_function_v2(db, "plier", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   &plier_sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ErreurBase(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

bool utf8_valide(std::string_view s) {
    // Eight bytes at a time while they hold ASCII and two-byte sequences;
    // any other sequence is checked on its own against Unicode's table of
    // well-formed sequences (no overlong form, no surrogate, nothing above
    // U+10FFFF).
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    const auto fin = p + s.size();
    while (p < fin) {
        if (fin - p >= 8) {
            if (int n = mot_valide(p)) {
                p += n;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        unsigned char bas = 0x80, haut = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) bas = 0xA0;
            if (c == 0xED) haut = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) bas = 0x90;
            if (c == 0xF4) haut = 0x8F;
        } else {
            return false;
        }
        if (fin - p < n || p[1] < bas || p[1] > haut) return false;
        for (int i = 2; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

namespace {

// What a page can tell the team about a database that cannot write now.
const char* cause_indisponible(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
            return "disque_plein";
        case SQLITE_READONLY:
            return "lecture_seule";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "occupee";
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            return "disque";
        default:
            return nullptr;
    }
}

}  // namespace

ErreurBase::ErreurBase(const std::string& message, int code)
    : Erreur(cause_indisponible(code) ? TypeErreur::indisponible : TypeErreur::interne, message,
             cause_indisponible(code) ? cause_indisponible(code) : ""),
      _code(code) {}

Occupation::Horloge::duration Occupation::limite(Horloge::time_point debut) const noexcept {
    const Horloge::time_point abandon{Horloge::duration(_abandon.load())};
    if (abandon <= debut && debut < abandon + ATTENTE) return RELANCE;
    return ATTENTE;
}

void Occupation::abandon(Horloge::time_point fin) noexcept {
    _abandon.store(fin.time_since_epoch().count());
}

ErreurBase::ErreurBase(const std::string& message, int code, std::string cause)
    : Erreur(TypeErreur::indisponible, message, std::move(cause)), _code(code) {}

Connexion::Connexion(const std::string& chemin, bool lecture_seule, Occupation* occupation) {
    // Process-wide settings, which SQLite takes only before its first use.
    static const bool configuree = [] {
        // SQLite counts every allocation under one process-wide mutex unless
        // told otherwise; nothing here reads those counts.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // Nor a bulk of page memory for every page cache: each write's
        // triggers open short-lived sorters, each with a cache of its own, and
        // that bulk then went to and from the system at every message.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        // A savepoint keeps the pages it changes in a sub-journal, which SQLite
        // moves to a new temporary file past 64 KiB: one notification's
        // message, its indexes and its search entries came past that, so
        // each one created, wrote and deleted a file. Sub-journals stay in
        // memory, whatever their size: one moved to a file past a larger
        // bound made the statement fail ("database or disk is full"), as a
        // search index fed thousands of messages at once did.
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
        return true;
    }();
    (void)configuree;
    // One connection never crosses threads, so SQLite's own mutexes are not needed.
    const int mode =
        lecture_seule ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(chemin.c_str(), &_db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
        int code = _db ? sqlite3_extended_errcode(_db) : rc;
        sqlite3_close(_db);
        _db = nullptr;
        throw ErreurBase(msg, code);
    }
    sqlite3_extended_result_codes(_db, 1);
    sqlite3_busy_handler(_db, &attendre_le_fichier, occupation);
    try {
        ajouter_fonctions(_db);
        // A commit is on the disk when it returns: a webhook's 200 says so.
        executer("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
    } catch (...) {
        sqlite3_close(_db);
        throw;
    }
}

Connexion::~Connexion() {
    for (auto& [sql, st] : _gardees) sqlite3_finalize(st);
    sqlite3_close_v2(_db);
}

sqlite3_stmt* Connexion::preparer(std::string_view sql) {
    if (auto it = _gardees.find(sql); it != _gardees.end()) {
        sqlite3_stmt* st = it->second;
        _gardees.erase(it);
        return st;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &st, nullptr) != SQLITE_OK)
        echouer();
    return st;
}

void Connexion::garder(sqlite3_stmt* st) noexcept {
    if (!st) return;  // SQL text with no statement in it
    const std::string_view sql = sqlite3_sql(st);
    // Beyond this many texts (search texts make their own), the rest are finalised.
    constexpr std::size_t GARDEES_MAX = 64;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (_gardees.size() >= GARDEES_MAX || _gardees.contains(sql)) {
        sqlite3_finalize(st);
        return;
    }
    try {
        _gardees.emplace(std::string(sql), st);
    } catch (...) {
        sqlite3_finalize(st);
    }
}

void Connexion::executer(const char* sql) {
    if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) echouer();
}

long long Connexion::dernier_id() const {
    return sqlite3_last_insert_rowid(_db);
}

int Connexion::changements() const {
    return sqlite3_changes(_db);
}

bool Connexion::en_transaction() const {
    return sqlite3_get_autocommit(_db) == 0;
}

void Connexion::echouer() const {
    throw ErreurBase(sqlite3_errmsg(_db), sqlite3_extended_errcode(_db));
}

Instruction::Instruction(Connexion& cx, std::string_view sql) : _cx(cx), _st(cx.preparer(sql)) {
    const int n = sqlite3_column_count(_st);
    for (int i = 0; i < n && _noms_uniques; ++i)
        for (int j = 0; j < i && _noms_uniques; ++j)
            _noms_uniques =
                std::strcmp(sqlite3_column_name(_st, i), sqlite3_column_name(_st, j)) != 0;
}

Instruction::~Instruction() {
    _cx.garder(_st);
}

Instruction& Instruction::lier(int i, long long v) {
    if (sqlite3_bind_int64(_st, i, v) != SQLITE_OK) _cx.echouer();
    return *this;
}

Instruction& Instruction::lier(int i, std::string_view v) {
    if (sqlite3_bind_text64(_st, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        _cx.echouer();
    return *this;
}

Instruction& Instruction::lier(int i, std::nullptr_t) {
    if (sqlite3_bind_null(_st, i) != SQLITE_OK) _cx.echouer();
    return *this;
}

Instruction& Instruction::lier(int i, std::optional<long long> v) {
    return v ? lier(i, *v) : lier(i, nullptr);
}

Instruction& Instruction::lier(int i, const std::optional<std::string>& v) {
    return v ? lier(i, std::string_view(*v)) : lier(i, nullptr);
}

Instruction& Instruction::lier(int i, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return lier(i, nullptr);
        case Json::value_t::boolean:
            return lier(i, static_cast<long long>(v.get<bool>()));
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return lier(i, v.get<long long>());
        case Json::value_t::number_float:
            if (sqlite3_bind_double(_st, i, v.get<double>()) != SQLITE_OK) _cx.echouer();
            return *this;
        case Json::value_t::string:
            return lier(i, std::string_view(v.get_ref<const std::string&>()));
        default:
            throw Erreur(TypeErreur::invalide, "Valeur composée refusée pour une colonne.");
    }
}

int Instruction::parametre(const char* nom) const {
    return sqlite3_bind_parameter_index(_st, nom);
}

bool Instruction::ligne_suivante() {
    int rc = sqlite3_step(_st);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    _cx.echouer();
}

void Instruction::executer() {
    while (ligne_suivante()) {
    }
}

void Instruction::reinitialiser() {
    sqlite3_reset(_st);
    sqlite3_clear_bindings(_st);
}

Json Instruction::valeur(int col) const {
    switch (sqlite3_column_type(_st, col)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return entier(col);
        case SQLITE_FLOAT:
            return reel(col);
        default: {
            // Stored bytes are kept as written; records handed to JSON and
            // templates must still be valid UTF-8.
            auto v = vue(col);
            return utf8_valide(v) ? std::string(v) : velk::texte::valide_utf8(v);
        }
    }
}

Json Instruction::ligne(int premiere) const {
    Json r = Json::object();
    const int n = sqlite3_column_count(_st);
    if (!_noms_uniques) {
        // A name given twice keeps its last value.
        for (int c = premiere; c < n; ++c) r[sqlite3_column_name(_st, c)] = valeur(c);
        return r;
    }
    // Names known to be distinct: appended in order without a search each.
    auto& champs = static_cast<Json::object_t::Container&>(r.get_ref<Json::object_t&>());
    champs.reserve(static_cast<std::size_t>(n - premiere));
    for (int c = premiere; c < n; ++c) champs.emplace_back(sqlite3_column_name(_st, c), valeur(c));
    return r;
}

Json Instruction::lignes() {
    Json liste = Json::array();
    while (ligne_suivante()) liste.push_back(ligne());
    return liste;
}

long long Instruction::entier(int col) const {
    return sqlite3_column_int64(_st, col);
}

double Instruction::reel(int col) const {
    return sqlite3_column_double(_st, col);
}

std::string Instruction::texte(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(_st, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(_st, col)))
             : std::string();
}

std::string_view Instruction::vue(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(_st, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(_st, col)))
             : std::string_view();
}

bool Instruction::est_nul(int col) const {
    return sqlite3_column_type(_st, col) == SQLITE_NULL;
}

namespace {
// Steps between two budget checks.
constexpr int PAS_PAR_CONTROLE = 1'000;
}  // namespace

Budget::Budget(Connexion& cx, long long pas) : _cx(cx), _reste(pas / PAS_PAR_CONTROLE) {
    sqlite3_progress_handler(_cx.brut(), PAS_PAR_CONTROLE, &Budget::verifier, this);
}

Budget::~Budget() {
    sqlite3_progress_handler(_cx.brut(), 0, nullptr, nullptr);
}

int Budget::verifier(void* budget) {
    auto* b = static_cast<Budget*>(budget);
    if (--b->_reste >= 0) return 0;
    b->_epuise = true;
    return 1;
}

// The fixed statements of transactions are kept compiled, like any other:
// a busy writer runs them at every commit.
Transaction::Transaction(Connexion& cx) : _cx(cx) {
    Instruction(_cx, "BEGIN IMMEDIATE").executer();
}

Transaction::~Transaction() {
    if (!_finie) sqlite3_exec(_cx.brut(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::valider() {
    Instruction(_cx, "COMMIT").executer();
    _finie = true;
}

PointDeReprise::PointDeReprise(Connexion& cx) : _cx(cx) {
    Instruction(_cx, "SAVEPOINT reprise").executer();
}

PointDeReprise::~PointDeReprise() {
    if (_fini) return;
    sqlite3_exec(_cx.brut(), "ROLLBACK TO reprise; RELEASE reprise", nullptr, nullptr, nullptr);
}

void PointDeReprise::valider() {
    Instruction(_cx, "RELEASE reprise").executer();
    _fini = true;
}

}  // namespace velk::store
