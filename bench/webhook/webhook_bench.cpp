// Load test of the WhatsApp webhook. The application runs in this process on
// loopback, with a stand-in model API that answers after a delay and a
// stand-in Graph API; a second process (this program with --client) posts
// signed notifications, each with a new message id and a new number.
//
// Reports the acknowledgement latency seen by the sender (median, 99th
// percentile, max: once the first --echauffement notifications are past,
// and the 99th percentile and max over all of them) and how fast the
// messages are stored and answered; with --debit the sender paces the
// notifications at that rate. A 200 means the message is committed, so the
// latency is set beside the median commit of one message by a plain sqlite3
// loop doing the same statements on a new database of the same schema, in
// the same folder, and the storing rate beside that loop's rate.
#include <httplib.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../bouchons.h"
#include "../boucle_locale.h"
#include "../sqlite_brut.h"
#include "agent/agent.h"
#include "app/application.h"
#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/http.h"
#include "commun/json.h"
#include "store/sqlite.h"
#include "store/store.h"

extern char** environ;

namespace {

using namespace std::chrono;
using velk::Json;
using velk::bench::Bouchon;
using velk::bench::graph_immediat;
using velk::bench::maintenant;
using velk::bench::modele_lent;
using velk::bench::verifier;

using velk::bench::notification;
using velk::bench::PHONE_ID;
using velk::bench::SECRET;

struct Options {
    int messages = 1000;
    int concurrence = 8;
    int delai_modele_ms = 300;
    int duree_max_s = 60;
    int debit = 0;  // notifications per second, 0: as fast as acknowledged
    // The first notifications open the connections and start the program's
    // threads; their acknowledgements are reported apart.
    int echauffement = 0;
    // A shop's database (generer_base) that the program and the plain loop
    // each start from a copy of; empty: new databases.
    std::string base;
    // client side
    bool client = false;
    int port = 0;
};

long long rss_ko() {
    std::ifstream status("/proc/self/status");
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.rfind("VmRSS:", 0) == 0) return std::atoll(ligne.c_str() + 6);
    return -1;
}

// The highest resident size of this process (the program) while it lives,
// sampled every 10 ms.
class PicMemoire {
  public:
    PicMemoire()
        : fil_([this] {
              while (!fin_) {
                  pic_ = std::max(pic_.load(), rss_ko());
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~PicMemoire() { arreter(); }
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

long long horloge_ns() {
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// The `p` percentile in ms of durations in ns sorted in increasing order; 0 when none.
double centile_ms(const std::vector<long long>& tries_ns, double p) {
    if (tries_ns.empty()) return 0.0;
    return tries_ns[std::size_t(p * double(tries_ns.size() - 1))] / 1e6;
}

// ---- the sending process ----

// One keep-alive connection that writes each request in a single send, as a
// buffered HTTP client does: the time measured is the program's, not the
// sender's own scheduling between the pieces of a request.
class Emetteur {
  public:
    explicit Emetteur(int port) : port_(port) {}
    ~Emetteur() { fermer(); }
    Emetteur(const Emetteur&) = delete;
    Emetteur& operator=(const Emetteur&) = delete;

    // Sends the request and reads the answer: its status, 0 on a failure.
    // Connects first when needed, and again after the program closed.
    int poster(const std::string& requete) {
        if (fd_ < 0 && !connecter()) return 0;
        for (std::size_t envoye = 0; envoye < requete.size();) {
            ssize_t n = ::send(fd_, requete.data() + envoye, requete.size() - envoye, MSG_NOSIGNAL);
            if (n <= 0) return fermer();
            envoye += static_cast<std::size_t>(n);
        }
        std::string recu;
        std::size_t fin_entetes;
        while ((fin_entetes = recu.find("\r\n\r\n")) == std::string::npos)
            if (!lire(recu)) return fermer();
        std::string entetes = recu.substr(0, fin_entetes);
        std::size_t longueur = 0;
        if (auto champ = entetes.find("Content-Length:"); champ != std::string::npos)
            longueur = std::stoul(entetes.substr(champ + 15));
        while (recu.size() < fin_entetes + 4 + longueur)
            if (!lire(recu)) return fermer();
        int statut = std::atoi(recu.c_str() + 9);  // after "HTTP/1.1 "
        if (entetes.find("Connection: close") != std::string::npos) fermer();
        return statut;
    }

  private:
    bool connecter() {
        fd_ = velk::bench::connecter_boucle_locale(port_);
        return fd_ >= 0;
    }
    int fermer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return 0;
    }
    bool lire(std::string& recu) {
        char tampon[4096];
        ssize_t n = ::recv(fd_, tampon, sizeof tampon, 0);
        if (n <= 0) return false;
        recu.append(tampon, static_cast<std::size_t>(n));
        return true;
    }
    int port_;
    int fd_ = -1;
};

int client(const Options& o) {
    std::vector<std::string> requetes(o.messages);
    for (int i = 0; i < o.messages; ++i) {
        std::string corps = notification(i);
        requetes[i] =
            "POST /webhook/meta HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nX-Hub-Signature-256: sha256=" +
            velk::crypto::hmac_sha256_hex(SECRET, corps) +
            "\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps;
    }
    std::vector<long long> latences(o.messages, -1);
    std::atomic<int> suivant{0}, refus{0};
    long long debut = horloge_ns();
    long long limite = debut + seconds(o.duree_max_s) / 1ns;
    const long long pas = o.debit > 0 ? 1'000'000'000LL / o.debit : 0;
    std::vector<std::thread> fils;
    for (int f = 0; f < o.concurrence; ++f)
        fils.emplace_back([&] {
            Emetteur emetteur(o.port);
            for (int i; (i = suivant++) < o.messages && horloge_ns() < limite;) {
                if (pas)
                    std::this_thread::sleep_until(
                        steady_clock::time_point(nanoseconds(debut + i * pas)));
                long long t0 = horloge_ns();
                int statut = emetteur.poster(requetes[i]);
                latences[i] = horloge_ns() - t0;
                if (statut != 200) refus++;
            }
        });
    for (auto& f : fils) f.join();
    long long fin = horloge_ns();
    // Percentiles of the acknowledgements from notification `premiere` on.
    auto mesurer = [&](int premiere) {
        std::vector<long long> faites;
        for (int i = premiere; i < o.messages; ++i)
            if (latences[i] >= 0) faites.push_back(latences[i]);
        std::sort(faites.begin(), faites.end());
        return Json{{"n", faites.size()},
                    {"mediane_ms", centile_ms(faites, 0.5)},
                    {"p99_ms", centile_ms(faites, 0.99)},
                    {"max_ms", centile_ms(faites, 1.0)}};
    };
    Json regime = mesurer(o.echauffement), tout = mesurer(0);
    std::cout << Json{{"envoyes", tout["n"]},
                      {"refus", refus.load()},
                      {"debut_ns", debut},
                      {"fin_ns", fin},
                      {"mediane_ms", regime["mediane_ms"]},
                      {"p99_ms", regime["p99_ms"]},
                      {"max_ms", regime["max_ms"]},
                      {"p99_avec_echauffement_ms", tout["p99_ms"]},
                      {"max_avec_echauffement_ms", tout["max_ms"]}}
                     .dump()
              << std::endl;
    return refus ? 1 : 0;
}

// ---- the application and its stand-ins ----

// Messages of `auteur` after message `apres` (those stored during the run).
long long compter(const std::string& base, const char* auteur, long long apres) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages WHERE id > ? AND auteur = ?", -1,
                               &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, apres);
            sqlite3_bind_text(st, 2, auteur, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// How many `auteur` messages there are once they reach `n` or the time runs
// out, and when (steady clock, ns).
struct Compte {
    long long n, quand;
};
Compte attendre_compte(const std::string& base, const char* auteur, long long apres, long long n,
                       long long limite) {
    for (;;) {
        long long vus = compter(base, auteur, apres);
        if (vus >= n || horloge_ns() >= limite) return {vus, horloge_ns()};
        std::this_thread::sleep_for(10ms);
    }
}

// ---- the plain loop ----

// Runs one statement with text parameters (numbers bound as text are
// converted by the columns' affinity, as SQLite does for the store's).
void executer(sqlite3* db, const char* sql, std::initializer_list<const char*> valeurs = {},
              long long* premiere_colonne = nullptr) {
    sqlite3_stmt* st = nullptr;
    verifier(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
    int i = 0;
    for (const char* v : valeurs) sqlite3_bind_text(st, ++i, v, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && premiere_colonne) premiere_colonne[0] = sqlite3_column_int64(st, 0);
    for (int c = 0; rc == SQLITE_ROW && c < sqlite3_column_count(st); ++c)
        sqlite3_column_text(st, c);
    sqlite3_finalize(st);
    verifier(db, rc);
}

// What storing one WhatsApp customer message asks of SQLite, written
// plainly on a connection kept open: one transaction with the
// conversation's look-up or creation and the message, one commit.
void stocker_brut(sqlite3* db, const std::string& tel, const char* texte) {
    std::string cree = maintenant();
    long long conv = 0;
    executer(db, "BEGIN IMMEDIATE");
    executer(db, "INSERT OR IGNORE INTO conversations (telephone, maj) VALUES (?, ?)",
             {tel.c_str(), cree.c_str()});
    executer(db,
             "UPDATE conversations SET canal = 'whatsapp', maj = ? "
             "WHERE telephone = ? AND canal IS NOT 'whatsapp'",
             {cree.c_str(), tel.c_str()});
    executer(db,
             "UPDATE conversations SET prenom = ?, maj = ? "
             "WHERE telephone = ? AND (prenom IS NULL OR prenom = '')",
             {"Client", cree.c_str(), tel.c_str()});
    executer(db, "SELECT id, etat, canal FROM conversations WHERE telephone = ?", {tel.c_str()},
             &conv);
    std::string id = std::to_string(conv);
    executer(db,
             "INSERT INTO messages (conversation_id, auteur, utilisateur_id, texte, cree) "
             "VALUES (?, 'client', NULL, ?, ?)",
             {id.c_str(), texte, cree.c_str()});
    executer(db, "UPDATE conversations SET non_lus = non_lus + 1, maj = ? WHERE id = ?",
             {cree.c_str(), id.c_str()});
    velk::bench::indexer_avant_commit(db);
    executer(db, "COMMIT");
}

// The plain loop, one message per transaction on a new database of the
// store's schema: its rate, and the median time of one message's commit
// (the floor of a durable acknowledgement on this disk) and its 99th
// percentile (that floor's own tail, set by the disk's syncs). `journal` is the
// journal mode: the store's own (WAL), or SQLite's default (DELETE), which
// the store used before and which pays more syncs per commit.
struct Boucle {
    double par_s, mediane_ms, p99_ms;
};
Boucle boucle_c(const std::filesystem::path& dossier, int n, long long limite,
                const std::string& journal, const std::string& base) {
    const std::string chemin = (dossier / ("boucle-" + journal + ".db")).string();
    if (!base.empty()) velk::bench::copier_base(base, chemin);
    { velk::store::Store schema(chemin); }
    sqlite3* db = nullptr;
    verifier(db, sqlite3_open_v2(chemin.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr));
    sqlite3_busy_timeout(db, 10'000);
    velk::store::ajouter_fonctions(db);  // the search triggers fold the text
    executer(db, "PRAGMA foreign_keys = ON");
    executer(db, "PRAGMA synchronous = FULL");
    executer(db, ("PRAGMA journal_mode = " + journal).c_str());
    std::vector<long long> durees;
    long long debut = horloge_ns();
    for (int i = 0; i < n && horloge_ns() < limite; ++i) {
        long long t0 = horloge_ns();
        stocker_brut(db, "2251" + std::to_string(700000000 + i),
                     "Bonjour, où en est ma réparation ?");
        durees.push_back(horloge_ns() - t0);
    }
    double par_s = durees.size() / ((horloge_ns() - debut) / 1e9);
    sqlite3_close(db);
    std::sort(durees.begin(), durees.end());
    return {par_s, centile_ms(durees, 0.5), centile_ms(durees, 0.99)};
}

// The last message's id of a database, 0 when it has none.
long long dernier_message(const std::string& chemin) {
    sqlite3* db = nullptr;
    long long id = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(chemin.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT ifnull(MAX(id), 0) FROM messages", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return id;
}

int banc(const Options& o, const char* programme) {
    namespace fs = std::filesystem;
    fs::path dossier = fs::temp_directory_path() / ("velk-banc-" + velk::crypto::hasard_hex(6));
    Bouchon modele(512, modele_lent(milliseconds(o.delai_modele_ms)));
    Bouchon graph(64, graph_immediat);
    fs::create_directories(dossier);
    auto boucle =
        boucle_c(dossier, o.messages, horloge_ns() + seconds(o.duree_max_s) / 1ns, "wal", o.base);
    auto boucle_rollback =
        boucle_c(dossier, o.messages, horloge_ns() + seconds(o.duree_max_s) / 1ns, "delete", "");
    // Each copy in turn: the loop's is removed before the program's is made.
    fs::remove(dossier / "boucle-wal.db");
    if (!o.base.empty()) velk::bench::copier_base(o.base, velk::chemin_base(dossier).string());
    const double boucle_par_s = boucle.par_s;

    velk::app::OptionsApp options;
    options.environnement = velk::Environnement(
        {{"ANTHROPIC_BASE_URL", modele.url()}, {"VELK_WA_GRAPH_URL", graph.url() + "/v23.0"}});
    options.dossier_donnees = dossier;
    auto app = velk::app::creer_app(std::move(options));
    auto& store = *app->contexte().store;
    store.set_param("meta_secret", SECRET);
    store.set_param("meta_phone_id", PHONE_ID);
    store.set_param("meta_jeton", "jeton-banc");
    app->agent()->definir_cle("cle-banc");
    const long long avant_envoi = dernier_message(store.chemin());
    const long long rss_avant = rss_ko();
    PicMemoire pic;
    int port = app->lier("127.0.0.1", 0);
    std::thread serveur([&] { app->servir(); });

    std::vector<std::string> args = {programme,        "--client",
                                     "--port",         std::to_string(port),
                                     "--messages",     std::to_string(o.messages),
                                     "--concurrence",  std::to_string(o.concurrence),
                                     "--duree-max",    std::to_string(o.duree_max_s),
                                     "--debit",        std::to_string(o.debit),
                                     "--echauffement", std::to_string(o.echauffement)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int tube[2];
    if (::pipe(tube) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    pid_t pid = 0;
    int erreur = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    if (erreur != 0) return 2;
    std::string sortie;
    char tampon[4096];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) sortie.append(tampon, n);
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);

    Json mesure = Json::parse(sortie, nullptr, false);
    if (!mesure.is_object()) {
        std::cerr << "client sans résultat : " << sortie << "\n";
        return 2;
    }
    long long envoyes = mesure["envoyes"], debut = mesure["debut_ns"], fin = mesure["fin_ns"];
    long long limite = horloge_ns() + seconds(o.duree_max_s) / 1ns;
    auto stockes = attendre_compte(store.chemin(), "client", avant_envoi, envoyes, limite);
    auto repondus = attendre_compte(store.chemin(), "agent", avant_envoi, envoyes, limite);
    app->contexte().pipeline->attendre_arriere_plan();
    mesure["rss_avant_ko"] = rss_avant;
    mesure["rss_pic_ko"] = pic.arreter();
    std::this_thread::sleep_for(2s);
    mesure["rss_apres_ko"] = rss_ko();

    auto par_seconde = [&](Compte c) { return c.n / ((c.quand - debut) / 1e9); };
    mesure["envoi_par_s"] = envoyes / ((fin - debut) / 1e9);
    // Each 200 is a committed message: the rate of the stored ones as the sender saw it.
    mesure["acquittes_par_s"] =
        (envoyes - mesure["refus"].get<long long>()) / ((fin - debut) / 1e9);
    mesure["stockes_par_s"] = par_seconde(stockes);
    mesure["boucle_c_par_s"] = boucle_par_s;
    mesure["commit_brut_mediane_ms"] = boucle.mediane_ms;
    mesure["commit_brut_p99_ms"] = boucle.p99_ms;
    mesure["boucle_c_rollback_par_s"] = boucle_rollback.par_s;
    mesure["commit_brut_rollback_mediane_ms"] = boucle_rollback.mediane_ms;
    // Stored messages cannot outrun their arrival: the loop's rate is the
    // bound only when the disk is slower than the sender.
    double envoi = mesure["envoi_par_s"];
    mesure["rapport_stockage"] = par_seconde(stockes) / std::min(boucle_par_s, envoi);
    mesure["stockes"] = stockes.n;
    mesure["repondus"] = repondus.n;
    mesure["retard_stockage_ms"] = (stockes.quand - fin) / 1e6;
    mesure["repondus_par_s"] = par_seconde(repondus);
    mesure["delai_modele_ms"] = o.delai_modele_ms;
    mesure["concurrence"] = o.concurrence;
    mesure["debit"] = o.debit;
    mesure.erase("debut_ns");
    mesure.erase("fin_ns");
    std::cout << mesure.dump() << std::endl;  // one line: bench/run reads the last

    app->arreter();
    serveur.join();
    app.reset();
    std::error_code ignore;
    fs::remove_all(dossier, ignore);
    return WIFEXITED(statut) && WEXITSTATUS(statut) == 0 && stockes.n == envoyes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App cli{"Banc d'essai du webhook WhatsApp"};
    cli.add_option("--messages", o.messages, "notifications envoyées")
        ->check(CLI::Range(1, 100000));
    cli.add_option("--concurrence", o.concurrence, "connexions simultanées")
        ->check(CLI::Range(1, 256));
    cli.add_option("--delai-modele", o.delai_modele_ms, "attente du faux modèle (ms)")
        ->check(CLI::Range(0, 60000));
    cli.add_option("--duree-max", o.duree_max_s, "durée maximale de chaque phase (s)")
        ->check(CLI::Range(1, 600));
    cli.add_option("--debit", o.debit, "notifications par seconde (0 : sans pause)")
        ->check(CLI::Range(0, 100000));
    cli.add_option("--echauffement", o.echauffement,
                   "premières notifications, hors des centiles du régime établi")
        ->check(CLI::Range(0, 100000));
    cli.add_option("--base", o.base, "base de départ, copiée (generer_base)")
        ->check(CLI::ExistingFile);
    cli.add_flag("--client", o.client, "processus émetteur (interne)");
    cli.add_option("--port", o.port, "port de l'application (interne)");
    CLI11_PARSE(cli, argc, argv);
    return o.client ? client(o) : banc(o, argv[0]);
}
