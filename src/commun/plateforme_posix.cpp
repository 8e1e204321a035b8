// Linux and macOS.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <spdlog/logger.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commun/journal.h"
#include "commun/plateforme.h"

// Handed to posix_spawnp so that the launched command gets this process's environment, the desktop
// session's variables included.
extern char** environ;

namespace velk::plateforme {

namespace fs = std::filesystem;

namespace {

// The default argument reads errno at the call itself, so nothing that may change errno can come
// between the failure and this call; a caller that must clean up first saves the code and passes
// it.
[[noreturn]] void echec(const char* quoi, const fs::path& chemin, int erreur = errno) {
    throw fs::filesystem_error(quoi, chemin, std::error_code(erreur, std::generic_category()));
}

// Blocking and waiting share this one set: sigwait needs its signals blocked beforehand, so a
// signal added for one must be added for the other.
sigset_t signaux_d_arret() {
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    return signaux;
}

}  // namespace

fs::path dossier_executable() {
#if defined(__APPLE__)
    std::array<char, 4096> chemin{};
    uint32_t taille = chemin.size();
    // Non-zero means the path does not fit in the buffer; the folder is then reported as unknown.
    if (_NSGetExecutablePath(chemin.data(), &taille) != 0) return {};
    std::error_code e;
    auto reel = fs::canonical(chemin.data(), e);
#else
    std::error_code e;
    auto reel = fs::read_symlink("/proc/self/exe", e);
#endif
    return e ? fs::path() : reel.parent_path();
}

bool ouvrir_navigateur(const std::string& adresse) {
#if defined(__APPLE__)
    const char* commande = "open";
#else
    const char* commande = "xdg-open";
#endif
    // No shell: the address is passed as one argument.
    char* args[] = {const_cast<char*>(commande), const_cast<char*>(adresse.c_str()), nullptr};
    // Its own messages (each browser it tried and missed) go nowhere: when
    // none opens, the caller says where the console is in one line.
    struct Sorties {
        posix_spawn_file_actions_t actions;
        Sorties() {
            posix_spawn_file_actions_init(&actions);
            // The order matters: standard output goes to /dev/null first, then standard error is
            // made a copy of it. Reversed, errors would still reach the original output.
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        ~Sorties() { posix_spawn_file_actions_destroy(&actions); }
    } sorties;
    pid_t pid = 0;
    // The command is looked up in PATH. One that is missing fails here or, depending on the
    // system, as a child exiting with 127, which the status check below turns into false.
    if (posix_spawnp(&pid, commande, &sorties.actions, nullptr, args, environ) != 0) return false;
    int statut = 0;
    // Collects the child so that no zombie stays, and blocks the caller until the launcher command
    // exits.
    if (::waitpid(pid, &statut, 0) != pid) return false;
    return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

bool ouvrir_fichier(const fs::path& chemin) {
    // Both launcher commands take a file path as well as a web address.
    return ouvrir_navigateur(chemin.string());
}

void console_utf8() {}

void alerter(const std::string&, const std::string&) {}

std::string nom_machine() {
    // The zeroed array and the size less one keep a final zero even when a long name is cut
    // without one.
    std::array<char, 256> nom{};
    if (::gethostname(nom.data(), nom.size() - 1) != 0) return {};
    std::string r = nom.data();
    // tolower is undefined for a negative char, hence the passage through unsigned char.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

void borner_tas() {
#if defined(__GLIBC__)
    // A fixed bound turns glibc's moving one off.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // A few heaps for every thread rather than one per thread up to eight
    // per core: a burst's turns otherwise leave each its own heap, half empty.
    ::mallopt(M_ARENA_MAX, 4);
#endif
}

void rendre_memoire() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

bool port_occupe(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool occupe = false;
    // On a non-blocking socket, connect may succeed at once or report EINPROGRESS; any other error
    // means nothing accepts there.
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
        occupe = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        // A refused connection also makes the socket writable, so readiness alone proves nothing:
        // SO_ERROR is 0 only when the connection was made.
        if (::poll(&p, 1, 500) == 1) {
            int erreur = 0;
            socklen_t taille = sizeof erreur;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &erreur, &taille);
            occupe = erreur == 0;
        }
    }
    ::close(s);
    return occupe;
}

void preparer_arret() {
    // A blocked signal stays pending instead of killing the process, so a stop asked before
    // attendre_arret() is reached is not lost.
    sigset_t signaux = signaux_d_arret();
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
}

void attendre_arret() {
    sigset_t signaux = signaux_d_arret();
    int recu = 0;
    // sigwait returns its error code rather than setting errno. Which signal came is not kept, as
    // each one means the same stop.
    while (sigwait(&signaux, &recu) != 0) {
    }
}

// Takes the same path as a SIGTERM from outside, so it relies on preparer_arret() having run:
// unblocked, the signal would end the process on the spot.
void demander_arret() {
    // Blocked in every thread: the one in attendre_arret() takes it.
    ::kill(::getpid(), SIGTERM);
}

namespace {

fs::path fichier_processus(const fs::path& donnees) {
    return donnees / "velk-whatsapp.pid";
}

}  // namespace

void ecouter_arret_externe(const fs::path& donnees) {
    const fs::path fichier = fichier_processus(donnees);
    // Written aside in the same folder, then renamed over the final name: a reader finds the old
    // number or the new one, never half a file, and the leftover of a killed instance is replaced.
    const fs::path temporaire = creer_fichier_temporaire(donnees, ".velk-whatsapp.pid-");
    {
        std::FILE* f = std::fopen(temporaire.c_str(), "w");
        if (!f) echec("numéro de processus", temporaire);
        std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
        std::fclose(f);
    }
    fs::rename(temporaire, fichier);
}

bool demander_arret_externe(const fs::path& donnees) {
    std::FILE* f = std::fopen(fichier_processus(donnees).c_str(), "r");
    if (!f) return false;
    long pid = 0;
    // An empty or garbled file leaves this false. The bound on the number below matters too,
    // because kill() takes 0 and negative values as groups of processes and 1 is the system's
    // first process.
    const bool lu = std::fscanf(f, "%ld", &pid) == 1;
    std::fclose(f);
    // The file outlives a killed instance: a pid that is gone, or is this
    // process, is nobody's to stop.
    if (!lu || pid <= 1 || pid == static_cast<long>(::getpid())) return false;
    // True means the signal was sent, not that the instance has ended.
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool prise_prete(std::uintptr_t prise, Attente attente, int ms) {
    const short evenement = attente == Attente::lecture ? POLLIN : POLLOUT;
    pollfd p{static_cast<int>(prise), evenement, 0};
    for (;;) {
        int n = ::poll(&p, 1, ms);
        // poll reports a hang-up or an error without being asked, so a closed socket counts as
        // ready and the next read or write tells which it is.
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

long long recevoir(std::uintptr_t prise, char* tampon, std::size_t taille) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(prise), tampon, taille, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

long long envoyer(std::uintptr_t prise, const char* donnees, std::size_t taille) {
#ifdef MSG_NOSIGNAL
    // Without this flag, writing to a closed peer raises SIGPIPE, whose default action ends the
    // process; with it, send just fails.
    const int drapeaux = MSG_NOSIGNAL;
#else
    const int drapeaux = 0;  // macOS: the library sets SO_NOSIGPIPE on its sockets
#endif
    for (;;) {
        ssize_t n = ::send(static_cast<int>(prise), donnees, taille, drapeaux);
        if (n >= 0 || errno != EINTR) return n;
    }
}

long long envoyer_sans_attendre(std::uintptr_t prise, const char* donnees, std::size_t taille) {
#ifdef MSG_NOSIGNAL
    const int drapeaux = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
    const int drapeaux = MSG_DONTWAIT;
#endif
    for (;;) {
        ssize_t n = ::send(static_cast<int>(prise), donnees, taille, drapeaux);
        // The count may be less than `taille`; the caller keeps the rest for a later call.
        if (n >= 0) return n;
        // A full buffer is not a failure: 0 means try again once the socket is writable, while -1
        // means give up on it.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

Scrutateur::Scrutateur() {
    int bouts[2];
    if (::pipe(bouts) != 0) throw std::runtime_error("Attente des connexions : pipe impossible");
    // Both ends must not block: a writer meeting a full pipe would stall in reveiller(), and the
    // loop that empties the pipe would hang on its last read. Close-on-exec keeps the pipe out of
    // launched commands.
    for (int fd : bouts) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    lecture_ = bouts[0];
    ecriture_ = bouts[1];
}

Scrutateur::~Scrutateur() {
    ::close(static_cast<int>(lecture_));
    ::close(static_cast<int>(ecriture_));
}

void Scrutateur::reveiller() {
    // Only the byte's presence counts. Written while nobody waits, it stays in the pipe and ends
    // the next wait at once.
    char c = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] auto n = ::write(static_cast<int>(ecriture_), &c, 1);
}

bool Scrutateur::attendre(std::vector<Prise>& prises, int ms) {
    std::vector<pollfd> attentes;
    attentes.reserve(prises.size() + 1);
    // The wake-up pipe takes slot 0, so prises[i] matches attentes[i + 1] when the results are
    // read back.
    attentes.push_back(pollfd{static_cast<int>(lecture_), POLLIN, 0});
    for (auto& p : prises) {
        p.lisible = p.inscriptible = p.fermee = false;
        attentes.push_back(pollfd{static_cast<int>(p.prise),
                                  static_cast<short>(POLLIN | (p.ecriture ? POLLOUT : 0)), 0});
    }
    int n = ::poll(attentes.data(), attentes.size(), ms);
    // A wait cut by a signal counts as one that found nothing: the flags were cleared above, and
    // the caller simply waits again.
    if (n < 0) return errno == EINTR;
    if (attentes[0].revents & POLLIN) {
        std::array<char, 256> vide{};
        // Empties the pipe, so that several wake-ups merge into one. A byte left behind would make
        // each later wait return immediately.
        while (::read(static_cast<int>(lecture_), vide.data(), vide.size()) > 0) {
        }
    }
    for (std::size_t i = 0; i < prises.size(); ++i) {
        const short r = attentes[i + 1].revents;
        prises[i].lisible = r & POLLIN;
        prises[i].inscriptible = r & POLLOUT;
        // These three are reported without being asked for, and a hang-up may come together with
        // POLLIN: data can still be left to read when `fermee` is set.
        prises[i].fermee = r & (POLLERR | POLLHUP | POLLNVAL);
    }
    return true;
}

void fermer_envoi(std::uintptr_t prise) {
    ::shutdown(static_cast<int>(prise), SHUT_WR);
}

void fermer_prise(std::uintptr_t prise) {
    const int s = static_cast<int>(prise);
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

void creer_fichier_prive(const fs::path& fichier) {
    // O_EXCL makes the check and the creation one step: either this call makes the file with mode
    // 0600, or it fails without touching the one there.
    int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    // An existing file is left as it is; any other failure is the opener's to report.
}

fs::path creer_fichier_temporaire(const fs::path& dossier, const std::string& prefixe) {
    std::string modele = (dossier / (prefixe + "XXXXXX")).string();
    // mkstemp replaces the six X's in the string itself, so `modele` then holds the real name. It
    // creates the file open to its owner only; removing or renaming it is up to the caller.
    int fd = ::mkstemp(modele.data());
    if (fd < 0) echec("fichier temporaire", dossier);
    ::close(fd);
    return modele;
}

void ecrire_sur_disque(const fs::path& chemin) {
    // Read-only is enough for fsync, and is the only way to open a folder.
    int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool synchroniser_donnees(const fs::path& fichier) {
    int fd = ::open(fichier.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
#ifdef __linux__
    // The data and what reading it needs (its size), not its times: no
    // journal commit of the file system when only the contents changed.
    const bool fait = ::fdatasync(fd) == 0;
#else
    const bool fait = ::fsync(fd) == 0;
#endif
    ::close(fd);
    return fait;
}

bool meme_volume(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return true;
    // st_dev identifies the mounted file system, and stat follows links, so a linked folder is
    // judged by where it really lies.
    return sa.st_dev == sb.st_dev;
}

// One found open to others is closed, unless it belongs to another account or
// is shared (sticky, as /tmp): changing those would reach beyond this
// program, so the log says so instead.
void proteger_dossier(const fs::path& dossier, bool cree) {
    // A folder just made may have been left wider by the process's umask; it is narrowed without a
    // log line.
    if (cree) {
        ::chmod(dossier.c_str(), 0700);
        return;
    }
    struct stat etat {};
    // 077 covers the rights of group and others: 0755 leaves 055 and goes on, 0700 leaves 0 and
    // stops here.
    if (::stat(dossier.c_str(), &etat) != 0 || (etat.st_mode & 077) == 0) return;
    // Drops the file type but keeps the special bits, so that a shared folder is logged as 1777
    // rather than 777.
    const unsigned droits = etat.st_mode & 07777;
    auto log = journal("velk-whatsapp");
    if (etat.st_uid != ::geteuid() || (etat.st_mode & S_ISVTX)) {
        log->warn(
            "Dossier de données {} ouvert aux autres comptes (droits {:o}), laissé tel quel : "
            "il n'appartient pas à ce compte ou il est partagé.",
            dossier.string(), droits);
        return;
    }
    if (::chmod(dossier.c_str(), 0700) != 0) {
        log->warn("Dossier de données {} : droits {:o} non modifiables ({}).", dossier.string(),
                  droits, std::strerror(errno));
        return;
    }
    log->info("Dossier de données {} : droits {:o} ramenés à 700 (propriétaire seul).",
              dossier.string(), droits);
}

std::unique_ptr<Verrou> Verrou::prendre(const fs::path& fichier, Mode mode) {
    // flock ties the lock to this opening of the file, which is why two locks in one process
    // exclude each other. A launched command inheriting the descriptor would keep the lock held
    // after this process ends, hence O_CLOEXEC.
    int fd = ::open(fichier.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) echec("ouverture du verrou", fichier);
    // LOCK_NB turns a conflict into EWOULDBLOCK at once instead of a wait.
    const int operation = (mode == Mode::exclusif ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close(), which may overwrite errno, since the code decides between "held by
        // another" and a real failure.
        const int erreur = errno;
        ::close(fd);
        if (erreur == EWOULDBLOCK) return nullptr;
        echec("verrou", fichier, erreur);
    }
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<Verrou>(new Verrou(fd));
}

// Closing the descriptor releases the lock; the file itself stays for the next holder.
Verrou::~Verrou() {
    ::close(static_cast<int>(poignee_));
}

void* charger_bibliotheque(const char* nom, std::string& raison) {
    // RTLD_NOW resolves the library's functions at load time, so an unusable one fails here and
    // not in the middle of a request. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    void* b = ::dlopen(nom, RTLD_NOW | RTLD_LOCAL);
    if (!b) {
        // Read once into a variable, as dlerror() clears its message when called.
        const char* r = ::dlerror();
        raison = r ? r : "raison inconnue";
    }
    return b;
}

void* symbole(void* bibliotheque, const char* nom) {
    return ::dlsym(bibliotheque, nom);
}

void liberer_bibliotheque(void* bibliotheque) {
    ::dlclose(bibliotheque);
}

std::optional<std::string> reseau_ipv6(const std::string& adresse) {
    in6_addr a{};
    // IPv4 text fails the parse. A mapped address is refused because its IPv4 part lies in the
    // last 64 bits: clearing them would merge every such address into one network.
    if (::inet_pton(AF_INET6, adresse.c_str(), &a) != 1 || IN6_IS_ADDR_V4MAPPED(&a))
        return std::nullopt;
    // Bytes 8 to 15 are the last 64 bits: 1:2:3:4:5:6:7:8 becomes 1:2:3:4::.
    std::fill(a.s6_addr + 8, a.s6_addr + 16, 0);
    std::array<char, INET6_ADDRSTRLEN> texte{};
    ::inet_ntop(AF_INET6, &a, texte.data(), texte.size());
    return std::string(texte.data());
}

}  // namespace velk::plateforme
