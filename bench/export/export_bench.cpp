// The console's 90-day CSV export, served by the web frame from the shop
// database that generer_base writes and downloaded over loopback, against its
// plain query: the same SQL on a fresh connection, every column of every row
// read. Rounds alternate; the least time of each side is kept. The resident
// memory is sampled during the downloads.
// Usage: export_bench [--tours N]   (VELK_BENCH_BASE overrides the file)
// Prints one JSON object (times in ms, memory in kB).
#include <httplib.h>
#include <sqlite3.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/pages/tableau.h"
#include "app/server/contexte.h"
#include "app/server/serveur.h"
#include "commun/json.h"
#include "commun/temps.h"
#include "store/store.h"

namespace {

using namespace std::chrono;

std::string chemin_base() {
    const char* env = std::getenv("VELK_BENCH_BASE");
    return env && *env ? env : std::string(VELK_BENCH_DATA) + "/boutique.db";
}

long long rss_ko() {
    std::ifstream status("/proc/self/status");
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.rfind("VmRSS:", 0) == 0) return std::atoll(ligne.c_str() + 6);
    return -1;
}

// The highest resident size seen while it lives, sampled every 5 ms.
class Echantillons {
  public:
    Echantillons()
        : fil_([this] {
              while (!fin_) {
                  pic_ = std::max(pic_.load(), rss_ko());
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Echantillons() { arreter(); }
    long long arreter() {
        fin_ = true;
        if (fil_.joinable()) fil_.join();
        return pic_;
    }

  private:
    std::atomic<bool> fin_{false};
    std::atomic<long long> pic_{0};
    std::thread fil_;
};

// The page's query, as store_bench pairs it with the export.
constexpr const char* SQL_EXPORT =
    "SELECT m.cree AS date, c.telephone, c.prenom, m.auteur, COALESCE(u.nom, '') AS employe, "
    "m.texte FROM messages m JOIN conversations c ON c.id = m.conversation_id "
    "LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
    "WHERE m.cree >= ?1 AND m.auteur <> 'systeme' ORDER BY m.id";

// Rows of the plain query, every column read.
long long brut(const std::string& debut) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(chemin_base().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, SQL_EXPORT, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_bind_text(st, 1, debut.c_str(), -1, SQLITE_TRANSIENT);
    long long lignes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 6; ++c) sqlite3_column_text(st, c), sqlite3_column_bytes(st, c);
        ++lignes;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return lignes;
}

double ms_depuis(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int tours = 3;
    CLI::App cli{"Export CSV servi et téléchargé sur la boucle locale"};
    cli.add_option("--tours", tours, "téléchargements (et requêtes brutes) alternés")
        ->check(CLI::Range(1, 50));
    CLI11_PARSE(cli, argc, argv);
    if (!std::filesystem::exists(chemin_base())) {
        std::fprintf(stderr, "%s absent: run generer_base first\n", chemin_base().c_str());
        return 1;
    }

    using namespace velk::app;
    Contexte ctx;
    ctx.store = std::make_shared<velk::store::Store>(chemin_base());
    ctx.horloge = velk::temps::horloge_systeme();
    Routeur routeur;
    routeur.ajouter({"GET"}, "/export.csv", "export_csv", [&](Echange& e) { export_csv(ctx, e); })
        .sans_session = true;
    Gabarits gabarits;
    Serveur serveur(routeur, gabarits, std::string(32, 'k'), [] { return 0LL; });
    int port = serveur.lier("127.0.0.1", 0);
    std::thread fil([&] { serveur.servir(); });

    const std::string debut =
        velk::temps::formater_date(velk::temps::maintenant_local() - days{90}) + " 00:00:00";
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    double http_ms = 1e18, brut_ms = 1e18;
    long long octets = 0, lignes = 0, pic = 0, avant = rss_ko();
    bool complet = true;
    for (int t = 0; t < tours; ++t) {
        {
            Echantillons rss;
            auto t0 = steady_clock::now();
            long long recus = 0;
            auto r = client.Get("/export.csv", [&](const char*, std::size_t n) {
                recus += static_cast<long long>(n);
                return true;
            });
            http_ms = std::min(http_ms, ms_depuis(t0));
            pic = std::max(pic, rss.arreter());
            complet = complet && r && r->status == 200;
            octets = recus;
        }
        auto t0 = steady_clock::now();
        lignes = brut(debut);
        brut_ms = std::min(brut_ms, ms_depuis(t0));
    }
    serveur.arreter();
    fil.join();

    std::cout << velk::Json{{"octets", octets},
                            {"lignes", lignes},
                            {"http_ms", http_ms},
                            {"brut_ms", brut_ms},
                            {"rapport", http_ms / brut_ms},
                            {"rss_avant_ko", avant},
                            {"rss_pic_ko", pic},
                            {"complet", complet}}
                     .dump()
              << std::endl;
    return complet ? 0 : 1;
}
