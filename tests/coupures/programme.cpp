/*
 * Starts a program as a child process on a data folder and follows it by its pid. Programme and
 * executer both launch through lancer: executer waits at once, while a Programme runs on until
 * arreter or attendre collects its status, or the destructor kills it.
 */
#include "coupures/programme.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace velk::coupures {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int port_libre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port left at zero lets the kernel choose one, which getsockname then reads back; 0 is
    // returned if either call fails.
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&adresse), taille) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &taille) == 0)
        port = ntohs(adresse.sin_port);
    ::close(s);
    return port;
}

namespace {

pid_t lancer(const std::string& binaire, const fs::path& dossier, std::vector<std::string> args,
             std::vector<std::string> env) {
    args.insert(args.begin(), binaire);
    // The child gets this list alone as its environment; of the parent's variables only PATH and
    // HOME are copied.
    env.insert(env.end(),
               {"VELK_WA_DATA=" + dossier.string(), "TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"});
    for (char** v = environ; *v; ++v) {
        const std::string var = *v;
        if (var.rfind("PATH=", 0) == 0 || var.rfind("HOME=", 0) == 0) env.push_back(var);
    }
    // Pointers are taken once both lists are complete, since a later insertion could move the
    // strings and leave them dangling.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : env) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, binaire.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

}  // namespace

Programme::Programme(const std::string& binaire, const fs::path& dossier, int port,
                     std::vector<std::string> environnement)
    : _port(port),
      _pid(lancer(binaire, dossier,
                  {"--sans-navigateur", "--port", std::to_string(port), "--port-webhook", "0"},
                  std::move(environnement))) {}

Programme::~Programme() {
    // After a wait _pid is -1, and kill on -1 would signal every process the user may reach.
    if (_pid > 0) arreter(SIGKILL);
}

bool Programme::pret() const {
    httplib::Client client("127.0.0.1", _port);
    // Any HTTP response counts, even an error status; a refused connection is retried after 50 ms.
    for (auto limite = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < limite; std::this_thread::sleep_for(50ms))
        if (client.Get("/webhook/meta")) return true;
    return false;
}

int Programme::arreter(int signal) {
    ::kill(_pid, signal);
    return attendre();
}

int Programme::attendre() {
    int statut = 0;
    ::waitpid(_pid, &statut, 0);
    _pid = -1;
    return statut;
}

int executer(const std::string& binaire, const fs::path& dossier,
             const std::vector<std::string>& args) {
    int statut = -1;
    const pid_t pid = lancer(binaire, dossier, args, {});
    if (pid < 0 || ::waitpid(pid, &statut, 0) != pid) return -1;
    // A child ended by a signal has no exit code, so it gives -1 like a failed launch.
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

}  // namespace velk::coupures
