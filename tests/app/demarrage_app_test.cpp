// Start-up of the application: data folder, session secret, guard redirects
// of a fresh install, static files, a second start on a busy port, the browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <fstream>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/config.h"
#include "app/principal.h"
#include "commun/journal.h"
#include "support_app.h"

using namespace velk;
namespace fs = std::filesystem;

namespace {

// Keeps the nine permission bits alone. The structure starts at zero, so a path that does not
// exist gives 0 and fails the comparison.
unsigned mode_de(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(Demarrage, DossierPriveEtSecretDeSessionGarde) {
    // Two levels, neither existing, so the start has to create the parent as well. The removal
    // clears what an earlier run may have left.
    fs::path dossier = fs::temp_directory_path() / "velk-demarrage" / "sous-dossier";
    fs::remove_all(dossier.parent_path());
    // Declared outside the block because they must outlive the first application, which is
    // destroyed at its end. The second one then opens the same folder on its own.
    std::string cookie, jeton, secret;
    {
        test::AppTest app({}, dossier);
        EXPECT_EQ(mode_de(dossier), 0700u);
        EXPECT_EQ(mode_de(dossier / "whatsapp.db"), 0600u);
        secret = app.store().param("cle_session", "").get<std::string>();
        // 64 hexadecimal digits, which is 32 bytes.
        EXPECT_EQ(secret.size(), 64u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        test::Navigateur nav(app);
        nav.get("/connexion");
        cookie = nav.cookie();
        jeton = nav.jeton();
        EXPECT_EQ(jeton.size(), 32u);
    }
    test::AppTest encore({}, dossier);
    EXPECT_EQ(encore.store().param("cle_session", "").get<std::string>(), secret);
    test::Navigateur nav(encore);
    // Put in place before the first request, so the server sees a returning browser. A changed
    // secret would make it refuse the cookie and issue another token.
    nav.cookie() = cookie;
    nav.get("/connexion");
    EXPECT_EQ(nav.jeton(), jeton) << "a cookie issued before the restart is still accepted";
    fs::remove_all(dossier.parent_path());
}

// A data folder that already exists is brought to its owner only at start,
// and the log says so; a shared one (sticky, as /tmp) is left as it is.
TEST(Demarrage, DossierExistantRameneAuProprietaire) {
    struct Cas {
        unsigned avant, apres;
        const char* ligne;  // expected in the log, empty: nothing logged
    };
    // Group and others lose their access, whether they could only read (755) or also write (770).
    // A folder already at 700 is not mentioned in the log.
    const Cas cas[] = {
        {0755, 0700, "droits 755 ramenés à 700"},
        {0770, 0700, "droits 770 ramenés à 700"},
        {0700, 0700, ""},
        {01777, 01777, "laissé tel quel"},
    };
    for (const auto& c : cas) {
        const fs::path dossier = fs::temp_directory_path() / "velk-droits";
        fs::remove_all(dossier);
        // Created first and given its mode afterwards: the umask filters the mode at creation but
        // not the one set by chmod.
        fs::create_directory(dossier);
        ::chmod(dossier.c_str(), c.avant);
        auto journal_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
        // Attached only while the application starts and stops, so the buffer holds this case's
        // lines. The removal takes the last sink, so it must still be the one added here.
        journal("velk-whatsapp")->sinks().push_back(journal_);
        { test::AppTest app({}, dossier); }
        journal("velk-whatsapp")->sinks().pop_back();
        struct stat st {};
        ::stat(dossier.c_str(), &st);
        // The mask is wider than in mode_de, to include the sticky bit: with 0777 the shared
        // folder's 01777 would read as 0777.
        EXPECT_EQ(st.st_mode & 07777, c.apres) << std::oct << c.avant;
        std::string lignes;
        // Other start-up lines are left out, so "nothing logged" means nothing about the folder.
        for (const auto& l : journal_->last_formatted())
            if (l.find("Dossier de données") != std::string::npos) lignes += l;
        if (*c.ligne)
            EXPECT_NE(lignes.find(c.ligne), std::string::npos) << std::oct << c.avant << lignes;
        else
            EXPECT_EQ(lignes, "") << std::oct << c.avant;
        fs::remove_all(dossier);
    }
}

TEST(Demarrage, InstallationObligatoireTantQuAucunCompte) {
    test::AppTest app;
    test::Navigateur nav(app);
    // The JSON address is redirected like the pages: while there is no account, it does not answer
    // with an error of its own.
    for (auto chemin : {"/", "/conversations", "/api/etat", "/reglages"}) {
        auto r = nav.get(chemin);
        EXPECT_EQ(r->status, 302) << chemin;
        EXPECT_EQ(r->get_header_value("Location"), "/installation") << chemin;
    }
}

TEST(Demarrage, FichiersStatiquesSansSortirDuDossier) {
    test::AppTest app;
    test::Navigateur nav(app);
    auto css = nav.get("/static/style.css");
    EXPECT_EQ(css->status, 200);
    EXPECT_NE(css->get_header_value("Content-Type").find("text/css"), std::string::npos);
    EXPECT_FALSE(css->has_header("Set-Cookie")) << "static files go without the session";
    // Three ways of climbing out of the folder: plain dots, encoded dots and an encoded slash.
    // Each must get the same 404 as a file that does not exist.
    for (auto chemin : {"/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt",
                        "/static/..%2fREADME.md", "/static/nulle-part.css"})
        EXPECT_EQ(nav.get(chemin)->status, 404) << chemin;
}

// A page names the static files with their version: kept a year, fetched
// again under another; the bare address is checked again each time, and
// either answers 304 to its own tag.
TEST(Demarrage, FichiersStatiquesVersionnesEtValides) {
    test::AppTest app;
    test::Navigateur nav(app);
    const std::string page = nav.get("/connexion")->body;
    const auto v = page.find("/static/style.css?v=");
    ASSERT_NE(v, std::string::npos) << page;
    // Cut from the page up to the closing quote, so the test follows whatever version the page
    // gives.
    const std::string adresse = page.substr(v, page.find('"', v) - v);
    httplib::Client c("127.0.0.1", app.port());
    // Bodies are kept as received. If the client decoded them, the size comparison further down
    // would be between two equal texts.
    c.set_decompress(false);
    auto versionne = c.Get(adresse);
    ASSERT_EQ(versionne->status, 200);
    EXPECT_EQ(versionne->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    const std::string etiquette = versionne->get_header_value("ETag");
    ASSERT_FALSE(etiquette.empty());
    // Only the current version may be kept for a year. Without a version, or with an old one, the
    // content can change under the same address, so it has to be checked again.
    for (const char* autre : {"/static/style.css", "/static/style.css?v=ancienne"})
        EXPECT_EQ(c.Get(autre)->get_header_value("Cache-Control"), "no-cache") << autre;
    auto encore = c.Get("/static/style.css", {{"If-None-Match", etiquette}});
    EXPECT_EQ(encore->status, 304);
    EXPECT_TRUE(encore->body.empty());
    // A tag that does not match gets the full file, so the 304 above comes from comparing tags and
    // not from the header merely being there.
    EXPECT_EQ(c.Get("/static/style.css", {{"If-None-Match", "\"autre\""}})->status, 200);
    // Coded once for the browsers that ask, under a tag of its own that still validates.
    auto code = c.Get(adresse, {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(code->get_header_value("Content-Encoding"), "br");
    EXPECT_LT(code->body.size(), versionne->body.size());
    const std::string etiquette_br = code->get_header_value("ETag");
    // The compressed bytes differ from the plain ones, so a shared tag could let a cache take one
    // for the other.
    EXPECT_NE(etiquette_br, etiquette);
    EXPECT_EQ(c.Get(adresse, {{"If-None-Match", etiquette_br}})->status, 304);
}

TEST(Demarrage, SecondDemarrageSurUnPortOccupe) {
    test::AppTest app;
    // Named after the port in use and removed beforehand, so finding it at the end can only mean
    // the second start created it.
    fs::path vide = fs::temp_directory_path() / ("velk-vide-" + std::to_string(app.port()));
    fs::remove_all(vide);
    std::string port = std::to_string(app.port());
    // The count of 4 leaves out the closing null pointer, as for a real main.
    const char* argv[] = {"velk-whatsapp", "--port", port.c_str(), "--sans-navigateur", nullptr};
    testing::internal::CaptureStdout();
    int statut = app::principal(4, const_cast<char**>(argv),
                                Environnement({{"VELK_WA_DATA", vide.string()}}));
    std::string sortie = testing::internal::GetCapturedStdout();
    // Finding the program already running is not a failure: the exit status is 0 and the message
    // gives the address to open.
    EXPECT_EQ(statut, 0);
    EXPECT_EQ(sortie, "VELK WhatsApp est déjà lancé : http://127.0.0.1:" + port + "\n");
    EXPECT_FALSE(fs::exists(vide)) << "no database touched";
}

// A machine without a desktop has no browser to open: the start says so
// instead of passing over it.
TEST(Demarrage, NavigateurOuvertSeulementQuandLaCommandeReussit) {
    fs::path dossier = fs::temp_directory_path() / ("velk-chemin-" + std::to_string(::getpid()));
    fs::create_directories(dossier);
    // Copied into a string because the text getenv points to may change at the next setenv. PATH
    // is then reduced to the test folder, so an xdg-open installed on the machine cannot be found.
    std::string chemin = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dossier.c_str(), 1);
    const std::vector<std::pair<const char*, bool>> cas = {
        {nullptr, false}, {"exit 3", false}, {"exit 0", true}};
    for (const auto& [script, attendu] : cas) {
        // Clears the script of the previous case; the first case needs the command to be absent.
        fs::remove(dossier / "xdg-open");
        if (script) {
            // The stream is a temporary, closed at the end of the statement. Linux refuses to run
            // a file still open for writing.
            std::ofstream(dossier / "xdg-open") << "#!/bin/sh\n" << script << "\n";
            fs::permissions(dossier / "xdg-open", fs::perms::owner_all);
        }
        EXPECT_EQ(app::ouvrir_navigateur("http://127.0.0.1:1"), attendu)
            << (script ? script : "no command");
    }
    ::setenv("PATH", chemin.c_str(), 1);
    fs::remove_all(dossier);
}

// The per-system folders themselves are tested with the system layer.
TEST(Configuration, DossierDeDonneesSelonLaPlateforme) {
    using P = app::Plateforme;
    struct Cas {
        bool fige;
        P plateforme;
        std::map<std::string, std::string> env;
        std::string attendu;
    };
    // The variable comes first on either platform, and an empty one counts as unset. After that,
    // "fige" decides: false gives "data" under the source folder passed in, true gives the user's
    // folder, with APPDATA preferred to USERPROFILE on Windows.
    const std::vector<Cas> cas = {
        {false, P::linux, {{"VELK_WA_DATA", "/srv/velk"}}, "/srv/velk"},
        {true, P::windows, {{"VELK_WA_DATA", "D:/velk"}, {"APPDATA", "C:/AD"}}, "D:/velk"},
        {false, P::linux, {{"VELK_WA_DATA", ""}, {"HOME", "/home/a"}}, "/src/data"},
        {true,
         P::linux,
         {{"VELK_WA_DATA", ""}, {"HOME", "/home/a"}},
         "/home/a/.local/share/velk-whatsapp"},
        {true, P::windows, {{"APPDATA", "C:/AD"}, {"USERPROFILE", "C:/U"}}, "C:/AD/VELK WhatsApp"},
    };
    for (const auto& c : cas) {
        const Environnement env({c.env.begin(), c.env.end()});
        // Compared with forward slashes, so the expected text is the same whatever separator the
        // path uses.
        EXPECT_EQ(app::_dossier_donnees(c.fige, c.plateforme, env, "/src").generic_string(),
                  c.attendu);
    }
}

TEST(Configuration, PortDeLEnvironnement) {
    // Keeps an absent variable apart from an empty one; both must lead to the default port, 5031.
    auto env = [](std::optional<std::string> v) {
        return v ? Environnement({{"VELK_WA_PORT", *v}}) : Environnement();
    };
    EXPECT_EQ(app::port_configure(env(std::nullopt)), 5031);
    EXPECT_EQ(app::port_configure(env("")), 5031);
    EXPECT_EQ(app::port_configure(env("8080")), 8080);
    // The whole value must be a port number: "80a" is not read as 80, nor "5031.5" as 5031, and
    // 70000 is above the highest port, 65535. Each stops with an error instead of falling back to
    // the default.
    for (auto mauvais : {"abc", "80a", "-1", "70000", "5031.5"})
        EXPECT_THROW(app::port_configure(env(mauvais)), std::runtime_error) << mauvais;
}
