// What differs between the systems the shop's computer may run: Linux,
// macOS and Windows. Everything here that touches the system is implemented
// twice, in plateforme_posix.cpp (Linux and macOS) and plateforme_windows.cpp;
// the rules that only choose a path are plain functions, tested for every
// system on any of them. No other file includes a system header (unistd.h,
// windows.h and the like).
//
// Thread-safety: every function may be called from any thread, except
// preparer_arret(), which runs before the program starts its threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/environnement.h"

namespace velk::plateforme {

enum class Systeme { linux, macos, windows };

// The system this build runs on.
Systeme systeme_courant();

// The per-user data folder of `systeme`, from the environment given:
//   Linux    $HOME/.local/share/velk-whatsapp
//   macOS    $HOME/Library/Application Support/VELK WhatsApp
//   Windows  %APPDATA%\VELK WhatsApp, else %USERPROFILE%\VELK WhatsApp
// A missing home folder reads as the current folder.
std::filesystem::path dossier_utilisateur(Systeme systeme, const Environnement& env);

// The folder that holds the running executable; empty when the system does
// not say.
std::filesystem::path dossier_executable();

// Opens the address in the default browser (xdg-open, open, or the shell's
// association on Windows), without a shell reading the address. False when
// none could be opened: no desktop, no browser.
bool ouvrir_navigateur(const std::string& adresse);

// Opens a file or a folder as the desktop does (the Explorer, the text
// editor of .txt files). False when nothing could open it.
bool ouvrir_fichier(const std::filesystem::path& chemin);

// Makes the console show the program's UTF-8 messages as they are written
// (Windows consoles start in an old code page). The Windows build has no
// console of its own: started from a command prompt, it writes to that
// prompt's. Nothing elsewhere.
void console_utf8();

// Tells the user of an error that ends the program, in a message box on
// Windows when it writes to no console or pipe (started from the Explorer);
// nothing elsewhere, where standard error and the log say it.
void alerter(const std::string& titre, const std::string& texte);

// True when something accepts a TCP connection on 127.0.0.1 at that port
// within 0.5 s: another copy of the program, most likely.
bool port_occupe(int port);

// A stop asked from outside: Ctrl+C, SIGTERM, or on Windows Ctrl+Break and
// the console window closing. preparer_arret() runs once, before any thread
// starts, so that on POSIX every thread inherits the blocked signals and none
// dies of them; attendre_arret() then blocks one thread until such a stop.
void preparer_arret();
void attendre_arret();
// Ends attendre_arret() from within the program (its menu's "Quitter").
void demander_arret();

// A stop asked by another process (the --arreter command) of the instance
// serving the data folder `donnees`: from ecouter_arret_externe() on,
// attendre_arret() also returns on such a request. demander_arret_externe()
// sends one; false when no instance of that folder listens. On POSIX the
// instance's process id is kept in the folder, and the request is SIGTERM.
void ecouter_arret_externe(const std::filesystem::path& donnees);
bool demander_arret_externe(const std::filesystem::path& donnees);

// Connected sockets, as the HTTP library hands them (an int on POSIX, a
// SOCKET on Windows).
enum class Attente { lecture, ecriture };
// Waits until the socket can be read (or has closed) or written, at most
// `ms` milliseconds. False when the time ran out or the wait failed.
bool prise_prete(std::uintptr_t prise, Attente attente, int ms);
// recv and send: the count of bytes, 0 for a closed peer (recevoir), below 0
// for an error. An interrupted call is retried; a peer gone never raises a
// signal.
long long recevoir(std::uintptr_t prise, char* tampon, std::size_t taille);
long long envoyer(std::uintptr_t prise, const char* donnees, std::size_t taille);
// Sends what the socket takes at once, never waiting: the count of bytes, 0
// when its buffer is full for now, below 0 when the peer is gone.
long long envoyer_sans_attendre(std::uintptr_t prise, const char* donnees, std::size_t taille);
// Ends the sending direction only: the peer reads the end, reading goes on.
void fermer_envoi(std::uintptr_t prise);
// Closes the socket after shutting both directions.
void fermer_prise(std::uintptr_t prise);

// One thread's wait on many sockets at once, which any other thread can cut
// short (reveiller): a pipe and poll on POSIX, a loopback socket and WSAPoll
// on Windows.
class Scrutateur {
  public:
    struct Prise {
        std::uintptr_t prise;
        bool ecriture = false;  // also wait until it can be written
        // What the last wait found.
        bool lisible = false;  // data, or the peer's end, to read
        bool inscriptible = false;
        bool fermee = false;  // hung up or in error
    };

    // Throws runtime_error when the system gives no wake-up channel.
    Scrutateur();
    ~Scrutateur();
    Scrutateur(const Scrutateur&) = delete;
    Scrutateur& operator=(const Scrutateur&) = delete;

    // Ends the wait under way, or else the next one, at once.
    void reveiller();
    // Waits at most `ms` milliseconds for one of `prises` to be ready or for
    // a wake-up, and sets what each one is ready for. False when the wait
    // itself failed (the results are then all false).
    bool attendre(std::vector<Prise>& prises, int ms);

  private:
    std::intptr_t lecture_ = -1;  // the wake-up channel's two ends (one socket on Windows)
    std::intptr_t ecriture_ = -1;
};

// The machine's own network name, lower-cased ("atelier-pc"); empty when
// the system does not say.
std::string nom_machine();

// Blocks of 1 MiB and more (request bodies, files) get a mapping of their
// own, given back to the system as soon as they are freed. glibc otherwise
// raises that bound after the first such block, and the memory of a burst of
// large bodies then stays in the threads' heaps. The threads share a few
// heaps. Called once at start, before any thread; nothing where the
// allocator does it alone.
void borner_tas();

// Gives the memory freed by every thread back to the system (glibc keeps it
// in each thread's heap otherwise); nothing where the allocator does it alone.
void rendre_memoire();

// Files.

// Creates an empty file readable by its owner only, when none exists yet; an
// existing file is left alone, and a failure is left for the opener to
// report. On Windows the file takes the folder's access rules (a per-user
// folder is already private).
void creer_fichier_prive(const std::filesystem::path& fichier);

// Creates an empty owner-only file with a fresh name beginning with `prefixe`
// in `dossier`, and returns its path. Throws filesystem_error.
std::filesystem::path creer_fichier_temporaire(const std::filesystem::path& dossier,
                                               const std::string& prefixe);

// Pushes what was written to the file (or the folder's entries, where the
// system allows it) to the disk. Failures are ignored: it only narrows the
// window a power cut could hit.
void ecrire_sur_disque(const std::filesystem::path& chemin);

// Pushes what was written to the file, its data and size, to the disk, and
// returns once it is there: false when the file could not be opened or
// flushed. For a promise of durability, where a failure must be told.
bool synchroniser_donnees(const std::filesystem::path& fichier);

// Whether two existing folders are on the same volume (a rename between them
// is atomic). True when it cannot be told, so the caller's direct way reports
// the error.
bool meme_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Closes an existing data folder to other accounts where the system keeps
// rights per file (POSIX modes): see creer_dossier_prive. `cree` says the
// folder was just made by this program.
void proteger_dossier(const std::filesystem::path& dossier, bool cree);

// An advisory lock on a file, released by the system when its process ends,
// even killed. Two locks of one process exclude each other as two processes'
// locks do.
class Verrou {
  public:
    enum class Mode { partage, exclusif };
    // Nothing when another lock holds the file in a mode that excludes
    // `mode`. Creates the file (owner only) when missing. Throws
    // filesystem_error when it cannot be opened.
    static std::unique_ptr<Verrou> prendre(const std::filesystem::path& fichier, Mode mode);
    ~Verrou();
    Verrou(const Verrou&) = delete;
    Verrou& operator=(const Verrou&) = delete;

  private:
    explicit Verrou(std::intptr_t poignee) : poignee_(poignee) {}
    std::intptr_t poignee_;
};

// A shared library loaded by name. Nothing when it cannot be, with the
// system's reason in `raison`.
void* charger_bibliotheque(const char* nom, std::string& raison);
void* symbole(void* bibliotheque, const char* nom);
void liberer_bibliotheque(void* bibliotheque);

// An IPv6 address in text, its last 64 bits cleared (its network), when
// `adresse` is IPv6 and not an IPv4-mapped one; otherwise nothing.
std::optional<std::string> reseau_ipv6(const std::string& adresse);

}  // namespace velk::plateforme
