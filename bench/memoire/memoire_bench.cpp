// Resident memory of the program under a burst of customers. The program
// runs as its own process (the build's velk-whatsapp), so that only its
// memory is read; the stand-in model and Graph API run in this one. A burst
// of signed notifications, each from a new number, is posted to the webhook
// on a few keep-alive connections as fast as they are acknowledged; each
// starts an agent's turn that the model answers after --delai-modele.
//
// VmRSS of the program, read from /proc/<pid>/status every 10 ms: before
// the burst, its peak until every turn has answered, and after a few idle
// seconds. One JSON line on stdout.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../bouchons.h"
#include "../boucle_locale.h"
#include "../sqlite_brut.h"
#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/json.h"
#include "store/store.h"

// POSIX leaves this declaration to the program. Programme copies these variables into the
// environment of the process it starts.
extern char** environ;

namespace {

using namespace std::chrono;
using velk::Json;
namespace fs = std::filesystem;

// The defaults apply to every option absent from the command line; main sets the accepted ranges.
struct Options {
    std::string programme;
    int notifications = 10'000;
    int connexions = 16;
    int delai_modele_ms = 100;
    int repos_s = 5;
    // Counted from the first post, so it covers both the posting and the wait for the answers.
    int duree_max_s = 300;
    std::string base;  // a shop's database to start from (generer_base); empty: a new one
};

// A number of the program's /proc/<pid>/status, e.g. "VmRSS:" (kB) or "Threads:".
long long statut(pid_t pid, std::string_view champ) {
    // Opened again at each call, which is what gives current figures. The result is -1 when the
    // process is gone or the field is absent.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.starts_with(champ)) return std::atoll(ligne.c_str() + champ.size());
    return -1;
}
long long rss_ko(pid_t pid) {
    return statut(pid, "VmRSS:");
}

// A port free on loopback now (the program binds it right after).
int port_libre() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    int port = 0;
    // The port is still 0 here, which asks the kernel to choose a free one; getsockname then tells
    // which. A failure of either call returns 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &taille) == 0)
        port = ntohs(adresse.sin_port);
    ::close(fd);
    return port;
}

// The first column of the first row of `sql` on the database, read-only; -1 on a failure.
long long valeur(const std::string& base, const std::string& sql) {
    sqlite3* db = nullptr;
    long long n = -1;
    sqlite3_stmt* st = nullptr;
    // Each step runs only if the one before succeeded, and any failure leaves -1. The timeout lets
    // a read wait up to a second, as the program is writing to the same database during the burst.
    if (sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    // Finalized first, because sqlite3_close refuses a connection that still has a statement. Both
    // calls accept null, so every failure path can end here.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// The program on its data folder, until destroyed (SIGTERM, then waited for).
class Programme {
  public:
    Programme(const Options& o, const fs::path& dossier, const std::vector<std::string>& env)
        : port_webhook_(port_libre()) {
        // The bench's own variables go before the inherited ones: getenv in glibc returns the
        // first match, so they win over a variable of the same name in the caller's environment.
        std::vector<std::string> variables = env;
        variables.push_back("VELK_WA_DATA=" + dossier.string());
        variables.push_back("VELK_WA_PORT=" + std::to_string(port_libre()));
        variables.push_back("VELK_WA_PORT_WEBHOOK=" + std::to_string(port_webhook_));
        for (char** e = environ; *e; ++e) variables.emplace_back(*e);
        std::vector<char*> envp;
        // Pointers are taken only once the list is complete, since adding to it could move the
        // strings they point to.
        for (auto& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        // posix_spawn takes non-const argument pointers, hence these local strings instead of
        // literals or the const option.
        std::string programme = o.programme, option = "--sans-navigateur";
        char* argv[] = {programme.data(), option.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string journal = (dossier / "programme.log").string();
        // Standard output is sent to the log first, then standard error is made a copy of it; the
        // other order would leave errors on the bench's own output. The bench's stdout thus keeps
        // only its JSON line.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, journal.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Failure is told by a non-zero result; pid 0 then marks a program that did not start,
        // which banc and the destructor both test.
        if (posix_spawn(&pid_, programme.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Programme() {
        // Needed before kill: a pid of 0 would signal the bench's whole process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting blocks until the program has exited and collects it, so banc can delete its
        // folder afterwards.
        int statut = 0;
        ::waitpid(pid_, &statut, 0);
    }
    // A copy would signal and wait for the same process a second time.
    Programme(const Programme&) = delete;
    Programme& operator=(const Programme&) = delete;

    pid_t pid() const { return pid_; }
    int port_webhook() const { return port_webhook_; }
    // Whether the webhook accepts connections within `delai`.
    bool pret(seconds delai) const {
        // Tries every 50 ms, as a refused connection just means that the program is still
        // starting. Descriptor 0 counts as a success, hence the test for at least 0.
        for (auto fin = steady_clock::now() + delai; steady_clock::now() < fin;) {
            if (int fd = velk::bench::connecter_boucle_locale(port_webhook_); fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    int port_webhook_;
    pid_t pid_ = 0;
};

// The program's highest VmRSS while it lives, sampled every 10 ms.
class Pic {
  public:
    explicit Pic(pid_t pid)
        : fil_([this, pid] {
              while (!fin_) {
                  // Only this thread writes the peak, so reading it and storing it back loses
                  // nothing. A failed reading is -1 and cannot raise a peak that starts at 0.
                  pic_ = std::max(pic_.load(), rss_ko(pid));
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Pic() { arreter(); }
    Pic(const Pic&) = delete;
    Pic& operator=(const Pic&) = delete;
    // Can be called again: the second time the thread is no longer joinable and the same peak is
    // returned. The destructor relies on this after banc has already stopped the sampling.
    long long arreter() {
        fin_ = true;
        if (fil_.joinable()) fil_.join();
        return pic_;
    }

  private:
    std::atomic<bool> fin_{false};
    std::atomic<long long> pic_{0};
    // Declared last so that the flag and the peak are initialized before the thread that reads
    // them starts.
    std::thread fil_;
};

// Posts every notification; the count of those not acknowledged with a 200.
int rafale(const Options& o, int port) {
    // The shared counter hands each index to one thread: 10,000 notifications over 16 connections
    // are posted once each, in whatever split the answers' speed gives. Each thread ends on its
    // first index past the count.
    std::atomic<int> suivant{0}, refus{0};
    std::vector<std::thread> fils;
    for (int f = 0; f < o.connexions; ++f)
        fils.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int i; (i = suivant++) < o.notifications;) {
                const std::string corps = velk::bench::notification(i);
                // The signature covers the exact bytes posted, so the body is built once and used
                // for both.
                httplib::Headers entetes = {
                    {"X-Hub-Signature-256",
                     "sha256=" + velk::crypto::hmac_sha256_hex(velk::bench::SECRET, corps)}};
                auto r = client.Post("/webhook/meta", entetes, corps, "application/json");
                // No answer at all counts as a refusal too, and nothing is posted again.
                if (!r || r->status != 200) ++refus;
            }
        });
    // The threads use this function's variables by reference, so they must end before it returns.
    for (auto& f : fils) f.join();
    return refus;
}

// Returns 0 when every notification was acknowledged and answered, 1 when the measure is
// incomplete, and 2 when the program did not start.
int banc(const Options& o) {
    const fs::path dossier =
        fs::temp_directory_path() / ("velk-memoire-" + velk::crypto::hasard_hex(6));
    fs::create_directories(dossier);
    const std::string base = velk::chemin_base(dossier).string();
    if (!o.base.empty()) velk::bench::copier_base(o.base, base);
    {
        // The block closes the store before the program opens the same database. The secret stored
        // here must be the one rafale signs with.
        velk::store::Store store(base);
        store.set_param("meta_secret", velk::bench::SECRET);
        store.set_param("meta_phone_id", velk::bench::PHONE_ID);
        store.set_param("meta_jeton", "jeton-banc");
    }
    // A copied database already holds messages, so only those with a higher id count as answers.
    // An empty table gives 0.
    const long long avant = valeur(base, "SELECT ifnull(MAX(id), 0) FROM messages");
    const std::string reponses =
        "SELECT COUNT(*) FROM messages WHERE auteur IN ('agent', 'auto') AND id > " +
        std::to_string(avant);
    velk::bench::Bouchon modele(512, velk::bench::modele_lent(milliseconds(o.delai_modele_ms)));
    velk::bench::Bouchon graph(64, velk::bench::graph_immediat);
    Json mesure;
    int code = 0;
    {
        Programme programme(o, dossier,
                            {"ANTHROPIC_BASE_URL=" + modele.url(), "ANTHROPIC_API_KEY=cle-banc",
                             "VELK_WA_GRAPH_URL=" + graph.url() + "/v23.0"});
        // This exit leaves the folder in place, since the message points to the log inside it.
        if (programme.pid() <= 0 || !programme.pret(seconds(60))) {
            std::cerr << "le programme ne démarre pas (" << (dossier / "programme.log") << ")\n";
            return 2;
        }
        // Accepting connections does not mean that start-up is over, so the first reading waits a
        // little longer.
        std::this_thread::sleep_for(2s);
        const long long rss_avant = rss_ko(programme.pid());
        Pic pic(programme.pid());
        const auto debut = steady_clock::now();
        const int refus = rafale(o, programme.port_webhook());
        const auto acquitte = steady_clock::now();
        const auto limite = debut + seconds(o.duree_max_s);
        long long repondus = 0;
        // A failed read gives -1 and simply leads to another try. With a check every 100 ms, the
        // answer time can be late by about that much.
        while ((repondus = valeur(base, reponses)) < o.notifications &&
               steady_clock::now() < limite)
            std::this_thread::sleep_for(100ms);
        const auto fin = steady_clock::now();
        // Stopped before the idle seconds, so the peak covers the burst and its answers only.
        const long long rss_pic = pic.arreter();
        std::this_thread::sleep_for(seconds(o.repos_s));
        const long long rss_apres = rss_ko(programme.pid());
        const long long fils_apres = statut(programme.pid(), "Threads:");
        const long long anonyme_apres = statut(programme.pid(), "RssAnon:");
        auto ms = [](auto d) { return duration_cast<milliseconds>(d).count(); };
        mesure = {{"notifications", o.notifications},
                  {"refus", refus},
                  {"repondus", repondus},
                  {"acquittees_ms", ms(acquitte - debut)},
                  {"repondues_ms", ms(fin - debut)},
                  {"rss_avant_ko", rss_avant},
                  {"rss_pic_ko", rss_pic},
                  {"rss_apres_ko", rss_apres},
                  {"anonyme_apres_ko", anonyme_apres},
                  {"fils_apres", fils_apres},
                  {"delai_modele_ms", o.delai_modele_ms},
                  {"connexions", o.connexions}};
        // Equality is required: a count above the number of notifications gives 1 as well, like a
        // refusal or a timeout.
        code = refus == 0 && repondus == o.notifications ? 0 : 1;
    }
    std::cout << mesure.dump() << std::endl;
    // With an error code passed, a folder that cannot be deleted neither throws nor changes the
    // result.
    std::error_code ignore;
    fs::remove_all(dossier, ignore);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App cli{"Mémoire du programme sous une rafale de clients"};
    cli.add_option("programme", o.programme, "velk-whatsapp à mesurer")
        ->required()
        ->check(CLI::ExistingFile);
    cli.add_option("--notifications", o.notifications, "notifications envoyées")
        ->check(CLI::Range(1, 100000));
    cli.add_option("--connexions", o.connexions, "connexions simultanées")
        ->check(CLI::Range(1, 256));
    cli.add_option("--delai-modele", o.delai_modele_ms, "attente du faux modèle (ms)")
        ->check(CLI::Range(0, 60000));
    cli.add_option("--repos", o.repos_s, "secondes de repos avant la dernière mesure")
        ->check(CLI::Range(0, 600));
    cli.add_option("--duree-max", o.duree_max_s, "durée maximale de la rafale (s)")
        ->check(CLI::Range(1, 3600));
    cli.add_option("--base", o.base, "base de départ, copiée (generer_base)")
        ->check(CLI::ExistingFile);
    // On a wrong option or --help this macro prints the message and returns from main with CLI11's
    // own exit code, so the bench starts only with checked values.
    CLI11_PARSE(cli, argc, argv);
    return banc(o);
}
