// The console's 90-day CSV export, served by the web frame from the shop
// database that generer_base writes and downloaded over loopback, against its
// plain query: the same SQL on a fresh connection, every column of every row
// read. Rounds alternate; the least time of each side is kept. The resident
// memory is sampled during the downloads.
// Usage: export_bench [--tours N]   (VELK_BENCH_BASE overrides the file)
// Prints one JSON object (times in ms, memory in kB).
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../boucle_locale.h"
#include "commun/json.h"
#include "commun/temps.h"
#include "pages/contexte.h"
#include "pages/tableau.h"
#include "store/store.h"
#include "web/serveur.h"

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

// Downloads `chemin` with large reads and the headers of a browser on a
// plain-HTTP address, and decodes the chunked body: its size, and whether
// its last chunk came after a 200.
struct Telechargement {
    long long octets = 0;
    bool complet = false;
};
Telechargement telecharger(int port, const std::string& chemin) {
    Telechargement t;
    int fd = velk::bench::connecter_boucle_locale(port);
    if (fd < 0) return t;
    std::string requete = "GET " + chemin +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate\r\n"
                          "Connection: close\r\n\r\n";
    if (::send(fd, requete.data(), requete.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(requete.size())) {
        ::close(fd);
        return t;
    }
    std::vector<char> tampon(1 << 20);
    std::string entetes, ligne;
    bool dans_corps = false, statut_ok = false;
    long long reste = -1;  // bytes left in the current chunk; -1: reading its size line
    for (ssize_t n; !t.complet && (n = ::recv(fd, tampon.data(), tampon.size(), 0)) > 0;) {
        const char* p = tampon.data();
        const char* fin = p + n;
        while (p < fin && !t.complet) {
            if (!dans_corps) {
                entetes.push_back(*p++);
                if (entetes.size() >= 4 &&
                    entetes.compare(entetes.size() - 4, 4, "\r\n\r\n") == 0) {
                    dans_corps = true;
                    statut_ok = entetes.compare(9, 3, "200") == 0;
                }
            } else if (reste > 0) {
                long long pris = std::min<long long>(reste, fin - p);
                t.octets += pris;
                reste -= pris;
                p += pris;
                if (reste == 0) reste = -2;  // the CRLF after the data
            } else {
                ligne.push_back(*p++);
                if (ligne.size() < 2 || ligne.compare(ligne.size() - 2, 2, "\r\n") != 0) continue;
                if (reste == -2) {
                    reste = -1;
                } else {
                    reste = std::stoll(ligne, nullptr, 16);
                    if (reste == 0) t.complet = statut_ok;
                }
                ligne.clear();
            }
        }
    }
    ::close(fd);
    return t;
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

    using namespace velk::web;
    velk::pages::Contexte ctx;
    ctx.store = std::make_shared<velk::store::Store>(chemin_base());
    ctx.horloge = velk::temps::horloge_systeme();
    Routeur routeur;
    routeur
        .ajouter({"GET"}, "/export.csv", "export_csv",
                 [&](Echange& e) { velk::pages::export_csv(ctx, e); })
        .sans_session = true;
    Gabarits gabarits;
    Serveur serveur(routeur, gabarits, std::string(32, 'k'), [] { return 0LL; });
    int port = serveur.lier("127.0.0.1", 0);
    std::thread fil([&] { serveur.servir(); });

    const std::string debut =
        velk::temps::formater_date(velk::temps::maintenant_local() - days{90}) + " 00:00:00";
    double http_ms = 1e18, brut_ms = 1e18;
    long long octets = 0, lignes = 0, pic = 0, avant = rss_ko();
    bool complet = true;
    for (int t = 0; t < tours; ++t) {
        {
            Echantillons rss;
            auto t0 = steady_clock::now();
            auto recu = telecharger(port, "/export.csv");
            http_ms = std::min(http_ms, ms_depuis(t0));
            pic = std::max(pic, rss.arreter());
            complet = complet && recu.complet;
            octets = recu.octets;
        }
        auto t0 = steady_clock::now();
        lignes = brut(debut);
        brut_ms = std::min(brut_ms, ms_depuis(t0));
    }
    serveur.arreter();
    fil.join();
    std::this_thread::sleep_for(1s);  // what the downloads held, given back
    const long long apres = rss_ko();

    std::cout << velk::Json{{"octets", octets},
                            {"lignes", lignes},
                            {"http_ms", http_ms},
                            {"brut_ms", brut_ms},
                            {"rapport", http_ms / brut_ms},
                            {"rss_avant_ko", avant},
                            {"rss_pic_ko", pic},
                            {"rss_apres_ko", apres},
                            {"complet", complet}}
                     .dump()
              << std::endl;
    return complet ? 0 : 1;
}
