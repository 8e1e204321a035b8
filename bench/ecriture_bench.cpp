// Storage side of an inbound message: Store::ajouter, with its conversation
// look-up, against a plain sqlite3 loop doing the same SQL work on the same
// file: one connection per message, the look-up in its own transaction, then
// the message and the conversation's counters in one more. Rounds alternate
// so that both meet the same disk and the same load.
// The same loop on a copy without the read structures shows what they cost.
// Both start from a copy of the shop's database (generer_base) when there is
// one, else from a small history. The team's writes on that history are timed
// too: a reply, a takeover and its hand back.
// Usage: ecriture_bench [messages per round] [rounds]   (VELK_BENCH_BASE: the database)
// Prints one JSON object (rates in messages per second, CPU per message,
// system time included: most of it is the commits' file syncs).
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite_brut.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace std::chrono;
using velk::bench::maintenant;
using velk::bench::verifier;
using velk::store::Store;

constexpr int NUMEROS = 50;  // messages go to a few busy conversations, as in a shop
constexpr int HISTOIRE = 5'000;

std::string numero(int i) {
    return std::to_string(33700000000LL + i % NUMEROS);
}

double cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void executer(sqlite3* db, const char* sql) {
    verifier(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt* preparer(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    verifier(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
    return st;
}

// What Store::ajouter asks of SQLite, written plainly.
void ajouter_brut(const std::string& chemin, const std::string& tel, const char* texte) {
    sqlite3* db = nullptr;
    verifier(db, sqlite3_open_v2(chemin.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr));
    sqlite3_busy_timeout(db, 10'000);
    velk::store::ajouter_fonctions(db);  // the search triggers fold the text
    executer(db, "PRAGMA foreign_keys = ON");

    // The conversation: read, and created in a transaction of its own only when missing.
    auto lire_conversation = [&](long long& conv) {
        sqlite3_stmt* st = preparer(db, "SELECT id FROM conversations WHERE telephone = ?");
        sqlite3_bind_text(st, 1, tel.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) conv = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return rc == SQLITE_ROW;
    };
    long long conv = 0;
    if (!lire_conversation(conv)) {
        std::string cree = maintenant();
        executer(db, "BEGIN IMMEDIATE");
        sqlite3_stmt* st =
            preparer(db, "INSERT OR IGNORE INTO conversations (telephone, maj) VALUES (?, ?)");
        sqlite3_bind_text(st, 1, tel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, cree.c_str(), -1, SQLITE_TRANSIENT);
        verifier(db, sqlite3_step(st));
        sqlite3_finalize(st);
        lire_conversation(conv);
        executer(db, "COMMIT");
    }

    std::string cree = maintenant();
    executer(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* st =
        preparer(db,
                 "INSERT INTO messages (conversation_id, auteur, utilisateur_id, texte, cree) "
                 "VALUES (?, 'client', NULL, ?, ?)");
    sqlite3_bind_int64(st, 1, conv);
    sqlite3_bind_text(st, 2, texte, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, cree.c_str(), -1, SQLITE_TRANSIENT);
    verifier(db, sqlite3_step(st));
    sqlite3_finalize(st);
    st = preparer(db, "UPDATE conversations SET non_lus = non_lus + ?, maj = ? WHERE id = ?");
    sqlite3_bind_int64(st, 1, 1);
    sqlite3_bind_text(st, 2, cree.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, conv);
    verifier(db, sqlite3_step(st));
    sqlite3_finalize(st);
    velk::bench::indexer_avant_commit(db);
    executer(db, "COMMIT");
    sqlite3_close(db);
}

// A shop's recent history, so the index and counters are not empty.
void remplir(const std::string& chemin) {
    velk::store::Connexion cx(chemin);
    cx.executer("BEGIN");
    velk::store::Instruction conv(
        cx,
        "INSERT OR IGNORE INTO conversations (telephone, maj) VALUES (?, '2025-01-01 00:00:00')");
    for (int i = 0; i < NUMEROS; ++i) {
        conv.lier(1, numero(i)).executer();
        conv.reinitialiser();
    }
    velk::store::Instruction msg(cx,
                                 "INSERT INTO messages (conversation_id, auteur, texte, cree) "
                                 "VALUES (?, 'client', 'bonjour, mon écran est cassé', ?)");
    for (int i = 0; i < HISTOIRE; ++i) {
        msg.lier_tout(static_cast<long long>(1 + i % NUMEROS), maintenant()).executer();
        msg.reinitialiser();
    }
    velk::store::indexer_en_attente(cx);
    cx.executer("COMMIT");
}

// The same database without the structures derived for reads (search index,
// counters, list order index): what they cost each write.
void sans_derives(const std::string& chemin) {
    velk::store::Connexion cx(chemin);
    cx.executer(
        "DROP TRIGGER index_ajout; DROP TRIGGER desindex_retrait; "
        "DROP TRIGGER desindex_modif; DROP TRIGGER stats_ajout; DROP TRIGGER stats_retrait; "
        "DROP TRIGGER stats_modif; DROP TRIGGER derniers_ajout; DROP TRIGGER derniers_retrait; "
        "DROP TRIGGER derniers_modif; DROP TRIGGER attentes_ajout; DROP TRIGGER attentes_retrait; "
        "DROP TRIGGER attentes_modif; DROP INDEX ix_conversations_ordre");
}

std::string chemin_base() {
    const char* env = std::getenv("VELK_BENCH_BASE");
    return env && *env ? env : std::string(VELK_BENCH_DATA) + "/boutique.db";
}

// The database of a run: a copy of the shop's, or a small history.
void preparer_base(const std::string& chemin) {
    if (std::filesystem::exists(chemin_base())) {
        velk::bench::copier_base(chemin_base(), chemin);
        { Store ouverture(chemin); }
    } else {
        { Store creation(chemin); }
        remplir(chemin);
    }
}

// The team's writes on the busiest conversation of the history (the
// generated database's first), each timed alone: median and 99th percentile.
struct Equipe {
    double reponse_ms, reponse_p99_ms, reprise_ms, reprise_p99_ms;
};
double centile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}
Equipe ecritures_equipe(Store& store, int n) {
    const std::string tel = "33600000037";
    std::vector<double> reponses, reprises;
    auto chrono = [](auto&& ecrire) {
        auto t0 = steady_clock::now();
        ecrire();
        return duration<double, std::milli>(steady_clock::now() - t0).count();
    };
    for (int i = 0; i < n; ++i) {
        reprises.push_back(
            chrono([&] { store.passer_a_humain(tel, "autre", "r", velk::Urgence::normale, 1); }));
        reponses.push_back(chrono(
            [&] { store.ajouter(tel, velk::Auteur::technicien, "Votre écran est commandé.", 1); }));
        store.rendre_a_agent(tel, 1);
    }
    return {centile(reponses, 0.5), centile(reponses, 0.99), centile(reprises, 0.5),
            centile(reprises, 0.99)};
}

struct Mesure {
    double mur = 0, cpu = 0;
    long long n = 0;
};

template <class F>
void mesurer(Mesure& m, int n, F&& ajouter) {
    auto t0 = steady_clock::now();
    double c0 = cpu_s();
    for (int i = 0; i < n; ++i) ajouter(i);
    m.cpu += cpu_s() - c0;
    m.mur += duration<double>(steady_clock::now() - t0).count();
    m.n += n;
}

}  // namespace

int main(int argc, char** argv) {
    const int par_tour = argc > 1 ? std::atoi(argv[1]) : 200;
    const int tours = argc > 2 ? std::atoi(argv[2]) : 5;
    // Next to the benchmark database: the same disk.
    auto dossier = std::filesystem::path(VELK_BENCH_DATA) / "ecriture";
    std::filesystem::remove_all(dossier);
    std::filesystem::create_directories(dossier);
    const std::string chemin = (dossier / "whatsapp.db").string();

    const std::string chemin_nu = (dossier / "sans-derives.db").string();
    preparer_base(chemin);
    // The second copy only when the disk keeps room for others after it.
    const bool avec_nu =
        !std::filesystem::exists(chemin_base()) ||
        std::filesystem::space(dossier).available > 3 * std::filesystem::file_size(chemin_base());
    if (avec_nu) {
        preparer_base(chemin_nu);
        sans_derives(chemin_nu);
    }
    Store store(chemin);
    const char* texte = "Bonjour, mon téléphone ne charge plus depuis hier, est-ce réparable ?";
    Mesure programme, brut, nu;
    for (int t = 0; t < tours; ++t) {
        mesurer(programme, par_tour,
                [&](int i) { store.ajouter(numero(i), velk::Auteur::client, texte); });
        mesurer(brut, par_tour, [&](int i) { ajouter_brut(chemin, numero(i), texte); });
        if (avec_nu)
            mesurer(nu, par_tour, [&](int i) { ajouter_brut(chemin_nu, numero(i), texte); });
    }
    const Equipe equipe = ecritures_equipe(store, 100);
    std::filesystem::remove_all(dossier);

    auto taux = [](const Mesure& m) { return m.n ? static_cast<double>(m.n) / m.mur : -1.0; };
    auto cpu_us = [](const Mesure& m) {
        return m.n ? m.cpu / static_cast<double>(m.n) * 1e6 : -1.0;
    };
    std::printf(
        "{\"messages\": %lld, \"programme_par_s\": %.1f, \"brut_par_s\": %.1f, "
        "\"rapport\": %.3f, \"programme_cpu_us\": %.1f, \"brut_cpu_us\": %.1f, "
        "\"sans_derives_par_s\": %.1f, \"sans_derives_cpu_us\": %.1f, "
        "\"reponse_equipe_ms\": %.2f, \"reponse_equipe_p99_ms\": %.2f, "
        "\"reprise_ms\": %.2f, \"reprise_p99_ms\": %.2f}\n",
        programme.n, taux(programme), taux(brut), taux(programme) / taux(brut), cpu_us(programme),
        cpu_us(brut), taux(nu), cpu_us(nu), equipe.reponse_ms, equipe.reponse_p99_ms,
        equipe.reprise_ms, equipe.reprise_p99_ms);
    return 0;
}
