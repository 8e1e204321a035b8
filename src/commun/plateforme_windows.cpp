// Windows. Paths go to the system in UTF-16 (the wide functions), so any
// user name or folder name works.
// winsock2.h before windows.h, which would bring the old winsock otherwise,
// and shellapi.h after it, which needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <random>
#include <stdexcept>
#include <system_error>

#include "commun/plateforme.h"
#include "commun/plateforme_windows.h"

namespace velk::plateforme {

namespace fs = std::filesystem;

namespace {

// The default argument reads GetLastError() at the point of the call. A caller that must close a
// handle first saves the code and passes it, because CloseHandle may replace it.
[[noreturn]] void echec(const char* quoi, const fs::path& chemin, DWORD erreur = GetLastError()) {
    throw fs::filesystem_error(quoi, chemin,
                               std::error_code(static_cast<int>(erreur), std::system_category()));
}

}  // namespace

std::wstring large(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures, the second fills: the two bytes of "é" give n = 1. The length
    // is passed explicitly, so no terminator is counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring r(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), r.data(), n);
    return r;
}

namespace {

// Winsock wants one start per process before any socket call; the HTTP
// server does its own, this one serves the probe.
void demarrer_winsock() {
    // A static's initialiser runs once even with concurrent callers. No WSACleanup matches it, so
    // Winsock stays started until the process ends.
    static const bool fait = [] {
        WSADATA donnees;
        return WSAStartup(MAKEWORD(2, 2), &donnees) == 0;
    }();
    (void)fait;
}

// Set by the console's handler, waited on by attendre_arret().
HANDLE evenement_arret() {
    // Manual reset and initially unset: once signalled it stays so, and a stop that comes before
    // attendre_arret() is not lost.
    static HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return e;
}

// The named event another process sets to stop this one (--arreter); null
// until ecouter_arret_externe().
std::atomic<HANDLE>& evenement_externe() {
    static std::atomic<HANDLE> e{nullptr};
    return e;
}

// One name per data folder, in the user's session only (the Local namespace): the
// folder's full path, case folded as NTFS compares names, hashed (FNV-1a),
// since a kernel object's name cannot hold backslashes.
std::wstring nom_evenement_externe(const fs::path& donnees) {
    std::wstring chemin = fs::absolute(donnees).lexically_normal().wstring();
    while (chemin.size() > 3 && (chemin.back() == L'\\' || chemin.back() == L'/'))
        chemin.pop_back();
    CharUpperBuffW(chemin.data(), static_cast<DWORD>(chemin.size()));
    std::uint64_t h = 14695981039346656037ull;
    for (wchar_t c : chemin) {
        h ^= static_cast<std::uint16_t>(c);
        h *= 1099511628211ull;
    }
    std::array<wchar_t, 17> hex{};
    swprintf(hex.data(), hex.size(), L"%016llx", static_cast<unsigned long long>(h));
    return L"Local\\VELK WhatsApp arret " + std::wstring(hex.data());
}

// The system runs this on a thread of its own, so it only signals the event and leaves the
// stopping to the thread that waits. TRUE keeps the default handler, which would end the process
// at once, from running.
BOOL WINAPI sur_evenement_console(DWORD evenement) {
    switch (evenement) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(evenement_arret());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: give the stop a few
            // seconds first (the system allows about five).
            SetEvent(evenement_arret());
            Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

fs::path dossier_executable() {
    std::wstring chemin(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, chemin.data(), static_cast<DWORD>(chemin.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and its length reported as the full buffer size, so only
        // a smaller n is a whole path. Otherwise the buffer doubles: 260, 520, 1040 and so on.
        if (n < chemin.size()) {
            chemin.resize(n);
            return fs::path(chemin).parent_path();
        }
        chemin.resize(chemin.size() * 2);
    }
}

namespace {

// The shell's association: the default browser for http, the Explorer for a
// folder. Above 32 is success.
bool ouvrir_par_le_shell(const std::wstring& quoi) {
    auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", quoi.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return r > 32;
}

bool poignee_valide(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE;
}

}  // namespace

bool ouvrir_navigateur(const std::string& adresse) {
    return ouvrir_par_le_shell(large(adresse));
}

bool ouvrir_fichier(const fs::path& chemin) {
    return ouvrir_par_le_shell(chemin.wstring());
}

std::string nom_machine() {
    std::array<char, MAX_COMPUTERNAME_LENGTH + 1> nom{};
    DWORD taille = static_cast<DWORD>(nom.size());
    if (!::GetComputerNameA(nom.data(), &taille)) return {};
    std::string r(nom.data(), taille);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The process heap gives large blocks back by itself.
void borner_tas() {}
void rendre_memoire() {}

void console_utf8() {
    // A windowed program starts without standard output unless its parent
    // gave one (a pipe, a file): started from a command prompt, it writes to
    // the prompt's console, for --help, the commands and their messages.
    const bool sortie = poignee_valide(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool erreurs = poignee_valide(GetStdHandle(STD_ERROR_HANDLE));
    if (!GetConsoleWindow() && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!sortie && std::freopen("CONOUT$", "w", stdout))
            std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (!erreurs && std::freopen("CONOUT$", "w", stderr))
            std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

void alerter(const std::string& titre, const std::string& texte) {
    if (GetConsoleWindow() || poignee_valide(GetStdHandle(STD_ERROR_HANDLE))) return;
    MessageBoxW(nullptr, large(texte).c_str(), large(titre).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool port_occupe(int port) {
    demarrer_winsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    // Non-blocking, so that connect returns at once and the poll below sets the time limit.
    u_long non_bloquant = 1;
    ::ioctlsocket(s, FIONBIO, &non_bloquant);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<u_short>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool occupe = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
        // WSAEWOULDBLOCK is Winsock's way of saying that the connection is still being made.
        occupe = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        WSAPOLLFD p{s, POLLOUT, 0};
        // A failed attempt can also end the poll, with only error flags set, so POLLOUT is
        // required and SO_ERROR then confirms the result.
        if (WSAPoll(&p, 1, 500) == 1 && (p.revents & POLLOUT)) {
            int erreur = 0;
            int taille = sizeof erreur;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erreur), &taille);
            occupe = erreur == 0;
        }
    }
    ::closesocket(s);
    return occupe;
}

void preparer_arret() {
    // Creates the event before the handler is registered, so the handler's thread finds it ready.
    evenement_arret();
    SetConsoleCtrlHandler(sur_evenement_console, TRUE);
}

void attendre_arret() {
    HANDLE externe = evenement_externe().load();
    const HANDLE attentes[] = {evenement_arret(), externe};
    WaitForMultipleObjects(externe ? 2 : 1, attentes, FALSE, INFINITE);
}

void demander_arret() {
    SetEvent(evenement_arret());
}

void ecouter_arret_externe(const fs::path& donnees) {
    // Auto-reset: a request stops one wait.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nom_evenement_externe(donnees).c_str());
    if (!e) echec("arrêt à distance", donnees);
    if (HANDLE ancien = evenement_externe().exchange(e)) CloseHandle(ancien);
}

bool demander_arret_externe(const fs::path& donnees) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, nom_evenement_externe(donnees).c_str());
    if (!e) return false;
    const bool fait = SetEvent(e) != 0;
    CloseHandle(e);
    return fait;
}

bool prise_prete(std::uintptr_t prise, Attente attente, int ms) {
    WSAPOLLFD p{static_cast<SOCKET>(prise),
                static_cast<SHORT>(attente == Attente::lecture ? POLLRDNORM : POLLWRNORM), 0};
    // A timeout (0) and a failure (SOCKET_ERROR, negative) both give false.
    return WSAPoll(&p, 1, ms) > 0;
}

// Windows sends no signal for a peer gone; lengths are ints there.
long long recevoir(std::uintptr_t prise, char* tampon, std::size_t taille) {
    // Without the cap, a size above INT_MAX would turn into a wrong, possibly negative int. A
    // larger request is served in part, and the count returned tells how far it went.
    return ::recv(static_cast<SOCKET>(prise), tampon,
                  static_cast<int>(std::min<std::size_t>(taille, INT_MAX)), 0);
}

long long envoyer(std::uintptr_t prise, const char* donnees, std::size_t taille) {
    return ::send(static_cast<SOCKET>(prise), donnees,
                  static_cast<int>(std::min<std::size_t>(taille, INT_MAX)), 0);
}

// Once this has run on a socket, recevoir and envoyer no longer wait on it either: with nothing to
// read or no room they return a negative value, so prise_prete has to do the waiting.
long long envoyer_sans_attendre(std::uintptr_t prise, const char* donnees, std::size_t taille) {
    const auto s = static_cast<SOCKET>(prise);
    u_long non_bloquant = 1;  // Windows has no per-call flag: the socket stays so
    ::ioctlsocket(s, FIONBIO, &non_bloquant);
    int n = ::send(s, donnees, static_cast<int>(std::min<std::size_t>(taille, INT_MAX)), 0);
    if (n >= 0) return n;
    // A full buffer is no error here: 0 tells the caller to try again later, and -1 that the
    // connection is lost.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// The wake-up is a UDP socket on 127.0.0.1 connected to itself: WSAPoll waits
// on sockets only, and a datagram to itself makes it readable.
Scrutateur::Scrutateur() {
    demarrer_winsock();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("Attente des connexions : socket de réveil impossible");
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int taille = sizeof adresse;
    u_long non_bloquant = 1;
    // The order is needed: bind with port 0 lets the system choose a free port, getsockname reads
    // that port back into `adresse`, and connect then aims the socket at itself. Being connected,
    // it also ignores datagrams from any other sender.
    if (::bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::ioctlsocket(s, FIONBIO, &non_bloquant) != 0) {
        ::closesocket(s);
        throw std::runtime_error("Attente des connexions : socket de réveil impossible");
    }
    // Both members name the same socket, which is why the destructor closes only one of them.
    lecture_ = ecriture_ = static_cast<std::intptr_t>(s);
}

Scrutateur::~Scrutateur() {
    ::closesocket(static_cast<SOCKET>(lecture_));
}

void Scrutateur::reveiller() {
    // One byte rather than an empty datagram, which recv would report as 0 and so end the draining
    // loop in attendre too early.
    char c = 1;
    // A full buffer already holds a wake-up.
    ::send(static_cast<SOCKET>(ecriture_), &c, 1, 0);
}

bool Scrutateur::attendre(std::vector<Prise>& prises, int ms) {
    std::vector<WSAPOLLFD> attentes;
    attentes.reserve(prises.size() + 1);
    // Slot 0 is the wake-up socket, hence the i + 1 when the results are copied back.
    attentes.push_back(WSAPOLLFD{static_cast<SOCKET>(lecture_), POLLRDNORM, 0});
    for (auto& p : prises) {
        // Cleared before waiting, so that the early return on failure leaves every result false.
        p.lisible = p.inscriptible = p.fermee = false;
        const auto evenements = static_cast<SHORT>(POLLRDNORM | (p.ecriture ? POLLWRNORM : 0));
        attentes.push_back(WSAPOLLFD{static_cast<SOCKET>(p.prise), evenements, 0});
    }
    if (WSAPoll(attentes.data(), static_cast<ULONG>(attentes.size()), ms) == SOCKET_ERROR)
        return false;
    if (attentes[0].revents & POLLRDNORM) {
        std::array<char, 256> vide{};
        // Each recv takes one datagram, whatever the buffer size, so three wake-ups take three
        // turns. The socket is non-blocking, so the next call fails and ends the loop.
        while (::recv(static_cast<SOCKET>(lecture_), vide.data(), static_cast<int>(vide.size()),
                      0) > 0) {
        }
    }
    for (std::size_t i = 0; i < prises.size(); ++i) {
        const SHORT r = attentes[i + 1].revents;
        prises[i].lisible = r & POLLRDNORM;
        prises[i].inscriptible = r & POLLWRNORM;
        // WSAPoll sets these flags without their being requested.
        prises[i].fermee = r & (POLLERR | POLLHUP | POLLNVAL);
    }
    return true;
}

void fermer_envoi(std::uintptr_t prise) {
    ::shutdown(static_cast<SOCKET>(prise), SD_SEND);
}

void fermer_prise(std::uintptr_t prise) {
    const auto s = static_cast<SOCKET>(prise);
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
}

void creer_fichier_prive(const fs::path& fichier) {
    // CREATE_NEW fails when the file exists, so its content is never touched.
    HANDLE h = CreateFileW(fichier.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

fs::path creer_fichier_temporaire(const fs::path& dossier, const std::string& prefixe) {
    // Shared by all threads, so that names differ even if two draws give the same number.
    // CREATE_NEW has the last word: a name already taken only costs another try.
    static std::atomic<unsigned> compteur{0};
    std::random_device alea;
    for (int essai = 0; essai < 100; ++essai) {
        fs::path chemin =
            dossier / fs::u8path(prefixe + std::to_string(alea()) + std::to_string(compteur++));
        HANDLE h = CreateFileW(chemin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return chemin;
        }
        // Only a taken name is worth another try; a missing folder or a denied access would fail
        // the same way each time.
        if (GetLastError() != ERROR_FILE_EXISTS) echec("fichier temporaire", dossier);
    }
    // Reached after 100 taken names; the code is passed explicitly rather than read from the
    // system again.
    echec("fichier temporaire", dossier, ERROR_FILE_EXISTS);
}

void ecrire_sur_disque(const fs::path& chemin) {
    // Folders cannot be flushed here; NTFS journals their entries itself.
    (void)synchroniser_donnees(chemin);
}

bool synchroniser_donnees(const fs::path& fichier) {
    // Shared as SQLite opens its files, so its own handles are never refused.
    HANDLE h = CreateFileW(fichier.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool fait = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    return fait;
}

bool meme_volume(const fs::path& a, const fs::path& b) {
    std::array<wchar_t, MAX_PATH + 1> va{}, vb{};
    // Gives the root where the volume is mounted: two folders on drive C: both yield C:\. The
    // paths are made absolute first so that relative ones compare correctly.
    if (!GetVolumePathNameW(fs::absolute(a).c_str(), va.data(), va.size()) ||
        !GetVolumePathNameW(fs::absolute(b).c_str(), vb.data(), vb.size()))
        return true;
    return CompareStringOrdinal(va.data(), -1, vb.data(), -1, TRUE) == CSTR_EQUAL;
}

// A folder under the user's profile inherits its access rules: the user,
// the system and administrators only. Nothing to narrow.
void proteger_dossier(const fs::path&, bool) {}

std::unique_ptr<Verrou> Verrou::prendre(const fs::path& fichier, Mode mode) {
    // Every kind of sharing is allowed, so that other holders can open the file too; the exclusion
    // comes from LockFileEx alone. OPEN_ALWAYS creates a missing file and keeps the content of an
    // existing one.
    HANDLE h = CreateFileW(fichier.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) echec("ouverture du verrou", fichier);
    // Zeroed, so the lock starts at offset 0 and covers one byte. All Verrou objects on a file
    // contend for that same byte, which may lie past the end, so an empty file will do.
    OVERLAPPED position{};
    DWORD drapeaux = LOCKFILE_FAIL_IMMEDIATELY;
    if (mode == Mode::exclusif) drapeaux |= LOCKFILE_EXCLUSIVE_LOCK;
    if (!LockFileEx(h, drapeaux, 0, 1, 0, &position)) {
        // Read before CloseHandle, which may replace it.
        const DWORD erreur = GetLastError();
        CloseHandle(h);
        // The lock is held elsewhere: an expected answer, given as nullptr, while any other code
        // throws.
        if (erreur == ERROR_LOCK_VIOLATION || erreur == ERROR_IO_PENDING) return nullptr;
        echec("verrou", fichier, erreur);
    }
    return std::unique_ptr<Verrou>(new Verrou(reinterpret_cast<std::intptr_t>(h)));
}

Verrou::~Verrou() {
    // Closing the handle releases its lock.
    CloseHandle(reinterpret_cast<HANDLE>(poignee_));
}

void* charger_bibliotheque(const char* nom, std::string& raison) {
    HMODULE m = LoadLibraryW(large(nom).c_str());
    if (!m)
        raison =
            std::error_code(static_cast<int>(GetLastError()), std::system_category()).message();
    // The module handle travels as void*, so the header needs no Windows type; symbole and
    // liberer_bibliotheque cast it back.
    return reinterpret_cast<void*>(m);
}

void* symbole(void* bibliotheque, const char* nom) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(bibliotheque), nom));
}

void liberer_bibliotheque(void* bibliotheque) {
    FreeLibrary(static_cast<HMODULE>(bibliotheque));
}

std::optional<std::string> reseau_ipv6(const std::string& adresse) {
    IN6_ADDR a{};
    // Mapped IPv4 addresses are left out because their distinguishing bits are among those cleared
    // below.
    if (InetPtonA(AF_INET6, adresse.c_str(), &a) != 1 || IN6_IS_ADDR_V4MAPPED(&a))
        return std::nullopt;
    for (int i = 8; i < 16; ++i) a.s6_addr[i] = 0;
    std::array<char, INET6_ADDRSTRLEN> texte{};
    InetNtopA(AF_INET6, &a, texte.data(), texte.size());
    return std::string(texte.data());
}

}  // namespace velk::plateforme
