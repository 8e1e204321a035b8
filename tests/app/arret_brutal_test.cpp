// The real program under a signed webhook load, killed with SIGKILL in the
// middle, then started again: every notification that got 200 is stored
// exactly once, the database is sound, and a stop asked by SIGTERM ends it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commun/crypto.h"
#include "store/sqlite.h"
#include "store/store.h"

extern char** environ;

using namespace velk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The test stores this value as meta_secret before the program starts and poster() signs with it,
// so both sides must use the same string.
constexpr const char* SECRET = "secret-de-l-arret-brutal";

int port_libre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&adresse), taille), 0);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &taille), 0);
    ::close(s);
    return ntohs(adresse.sin_port);
}

// The program on a data folder, with these arguments; -1 when it could not start.
pid_t lancer(const fs::path& dossier, std::vector<std::string> args) {
    args.insert(args.begin(), VELK_BINAIRE);
    std::vector<std::string> env = {"VELK_WA_DATA=" + dossier.string(), "TZ=UTC",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : env) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, VELK_BINAIRE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The program serving a data folder, started on construction.
class Programme {
  public:
    Programme(const fs::path& dossier, int port)
        : port_(port),
          pid_(lancer(dossier, {"--sans-navigateur", "--port", std::to_string(port),
                                "--port-webhook", "0"})) {}
    ~Programme() {
        if (pid_ > 0) arreter(SIGKILL);
    }
    // Whether it answers within the limit.
    bool pret() {
        httplib::Client client("127.0.0.1", port_);
        for (auto limite = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < limite; std::this_thread::sleep_for(50ms))
            if (client.Get("/webhook/meta")) return true;
        return false;
    }
    // Sends the signal and returns the exit status as waitpid gives it.
    int arreter(int signal) {
        ::kill(pid_, signal);
        return attendre();
    }
    // Its exit status once it ended by itself.
    int attendre() {
        int statut = 0;
        ::waitpid(pid_, &statut, 0);
        pid_ = -1;
        return statut;
    }

  private:
    int port_;
    pid_t pid_;
};

// The id serves as both message id and text, which lets the test count stored rows by text. Both
// arguments are pasted in unescaped, so they must hold no quotes or backslashes.
std::string notification(const std::string& id, const std::string& tel) {
    return R"({"object":"whatsapp_business_account","entry":[{"id":"W","changes":[{"field":"messages","value":{"messaging_product":"whatsapp","metadata":{"phone_number_id":"1"},"contacts":[{"profile":{"name":"Client"},"wa_id":")" +
           tel + R"("}],"messages":[{"from":")" + tel + R"(","id":")" + id +
           R"(","timestamp":"1","type":"text","text":{"body":")" + id + R"("}}]}}]}]})";
}

// The signature covers the exact bytes posted, so the body is built once and used for both.
// Returns 0 when no response arrives, as when the server is killed mid-request.
int poster(httplib::Client& client, const std::string& id, const std::string& tel) {
    std::string corps = notification(id, tel);
    httplib::Headers h = {
        {"X-Hub-Signature-256", "sha256=" + crypto::hmac_sha256_hex(SECRET, corps)}};
    auto r = client.Post("/webhook/meta", h, corps, "application/json");
    return r ? r->status : 0;
}

TEST(ArretBrutal, ChaqueNotificationAcquitteeStockeeUneFois) {
    fs::path dossier = fs::temp_directory_path() / ("velk-arret-" + crypto::hasard_hex(6));
    fs::create_directories(dossier);
    const std::string base = (dossier / "whatsapp.db").string();
    store::Store(base).set_param("meta_secret", SECRET);
    const int port = port_libre();

    // Holds only ids whose 200 reached the sender. A message stored just before the kill, with its
    // reply lost, is absent and goes unchecked.
    std::vector<std::string> acquittes;
    {
        Programme programme(dossier, port);
        ASSERT_TRUE(programme.pret());
        std::mutex m;
        std::atomic<bool> fin{false};
        std::vector<std::thread> emetteurs;
        for (int f = 0; f < 4; ++f)
            emetteurs.emplace_back([&, f] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(10s);
                for (int i = 0; !fin; ++i) {
                    // Thread 1 at i = 9 sends id wamid.f1.9 from 225070000012, as 10 + 9 % 7 = 12.
                    // The thread number keeps ids distinct while the four threads share seven
                    // phone numbers.
                    std::string id = "wamid.f" + std::to_string(f) + "." + std::to_string(i);
                    // A few numbers, so that turns and messages of one number mix.
                    std::string tel = "2250700000" + std::to_string(10 + i % 7);
                    if (poster(client, id, tel) != 200) continue;
                    std::lock_guard<std::mutex> verrou(m);
                    acquittes.push_back(id);
                }
            });
        // Killed in the middle of the load, once it is well under way.
        auto acquittes_jusquici = [&] {
            std::lock_guard<std::mutex> verrou(m);
            return acquittes.size();
        };
        for (auto limite = std::chrono::steady_clock::now() + 60s;
             acquittes_jusquici() < 50 && std::chrono::steady_clock::now() < limite;)
            std::this_thread::sleep_for(10ms);
        // The kill comes before fin is set, so the senders are still posting when the process
        // dies. Joining them then allows acquittes to be read without the lock.
        programme.arreter(SIGKILL);
        fin = true;
        for (auto& e : emetteurs) e.join();
    }
    ASSERT_GT(acquittes.size(), 10u) << "the load ran";

    // Started again on the same folder; then everything acknowledged is sent again.
    Programme programme(dossier, port);
    ASSERT_TRUE(programme.pret());
    httplib::Client client("127.0.0.1", port);
    // The ids are repeated from another phone number, and the count below ignores the number, so a
    // second copy under either one would give 2. A repeat must still be answered with 200.
    for (const auto& id : acquittes) ASSERT_EQ(poster(client, id, "22507000099"), 200);
    int statut = programme.arreter(SIGTERM);
    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "a clean stop";

    store::Connexion cx(base);
    EXPECT_EQ(store::Instruction(cx, "PRAGMA integrity_check").lignes()[0].front(), "ok");
    store::Instruction compter(cx,
                               "SELECT COUNT(*) FROM messages WHERE auteur = 'client' AND "
                               "texte = ?");
    for (const auto& id : acquittes) {
        compter.lier(1, id);
        ASSERT_TRUE(compter.ligne_suivante());
        EXPECT_EQ(compter.entier(0), 1) << id;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        compter.reinitialiser();
    }
    fs::remove_all(dossier);
}

}  // namespace

// The stop that an upgrade asks: --arreter finds the program serving the
// folder, which ends cleanly, and reports it; a second finds none.
TEST(ArretBrutal, ArretDemandeParLaCommande) {
    fs::path dossier = fs::temp_directory_path() / ("velk-arreter-" + crypto::hasard_hex(6));
    fs::create_directories(dossier);
    const int port = port_libre();
    Programme programme(dossier, port);
    ASSERT_TRUE(programme.pret());
    auto commande = [&dossier] {
        int statut = -1;
        ::waitpid(lancer(dossier, {"--arreter"}), &statut, 0);
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
    };
    EXPECT_EQ(commande(), 0);
    int statut = programme.attendre();
    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "a clean stop";
    EXPECT_EQ(commande(), 3);
    fs::remove_all(dossier);
}
