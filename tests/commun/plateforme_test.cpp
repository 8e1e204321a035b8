// The system layer, on whichever system the tests run: the per-user data
// folder of each system, and the calls that differ between POSIX and Windows.
#include "commun/plateforme.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <set>
#include <thread>

using namespace velk;
namespace fs = std::filesystem;
using plateforme::Systeme;

namespace {

// Removes what an earlier run left under the same name. Each test needs a name of its own, since a
// second call with that name deletes the first one's files.
fs::path dossier_vide(const std::string& nom) {
    fs::path d = fs::temp_directory_path() / nom;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(Plateforme, DossierUtilisateurSelonLeSysteme) {
    struct Cas {
        Systeme systeme;
        std::map<std::string, std::string> env;
        std::string attendu;
    };
    // The system is an argument, so the rules of all three are checked on any host. An empty
    // APPDATA counts as missing and USERPROFILE takes over. When no variable of that system is
    // set, the path starts from ".", even if another system's variable is present.
    const std::vector<Cas> cas = {
        {Systeme::linux, {{"HOME", "/home/a"}}, "/home/a/.local/share/velk-whatsapp"},
        {Systeme::linux, {{"APPDATA", "C:/AD"}}, "./.local/share/velk-whatsapp"},
        {Systeme::macos,
         {{"HOME", "/Users/a"}},
         "/Users/a/Library/Application Support/VELK WhatsApp"},
        {Systeme::windows, {{"APPDATA", "C:/AD"}, {"USERPROFILE", "C:/U"}}, "C:/AD/VELK WhatsApp"},
        {Systeme::windows, {{"APPDATA", ""}, {"USERPROFILE", "C:/U"}}, "C:/U/VELK WhatsApp"},
        {Systeme::windows, {{"HOME", "/home/a"}}, "./VELK WhatsApp"},
        // An accented user name stays whole on every system.
        {Systeme::windows,
         {{"APPDATA", "C:/Users/Aïcha/AppData/Roaming"}},
         "C:/Users/Aïcha/AppData/Roaming/VELK WhatsApp"},
    };
    for (const auto& c : cas) {
        const Environnement env({c.env.begin(), c.env.end()});
        // The generic form uses forward slashes on every host, so one expected text serves
        // everywhere. It is made of char8_t, hence the copy byte by byte into a std::string.
        const auto u8 = plateforme::dossier_utilisateur(c.systeme, env).generic_u8string();
        EXPECT_EQ(std::string(u8.begin(), u8.end()), c.attendu);
    }
}

TEST(Plateforme, VerrouPartageOuExclusif) {
    using M = plateforme::Verrou::Mode;
    const fs::path fichier = dossier_vide("velk-verrou") / "v.verrou";
    {
        // Two shared holders coexist and keep an exclusive one out. A refusal comes back as an
        // empty result, whereas a lock file in a missing folder throws, as the last check shows.
        // The locks go at the end of the block, which the next one relies on.
        auto a = plateforme::Verrou::prendre(fichier, M::partage);
        auto b = plateforme::Verrou::prendre(fichier, M::partage);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(plateforme::Verrou::prendre(fichier, M::exclusif));
    }
    {
        // An exclusive holder keeps out both modes, even within the same process.
        auto seul = plateforme::Verrou::prendre(fichier, M::exclusif);
        ASSERT_TRUE(seul);
        EXPECT_FALSE(plateforme::Verrou::prendre(fichier, M::partage));
        EXPECT_FALSE(plateforme::Verrou::prendre(fichier, M::exclusif));
    }
    EXPECT_TRUE(plateforme::Verrou::prendre(fichier, M::exclusif)) << "released with its owner";
    EXPECT_THROW(plateforme::Verrou::prendre(fichier.parent_path() / "absent" / "v", M::partage),
                 fs::filesystem_error);
}

TEST(Plateforme, Fichiers) {
    const fs::path d = dossier_vide("velk-fichiers");
    std::set<fs::path> noms;
    for (int i = 0; i < 3; ++i) {
        auto f = plateforme::creer_fichier_temporaire(d, ".copie.db.");
        EXPECT_EQ(f.parent_path(), d);
        EXPECT_EQ(f.filename().string().rfind(".copie.db.", 0), 0u) << f;
        EXPECT_TRUE(fs::is_regular_file(f));
        EXPECT_EQ(fs::file_size(f), 0u);
        noms.insert(f);
    }
    EXPECT_EQ(noms.size(), 3u);
    EXPECT_THROW(plateforme::creer_fichier_temporaire(d / "absent", "x"), fs::filesystem_error);

    // An existing file keeps its content.
    std::ofstream(d / "base.db") << "contenu";
    plateforme::creer_fichier_prive(d / "base.db");
    plateforme::creer_fichier_prive(d / "neuve.db");
    EXPECT_EQ(fs::file_size(d / "base.db"), 7u);
    EXPECT_TRUE(fs::is_regular_file(d / "neuve.db"));

    plateforme::ecrire_sur_disque(d / "base.db");
    plateforme::ecrire_sur_disque(d / "absent.db");  // ignored
    // A promise of durability hears of a file it could not flush.
    EXPECT_TRUE(plateforme::synchroniser_donnees(d / "base.db"));
    EXPECT_FALSE(plateforme::synchroniser_donnees(d / "absent.db"));
    EXPECT_TRUE(plateforme::meme_volume(d, fs::temp_directory_path()));
    EXPECT_TRUE(fs::is_directory(plateforme::dossier_executable()));
}

TEST(Plateforme, PortOccupe) {
    httplib::Server serveur;
    // The system picks a free port, known before the server starts to listen.
    const int port = serveur.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until stop is called, so it needs its own thread. The loop below
    // waits for the server to run before the port is probed.
    std::thread ecoute([&] { serveur.listen_after_bind(); });
    while (!serveur.is_running()) std::this_thread::yield();
    EXPECT_TRUE(plateforme::port_occupe(port));
    serveur.stop();
    // Once joined, the listening call has returned, so the port is probed only after the server
    // has let go of it.
    ecoute.join();
    EXPECT_FALSE(plateforme::port_occupe(port));
}

TEST(Plateforme, ReseauIpv6) {
    struct Cas {
        std::string adresse;
        std::optional<std::string> attendu;
    };
    // The network is the first four groups: 2001:db8:1:2:3:4:5:6 keeps 2001:db8:1:2, and fe80::1,
    // with zeros in groups two to four, shortens to fe80::. An IPv4 address gives nothing, even
    // when written in its IPv6-mapped form.
    for (const auto& c : std::vector<Cas>{
             {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
             {"fe80::1", "fe80::"},
             {"::ffff:192.0.2.1", std::nullopt},
             {"192.0.2.1", std::nullopt},
             {"pas une adresse", std::nullopt},
         })
        EXPECT_EQ(plateforme::reseau_ipv6(c.adresse), c.attendu) << c.adresse;
}

// The request of --arreter: refused where nobody listens; on Windows, the
// instance that listens on that folder is woken (its event is named after
// the folder, so another folder's request misses it).
TEST(Plateforme, ArretDemandeDuDehors) {
    const fs::path d = dossier_vide("velk-arret-externe");
    const fs::path autre = dossier_vide("velk-arret-externe-autre");
    EXPECT_FALSE(plateforme::demander_arret_externe(d));
    plateforme::ecouter_arret_externe(d);
    EXPECT_FALSE(plateforme::demander_arret_externe(autre));
#ifdef _WIN32
    plateforme::preparer_arret();
    ASSERT_TRUE(plateforme::demander_arret_externe(d / "."));
    plateforme::attendre_arret();  // returns at once: the request is waiting
#else
    // The pid file names this very process, which is never told to stop;
    // a file that names no process is nobody's.
    EXPECT_FALSE(plateforme::demander_arret_externe(d));
    std::ofstream(d / "velk-whatsapp.pid") << "pas un nombre\n";
    EXPECT_FALSE(plateforme::demander_arret_externe(d));
#endif
    fs::remove_all(d);
    fs::remove_all(autre);
}
