// Who may use the console, through HTTP: the request guard, installation,
// login and its failure window, logout, team accounts and own password.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "commun/crypto.h"
#include "commun/ressources.h"
#include "commun/temps.h"
#include "onglet_brut.h"
#include "pages/echecs.h"
#include "store/sqlite.h"
#include "support_app.h"
#include "web/routeur.h"

using namespace velk;
namespace fs = std::filesystem;

namespace {

// Eleven characters, above the minimum of eight that the forms ask for, so a refusal met while
// using it has another cause than its length.
const std::string MDP = "motdepasse1";

// One hash for every account of these tests: hashing is slow on purpose.
const std::string& hache() {
    // Computed at the first call and reused afterwards. Since the string never changes,
    // ChangementDeCompte can also compare an account's stored hash with it to prove that a refused
    // reset wrote nothing.
    static const std::string h = crypto::hacher_mot_de_passe(MDP);
    return h;
}

// Writes the account straight into the store, without the forms and their checks. The identifier
// also serves as display name, and once an account exists the console stops sending visitors to
// /installation.
long long compte(test::AppTest& app, const std::string& identifiant,
                 const std::string& role = "admin", bool actif = true) {
    long long uid = app.store().creer_utilisateur(identifiant, identifiant, hache(), role);
    // The creation call is given no active flag, so an inactive account takes a second write.
    if (!actif) app.store().maj_utilisateur(uid, {{"actif", 0}});
    return uid;
}

// Decoded by the client (see lieu_brut for the header as sent).
std::string lieu(const httplib::Result& r) {
    // Without a response the marker is returned instead of dereferencing an empty result: the
    // comparison in the test then fails with a readable value rather than a crash.
    return r ? r->get_header_value("Location") : "<pas de réponse>";
}

// The Location header exactly as sent: this HTTP client decodes header values.
std::string lieu_brut(int port, const std::string& chemin) {
    // Works on a bare socket, with no cookie, so the server sees a visitor who is not logged in.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
        ::close(s);
        return "<connexion impossible>";
    }
    // "Connection: close" makes the server end the connection after its answer. The read loop
    // below relies on it: on a kept-alive connection it would wait for more data instead of
    // ending.
    std::string requete =
        "GET " + chemin + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, requete.data(), requete.size(), 0);
    std::string reponse;
    char tampon[4096];
    // recv gives 0 once the server has closed and -1 on an error, and both end the loop. The
    // answer may come in several pieces, hence the appending.
    for (ssize_t n; (n = ::recv(s, tampon, sizeof tampon, 0)) > 0;) reponse.append(tampon, n);
    ::close(s);
    // The leading line break ties the match to the start of a header line. The searched text is 12
    // bytes long, 2 for the line break and 10 for "Location: ", which is the offset added below to
    // reach the value; without such a header the result is an empty string.
    auto debut = reponse.find("\r\nLocation: ");
    if (debut == std::string::npos) return "";
    debut += 12;
    return reponse.substr(debut, reponse.find("\r\n", debut) - debut);
}

// The page shows texts escaped.
std::string echappe(std::string s) {
    // The ampersand goes first, otherwise the one in an entity inserted by a later pass would be
    // escaped again. Searching on from p + 1 steps over the "&" just written at p; from p the loop
    // would never end. Example: "d'essais" becomes "d&apos;essais". Double quotes are left as they
    // are.
    for (auto [brut, entite] : {std::pair{"&", "&amp;"}, {"'", "&apos;"}, {"<", "&lt;"}})
        for (auto p = s.find(brut); p != std::string::npos; p = s.find(brut, p + 1))
            s.replace(p, 1, entite);
    return s;
}

// The latest one-shot message left in the session, as {niveau, message}.
std::pair<std::string, std::string> dernier_flash(const test::Navigateur& nav) {
    // Several messages can be pending when a test posts repeatedly, so the one at the back is
    // taken. No message gives a pair of empty strings, which the tests can compare like any other
    // value.
    auto flashes = nav.session().value("_flashes", Json::array());
    if (flashes.empty()) return {};
    return {flashes.back()[0], flashes.back()[1]};
}

// Looks only for the uid key in the session as the browser holds it. It makes no request of its
// own, unlike ouverte further down, which asks the server.
bool connecte(const test::Navigateur& nav) {
    return nav.session().contains("uid");
}

// A clock the tests move by hand, near the real time so that cookies stay valid.
struct Pendule {
    // Held by a shared pointer so that the clock given to the application and the test's own
    // handle are one counter, even across two applications in a row. It is atomic because the
    // server can read it while the test moves it.
    std::shared_ptr<std::atomic<long long>> t =
        std::make_shared<std::atomic<long long>>(temps::secondes_unix());
    app::OptionsApp options() const {
        app::OptionsApp o;
        // The pointer is captured by value: the clock function keeps the counter alive by itself
        // and sees each later call to avancer.
        o.horloge_unix = [t = t] { return t->load(); };
        return o;
    }
    // Moves are relative and add up, so the tests note the running total next to their calls.
    void avancer(long long s) { *t += s; }
};

// One login attempt, returned without judging it: 302 is a success, 200 the form shown again after
// a failure, 429 a blocked attempt. Setup code that just needs a logged-in browser calls connecter
// instead.
httplib::Result essai(test::Navigateur& nav, const std::string& identifiant,
                      const std::string& mdp) {
    return nav.post("/connexion", {{"identifiant", identifiant}, {"mot_de_passe", mdp}});
}

}  // namespace

TEST(Acces, InstallationNeuveRedirigeToutVersInstallation) {
    test::AppTest app;
    test::Navigateur nav(app);
    // The list mixes pages, API paths and one path that does not exist. With no account in the
    // store, the redirection has to win over the 401 of the API and over a 404.
    for (auto chemin : {"/", "/conversations", "/api/etat", "/api/c/33612345678/messages",
                        "/reglages", "/export.csv", "/nulle-part"}) {
        auto r = nav.get(chemin);
        EXPECT_EQ(r->status, 302) << chemin;
        EXPECT_EQ(lieu(r), "/installation") << chemin;
    }
    auto api = nav.post_json("/api/simulateur/message", R"({"tel":"33612345678","texte":"a"})");
    EXPECT_EQ(lieu(api), "/installation");

    // The login page stays reachable during installation, and /installation itself must not
    // redirect, or the browser would loop.
    EXPECT_EQ(nav.get("/connexion")->status, 200);
    auto page = nav.get("/installation");
    ASSERT_EQ(page->status, 200);
    // The token is made of URL-safe characters, so it fits a header, a form field or an attribute
    // without escaping. The next check proves that the page carries the same value as the session,
    // which is what makes the form postable.
    EXPECT_TRUE(std::regex_match(nav.jeton(), std::regex("[A-Za-z0-9_-]{32}"))) << nav.jeton();
    EXPECT_NE(page->body.find(R"(name="jeton" value=")" + nav.jeton() + "\""), std::string::npos);
}

// One post breaks four rules at once. The company name holds only spaces and a no-break space, so
// trimming must cover both. Counted in bytes, "éé" would be 4 and "ééééééé" 14, and both would
// wrongly reach the minimums of 3 and 8.
TEST(Acces, InstallationRefuseeGardeLeFormulaireSansLesMotsDePasse) {
    test::AppTest app;
    test::Navigateur nav(app);
    // Lengths count characters, not bytes: "éé" is 2, "ééééééé" is 7.
    auto r = nav.post("/installation", {{"entreprise", " \u00a0 "},
                                        {"identifiant", "éé"},
                                        {"nom", "<b>Chef</b>"},
                                        {"mot_de_passe", "ééééééé"},
                                        {"confirmation", "Zq9-xY7w"}});
    ASSERT_EQ(r->status, 200);
    std::size_t avant = 0;
    for (std::string message : {"Le nom de l'entreprise est obligatoire.",
                                "L'identifiant doit compter au moins 3 caractères.",
                                "Le mot de passe doit compter au moins 8 caractères.",
                                "Les deux mots de passe diffèrent."}) {
        auto pos = r->body.find(echappe(message));
        // Must be an assertion that stops the test: npos is the largest value, so a missing
        // message would pass the order check that follows.
        ASSERT_NE(pos, std::string::npos) << message;
        EXPECT_GT(pos, avant) << "messages in the order of the checks";
        avant = pos;
    }
    EXPECT_NE(r->body.find(R"(value="éé")"), std::string::npos) << "identifier filled in again";
    EXPECT_NE(r->body.find("&lt;b&gt;Chef"), std::string::npos);
    EXPECT_EQ(r->body.find("<b>Chef"), std::string::npos);
    EXPECT_EQ(r->body.find("ééééééé"), std::string::npos);
    EXPECT_EQ(r->body.find("Zq9-xY7w"), std::string::npos);
    // A refusal writes nothing at all: neither the account nor the company name may remain, since
    // an account alone would close the installation.
    EXPECT_TRUE(app.store().utilisateurs().empty());
    EXPECT_FALSE(app.store().param("entreprise"));
}

// Follows one successful installation from the form to the stored settings, the account and the
// open session, then tries to install a second time.
TEST(Acces, InstallationCreeLAdministrateurPuisSeFerme) {
    test::AppTest app;
    test::Navigateur nav(app);
    // Loads the form first so that there is an earlier token to compare with the one held after
    // the installation.
    nav.get("/installation");
    std::string ancien_jeton = nav.jeton();
    // 8 ASCII characters and 130 accented ones make 138 characters, more than the 120 that are
    // kept.
    std::string longue = "Atelier ";
    for (int i = 0; i < 130; ++i) longue += "é";
    auto r = nav.post("/installation", {{"entreprise", "  " + longue},
                                        {"ville", "  "},
                                        {"identifiant", "  Chef.Atelier "},
                                        {"nom", ""},
                                        {"mot_de_passe", " motdepasse1"},
                                        {"confirmation", " motdepasse1"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(lieu(r), "/reglages?onglet=demarrage");
    EXPECT_EQ(dernier_flash(nav),
              (std::pair<std::string, std::string>{
                  "ok",
                  "Installation terminée. Renseignez maintenant votre clé API et vos "
                  "connaissances."}));

    // The name is trimmed, then cut to 120 characters: "Atelier " and 112 "é". Each "é" takes 2
    // bytes in UTF-8, so the expected prefix is 8 + 224 = 232 bytes. Cutting before trimming would
    // lose two more letters, and cutting by bytes could split one in half.
    EXPECT_EQ(app.store().param("entreprise", ""), longue.substr(0, 8 + 112 * 2));
    // A town made of spaces counts as not filled in, and the default is stored in its place.
    EXPECT_EQ(app.store().param("ville", ""), "Derivir");
    // The knowledge text starts as a copy of the bundled template, because nothing was stored
    // under that setting yet; the next test covers the case where something was.
    EXPECT_EQ(app.store().param("connaissances", ""), *ressources::lire("connaissances_modele.md"));
    // Looked up by the trimmed, lower-case form: "  Chef.Atelier " has become "chef.atelier".
    auto u = app.store().utilisateur(std::nullopt, "chef.atelier");
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["identifiant"], "chef.atelier");
    EXPECT_EQ((*u)["nom"], "chef.atelier") << "an empty name becomes the identifier";
    EXPECT_EQ((*u)["role"], "admin");
    EXPECT_TRUE((*u)["boutique_id"].is_null());
    // The leading space of the password must survive, unlike those of the other fields. Trimming
    // it here would lock out a person who types the same thing at the login page.
    EXPECT_TRUE(
        crypto::verifier_mot_de_passe(" motdepasse1", (*u)["mot_de_passe"].get<std::string>()))
        << "the password is kept exactly as typed";

    auto session = nav.session();
    // Installing also logs the new administrator in, without going through the login form.
    EXPECT_EQ(session["uid"], (*u)["id"]);
    // The token is renewed together with the session, so one obtained before the login is of no
    // use after it.
    EXPECT_NE(nav.jeton(), ancien_jeton);

    // As soon as one account exists, both the page and its form lead to the login. The refused
    // second post must leave the account list and the company name as they were.
    EXPECT_EQ(lieu(nav.get("/installation")), "/connexion");
    auto encore = nav.post("/installation", {{"entreprise", "Autre"},
                                             {"identifiant", "intrus"},
                                             {"mot_de_passe", MDP},
                                             {"confirmation", MDP}});
    EXPECT_EQ(lieu(encore), "/connexion");
    EXPECT_EQ(app.store().utilisateurs().size(), 1u);
    EXPECT_EQ(app.store().param("entreprise", ""), longue.substr(0, 8 + 112 * 2));
}

// An empty text that was stored on purpose differs from a setting that was never stored:
// installation fills in the template only in the second case.
TEST(Acces, InstallationGardeDesConnaissancesVides) {
    test::AppTest app;
    app.store().set_param("connaissances", "");
    test::Navigateur nav(app);
    auto r = nav.post("/installation", {{"entreprise", "Atelier"},
                                        {"identifiant", "chef"},
                                        {"mot_de_passe", MDP},
                                        {"confirmation", MDP}});
    ASSERT_EQ(r->status, 302);
    // The fallback "absent" tells the two cases apart: it would come back if the setting had been
    // removed, whereas the stored empty text gives "".
    EXPECT_EQ(app.store().param("connaissances", "absent"), "");
}

TEST(Acces, PostSansLeBonJetonRefuseAvantLeMotDePasse) {
    test::AppTest app;
    compte(app, "admin");
    test::Navigateur nav(app);
    nav.get("/connexion");
    // Refused before the password is looked at: these do not count as failures.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(
            nav.post("/connexion", {{"identifiant", "admin"}, {"mot_de_passe", "faux"}}, false)
                ->status,
            403);
    // Even the right password gets 403 without the token, which shows that the token check comes
    // before the login.
    auto sans = nav.post("/connexion", {{"identifiant", "admin"}, {"mot_de_passe", MDP}}, false);
    EXPECT_EQ(sans->status, 403);
    EXPECT_FALSE(connecte(nav));
    // Six refused posts came before, and five counted failures are enough to block. Had they been
    // counted, this login would answer 429.
    EXPECT_EQ(essai(nav, "admin", MDP)->status, 302);

    // The header wins when present and not empty; otherwise the form field.
    struct Cas {
        std::string entete, champ;
        bool accepte;
    };
    // Read after the login, because logging in replaces the token; one taken earlier would make
    // the accepted cases fail.
    const std::string bon = nav.jeton();
    // An empty string means that the header or the field is left out. A wrong header is refused
    // even beside a right field, so there is no second chance through the form, and one extra
    // character at the end is enough to refuse it.
    const Cas cas[] = {{"", "", false},        {"", "faux", false}, {"faux", bon, false},
                       {"", bon, true},        {bon, "faux", true}, {bon, "", true},
                       {bon + "x", bon, false}};
    // A plain client instead of the test browser, so that the header and the field can be set
    // independently of each other.
    httplib::Client client("127.0.0.1", app.port());
    for (const auto& c : cas) {
        httplib::Headers h{{"Cookie", nav.cookie()}};
        if (!c.entete.empty()) h.emplace("X-Jeton", c.entete);
        httplib::Params champs;
        if (!c.champ.empty()) champs.emplace("jeton", c.champ);
        // The path leads to no route, so an accepted token changes nothing in the application. The
        // test only separates 403 from any other status.
        auto r = client.Post("/nulle-part", h, champs);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status == 403, !c.accepte) << "entete=" << c.entete << " champ=" << c.champ;
    }
}

// Follows the sliding window minute by minute with the hand-moved clock. At most five failures
// younger than 300 seconds are held for one identifier from one address, and times in the remarks
// below count from the first failure.
TEST(Acces, SixiemeEssaiBloqueJusquAuGlissementDeLaFenetre) {
    Pendule pendule;
    test::AppTest app(pendule.options());
    compte(app, "admin");
    compte(app, "autre");
    test::Navigateur nav(app);
    // Every spelling counts against the trimmed lower-case identifier.
    for (auto variante : {"admin", "ADMIN", "  Admin ", "admin\t", "\u00a0aDmIn"}) {
        auto r = essai(nav, variante, "mauvais-mdp");
        EXPECT_EQ(r->status, 200) << variante;
        EXPECT_NE(r->body.find("Identifiant ou mot de passe incorrect."), std::string::npos);
        pendule.avancer(10);  // failures at +0, +10, +20, +30, +40
    }
    // The clock stands at +50 with five recent failures. The right password is refused too: the
    // count is looked at before the password.
    auto bloque = essai(nav, "admin", MDP);
    EXPECT_EQ(bloque->status, 429);
    EXPECT_NE(bloque->body.find("Trop d&apos;essais. Réessayez dans quelques minutes."),
              std::string::npos);
    EXPECT_FALSE(connecte(nav));
    EXPECT_EQ(essai(nav, "autre", "mauvais-mdp")->status, 200) << "other identifiers unaffected";

    // 50 seconds have already passed, so moving 249 more gives +299, one second before the first
    // failure leaves the window.
    pendule.avancer(299 - 50);  // +299: the first failure is still recent
    EXPECT_EQ(essai(nav, "admin", MDP)->status, 429);
    pendule.avancer(1);  // +300: it ages out, one more attempt is allowed
    // At +300 the failures of +10, +20, +30 and +40 remain, so this one is admitted and becomes
    // the fifth. Had the blocked attempts of +50 and +299 been recorded, six would remain and the
    // answer would be 429.
    EXPECT_EQ(essai(nav, "admin", "mauvais-mdp")->status, 200);
    pendule.avancer(1);
    EXPECT_EQ(essai(nav, "admin", MDP)->status, 429) << "blocked attempts were never recorded";
    pendule.avancer(9);  // +310: the failure of +10 ages out
    // Left in the window are +20, +30, +40 and +300, which is four, so the attempt is admitted and
    // the password is checked at last.
    EXPECT_EQ(essai(nav, "admin", MDP)->status, 302);

    // Success forgets the four failures still recent: two more are not a block.
    EXPECT_EQ(essai(nav, "admin", "mauvais-mdp")->status, 200);
    // With the four older failures still counted, the attempt before this one would have been the
    // fifth and this one would answer 429.
    EXPECT_EQ(essai(nav, "admin", "mauvais-mdp")->status, 200);
}

// Guards the rule that checking the count and recording the attempt are one step. If the failure
// were recorded only after the slow password check, all eight requests could pass the count before
// any of them was written.
TEST(Acces, EssaisSimultanesTenusALaLimite) {
    test::AppTest app;
    compte(app, "admin");
    std::vector<std::unique_ptr<test::Navigateur>> navs;
    // One browser per thread, each with its own cookie and token, since they must not share state
    // while posting. The login page is loaded before the threads start.
    for (int i = 0; i < 8; ++i) {
        navs.push_back(std::make_unique<test::Navigateur>(app));
        navs.back()->get("/connexion");
    }
    // Sized beforehand so that each thread writes its own element: no lock is needed, and the
    // vector never moves its storage while they run.
    std::vector<int> statuts(navs.size());
    std::vector<std::thread> fils;
    for (std::size_t i = 0; i < navs.size(); ++i)
        fils.emplace_back([&, i] { statuts[i] = essai(*navs[i], "admin", "mauvais-mdp")->status; });
    // The statuses may be read only after the joins. Which request wins is not fixed, so only the
    // totals are checked.
    for (auto& f : fils) f.join();
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 200), 5);
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 429), 3);
}

// An unknown identifier and an inactive account are treated like a wrong password, in the count
// and in the message, so the answer does not reveal which accounts exist.
TEST(Acces, IdentifiantInconnuOuInactifCompteCommeUnEchec) {
    test::AppTest app;
    compte(app, "dormeur", "admin", false);
    test::Navigateur nav(app);
    // No account has this identifier, yet five attempts fill its window. The sixth, typed
    // "fantome", meets the same count because it is kept under the trimmed lower-case form.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(essai(nav, " FANTOME ", MDP)->status, 200);
    EXPECT_EQ(essai(nav, "fantome", MDP)->status, 429);
    // The password is right and this identifier has its own empty count, so the 200 comes from the
    // account being inactive and not from a block.
    auto r = essai(nav, "dormeur", MDP);
    EXPECT_EQ(r->status, 200) << "an inactive account cannot log in";
    EXPECT_NE(r->body.find("Identifiant ou mot de passe incorrect."), std::string::npos);
    EXPECT_FALSE(connecte(nav));
}

TEST(Acces, EchecGardeLIdentifiantSaisiJamaisLeMotDePasse) {
    test::AppTest app;
    compte(app, "admin");
    test::Navigateur nav(app);
    auto r = essai(nav, " Admin ", "mauvais-secret");
    // The field comes back trimmed but in the case that was typed, "Admin", although the attempt
    // was counted under "admin".
    EXPECT_NE(r->body.find(R"(name="identifiant" value="Admin")"), std::string::npos);
    EXPECT_EQ(r->body.find("mauvais-secret"), std::string::npos);
    r = essai(nav, "<b>x\"", "mauvais-secret");
    EXPECT_NE(r->body.find(R"(value="&lt;b&gt;x&quot;")"), std::string::npos) << "escaped";
    // The identifier belongs to the answer of the failed post alone: a freshly loaded page starts
    // empty.
    EXPECT_NE(nav.get("/connexion")->body.find(R"(name="identifiant" value="")"),
              std::string::npos);
}

TEST(Acces, SuiteSuivieSeulementVersUnCheminDeLaConsole) {
    test::AppTest app;
    compte(app, "admin");
    // Destination asked for, then the one followed. Browsers read "//" at the start as another
    // host, treat a backslash like a slash and drop tabs inside an address, so those forms would
    // leave the console. Line breaks would end the header. A refused value is replaced as a whole
    // by "/", never repaired.
    const std::pair<std::string, std::string> cas[] = {
        {"/c/33612345678", "/c/33612345678"},
        {"/reglages?onglet=compte", "/reglages?onglet=compte"},
        {"", "/"},
        {"x", "/"},
        {"//evil.example/", "/"},
        {"/\\evil.example/", "/"},
        {"/\t/evil.example/", "/"},
        {"/c/1\r\nSet-Cookie: x=1", "/"},
        {"https://evil.example/", "/"},
    };
    for (const auto& [suite, attendu] : cas) {
        // A new browser for each case, so that no login from the previous one carries over.
        test::Navigateur nav(app);
        std::string adresse = "/connexion?suite=" + httplib::detail::encode_query_param(suite);
        auto page = nav.get(adresse);
        // The form posts back to itself with its query string, where suite is read.
        EXPECT_NE(page->body.find("action=\"" + adresse + "\""), std::string::npos) << suite;
        auto r = nav.post(adresse, {{"identifiant", "admin"}, {"mot_de_passe", MDP}});
        EXPECT_EQ(r->status, 302) << suite;
        EXPECT_EQ(lieu(r), attendu) << suite;
    }
}

// Logs in as a second user on top of a first one's open session. Nothing of the first may remain:
// not the user id, not the token, not the message that was waiting.
TEST(Acces, ConnexionRemplaceToutLaSession) {
    test::AppTest app;
    long long admin = compte(app, "admin");
    compte(app, "emp", "employe");
    test::Navigateur nav(app);
    nav.connecter("emp", MDP);
    nav.post("/reglages/compte", {{"actuel", "faux"}});  // leaves a pending message
    // Checks the starting point: without a pending message, its absence at the end would prove
    // nothing.
    ASSERT_FALSE(dernier_flash(nav).first.empty());
    std::string avant = nav.jeton();

    ASSERT_EQ(essai(nav, "admin", MDP)->status, 302);
    auto s = nav.session();
    EXPECT_EQ(s["uid"], admin);
    EXPECT_NE(s["jeton"], avant);
    EXPECT_FALSE(s.contains("_flashes"));
}

TEST(Acces, NonConnecte401SousApiSinonRedirectionAvecSuite) {
    test::AppTest app;
    compte(app, "admin");
    test::Navigateur nav(app);
    // Under /api a script is the caller, so it gets a plain 401 and no redirection, which it would
    // otherwise follow to the HTML of the login page.
    for (auto chemin : {"/api/c/33612345678/messages", "/api/etat", "/api/conversations"}) {
        auto r = nav.get(chemin);
        EXPECT_EQ(r->status, 401) << chemin;
        EXPECT_FALSE(r->has_header("Location")) << chemin;
    }
    EXPECT_EQ(nav.post_json("/api/simulateur/message", "{}")->status, 401);

    // The path alone, URL-encoded; these requests carry no cookie.
    const std::pair<std::string, std::string> pages[] = {
        {"/", "/connexion?suite=%2F"},
        {"/conversations?filtre=equipe", "/connexion?suite=%2Fconversations"},
        {"/c/33612345678", "/connexion?suite=%2Fc%2F33612345678"},
        {"/c/%2B33%206", "/connexion?suite=%2Fc%2F%2B33%206"},
        {"/export.csv", "/connexion?suite=%2Fexport.csv"},  // the guard comes before the role
    };
    // The query string is dropped, so "?filtre=equipe" does not appear in the result. "%2B33%206"
    // is decoded to "+33 6" and encoded again; the plus has to stay %2B, because a bare one in a
    // query would be read back as a space.
    for (const auto& [chemin, attendu] : pages) {
        // Two requests per path: the browser gives the status, and the raw reader gives the header
        // before any decoding.
        EXPECT_EQ(nav.get(chemin)->status, 302) << chemin;
        EXPECT_EQ(lieu_brut(app.port(), chemin), attendu) << chemin;
    }
    auto post = nav.post("/c/33612345678/repondre", {{"texte", "x"}});
    EXPECT_EQ(post->status, 302);
    // A form posted without a session also redirects with its own path. The slashes appear plain
    // here because lieu sees the header after decoding.
    EXPECT_EQ(lieu(post), "/connexion?suite=/c/33612345678/repondre");
    // The stylesheet is served without a login, since the login page needs it.
    EXPECT_EQ(nav.get("/static/style.css")->status, 200);
}

TEST(Acces, EmployeRefuseSurChaqueRouteAdministrateur) {
    test::AppTest app;
    long long admin = compte(app, "admin");
    compte(app, "employe", "employe");
    test::Navigateur nav(app);
    nav.connecter("employe", MDP);

    // The endpoints expected to refuse an employee. When an administrator route is added, its name
    // has to be added here, as the loop skips names it does not find in this set.
    const std::set<std::string> reservees = {
        "export_csv",        "reglages_entreprise",       "reglages_assistant",
        "reglages_horaires", "reglages_connaissances",    "reglages_cle",
        "reglages_whatsapp", "reglages_whatsapp_activer", "reglages_atelier",
        "reglages_equipe",   "reglages_equipe_maj",       "reglages_boutiques"};
    std::set<std::string> vues;
    // Paths and methods come from the application's own route table, so a changed path or an added
    // method is covered without touching the test.
    for (const auto& route : app.app().routeur().routes()) {
        if (!reservees.count(route.endpoint)) continue;
        vues.insert(route.endpoint);
        // Turns a pattern into a real address by putting the administrator's id in place of the
        // parameter. The target is a real account, so the refusal cannot be mistaken for a missing
        // one.
        std::string chemin =
            std::regex_replace(route.motif, std::regex("<int:uid>"), std::to_string(admin));
        for (const auto& methode : route.methodes) {
            // Fields that would change something if the route ran.
            httplib::Params champs{{"identifiant", "intrus"},
                                   {"mot_de_passe", MDP},
                                   {"action", "desactiver"},
                                   {"entreprise", "Intrus"}};
            // The browser sends its valid token with the post, so the 403 comes from the role and
            // not from the token check.
            auto r = methode == "GET" ? nav.get(chemin) : nav.post(chemin, champs);
            EXPECT_EQ(r->status, 403) << methode << " " << chemin;
        }
    }
    // Without this comparison a renamed endpoint would never be visited and the test would still
    // pass.
    EXPECT_EQ(vues, reservees) << "every administrator endpoint is in the route table";
    // A 403 alone does not prove that nothing ran, so the effects of the posted fields are looked
    // for: no new account, and the administrator is still active.
    EXPECT_FALSE(app.store().utilisateur(std::nullopt, "intrus"));
    EXPECT_EQ((*app.store().utilisateur(admin))["actif"], 1);
}

TEST(Acces, NouveauCompte) {
    test::AppTest app;
    compte(app, "admin");
    long long boutique = app.store().creer_boutique("Centre");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);

    const std::string requis = "Identifiant (3 caractères) et mot de passe (8 caractères) requis.";
    // An empty expected identifier marks a case that must be refused. It also decides the expected
    // message level and whether the stored account is looked at.
    struct Cas {
        httplib::Params champs;
        std::string message;
        std::string identifiant = {}, nom = {}, role = {};  // expected account, when created
        Json boutique = nullptr;
    };
    // The cases share one store, so their order matters: the last one is a duplicate only because
    // the third was created as "nouveau.un". A missing or unknown role gives "admin", and a shop
    // id that is not a number gives no shop.
    const std::vector<Cas> cas = {
        {{{"identifiant", " ab "}, {"mot_de_passe", MDP}}, requis},
        {{{"identifiant", "abc"}, {"mot_de_passe", "ééééééé"}}, requis},
        {{{"identifiant", " Nouveau.Un "}, {"mot_de_passe", MDP}},
         "Compte créé.",
         "nouveau.un",
         "nouveau.un",
         "admin"},
        {{{"identifiant", "deux"},
          {"mot_de_passe", MDP},
          {"nom", "  Marie  "},
          {"role", "employe"},
          {"boutique_id", std::to_string(boutique)}},
         "Compte créé.",
         "deux",
         "Marie",
         "employe",
         boutique},
        {{{"identifiant", "trois"},
          {"mot_de_passe", MDP},
          {"role", "superviseur"},
          {"boutique_id", "abc"}},
         "Compte créé.",
         "trois",
         "trois",
         "admin"},
        {{{"identifiant", "NOUVEAU.UN"}, {"mot_de_passe", MDP}}, "Cet identifiant existe déjà."},
    };
    for (const auto& c : cas) {
        auto r = nav.post("/reglages/equipe", c.champs);
        EXPECT_EQ(lieu(r), "/reglages?onglet=equipe");
        auto [niveau, message] = dernier_flash(nav);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(niveau, c.identifiant.empty() ? "alerte" : "ok");
        if (c.identifiant.empty()) continue;
        auto u = app.store().utilisateur(std::nullopt, c.identifiant);
        // Stops the test here if the account is missing, because the lines below dereference it.
        ASSERT_TRUE(u) << c.identifiant;
        EXPECT_EQ((*u)["nom"], c.nom);
        EXPECT_EQ((*u)["role"], c.role);
        EXPECT_EQ((*u)["boutique_id"], c.boutique);
    }
    // The first administrator and the three accounts created; the refused cases added nothing.
    EXPECT_EQ(app.store().utilisateurs().size(), 4u);

    // A well-formed id that matches no shop is refused with 400, unlike "abc" above, which was
    // simply ignored. No account may be left behind.
    auto r = nav.post("/reglages/equipe",
                      {{"identifiant", "quatre"}, {"mot_de_passe", MDP}, {"boutique_id", "999"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_FALSE(app.store().utilisateur(std::nullopt, "quatre"));
    test::Navigateur marie(app);
    marie.connecter("deux", MDP);
}

TEST(Acces, NomEtBoutiqueDUnMembreModifies) {
    test::AppTest app;
    compte(app, "admin");
    long long awa = compte(app, "awa", "employe");
    long long centre = app.store().creer_boutique("Centre");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    const std::string chemin = "/reglages/equipe/" + std::to_string(awa);

    struct Cas {
        std::string nom, boutique;
        Json nom_attendu, boutique_attendue;
    };
    // The second case starts from the result of the first, so it shows values being removed: an
    // empty name falls back to the identifier "awa", and an empty shop clears the link to the
    // first one.
    for (const auto& c :
         std::vector<Cas>{{"  Awa Koné ", std::to_string(centre), "Awa Koné", centre},
                          {"", "", "awa", nullptr}}) {
        auto r =
            nav.post(chemin, {{"action", "profil"}, {"nom", c.nom}, {"boutique_id", c.boutique}});
        EXPECT_EQ(lieu(r), "/reglages?onglet=equipe");
        EXPECT_EQ(dernier_flash(nav),
                  (std::pair<std::string, std::string>{"ok", "Compte mis à jour."}));
        auto u = *app.store().utilisateur(awa);
        EXPECT_EQ(u["nom"], c.nom_attendu);
        EXPECT_EQ(u["boutique_id"], c.boutique_attendue);
        EXPECT_EQ(u["role"], "employe") << "nothing else changes";
        EXPECT_EQ(u["actif"], 1);
    }
    // The shop is checked before anything is written: the valid new name in the same form must not
    // be stored either.
    auto r = nav.post(chemin, {{"action", "profil"}, {"nom", "Autre"}, {"boutique_id", "999"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ((*app.store().utilisateur(awa))["nom"], "awa");
    EXPECT_EQ(nav.post("/reglages/equipe/999", {{"action", "profil"}, {"nom", "X"}})->status, 404);

    // The page shows each member's current values, and deactivation asks first.
    std::string page = nav.get("/reglages?onglet=equipe")->body;
    EXPECT_NE(page.find(R"(id="nom-)" + std::to_string(awa) + R"(" name="nom" value="awa")"),
              std::string::npos);
    EXPECT_NE(
        page.find(
            R"(value="desactiver" class="danger" data-confirmer="Désactiver le compte de awa ?)"),
        std::string::npos);
}

// The store holds two administrators but only one active, so a rule that counted roles without the
// active flag would let the last usable one go.
TEST(Acces, DernierAdministrateurActifGarde) {
    test::AppTest app;
    long long admin = compte(app, "admin");
    long long dormeur = compte(app, "dormeur", "admin", false);
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    const std::string garde = "Il faut garder au moins un administrateur actif.";

    for (auto action : {"desactiver", "retrograder"}) {
        nav.post("/reglages/equipe/" + std::to_string(admin), {{"action", action}});
        EXPECT_EQ(dernier_flash(nav), (std::pair<std::string, std::string>{"alerte", garde}));
        auto u = *app.store().utilisateur(admin);
        EXPECT_EQ(u["actif"], 1);
        EXPECT_EQ(u["role"], "admin");
    }
    // An inactive administrator never counts as the last one.
    nav.post("/reglages/equipe/" + std::to_string(dormeur), {{"action", "desactiver"}});
    // Accepted because the active administrator count stays at one whatever happens to this
    // account.
    EXPECT_EQ(dernier_flash(nav).second, "Compte mis à jour.");
    nav.post("/reglages/equipe/" + std::to_string(dormeur), {{"action", "retrograder"}});
    EXPECT_EQ(dernier_flash(nav).second, "Compte mis à jour.");
    EXPECT_EQ((*app.store().utilisateur(dormeur))["role"], "employe");
}

TEST(Acces, ChangementDeCompte) {
    test::AppTest app;
    compte(app, "admin");
    long long emp = compte(app, "emp", "employe");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    const std::string chemin = "/reglages/equipe/" + std::to_string(emp);

    struct Cas {
        httplib::Params champs;
        std::string niveau, message;
        // Column of the account that is read back after the action, compared with valeur.
        const char* champ;
        Json valeur;
    };
    // Run in order on one account, each case starting from the state left by the one before: off,
    // on, administrator, employee. The unknown action answers "ok" but changes nothing, so the
    // role is still "employe" despite the role field sent with it.
    const std::vector<Cas> cas = {
        {{{"action", "desactiver"}}, "ok", "Compte mis à jour.", "actif", 0},
        {{{"action", "activer"}}, "ok", "Compte mis à jour.", "actif", 1},
        {{{"action", "promouvoir"}}, "ok", "Compte mis à jour.", "role", "admin"},
        {{{"action", "retrograder"}}, "ok", "Compte mis à jour.", "role", "employe"},
        {{{"action", "inconnue"}, {"role", "admin"}},
         "ok",
         "Compte mis à jour.",
         "role",
         "employe"},
        {{{"action", "mot_de_passe"}, {"mot_de_passe", "ééééééé"}},
         "alerte",
         "Mot de passe : 8 caractères minimum.",
         "actif",
         1},
    };
    for (const auto& c : cas) {
        auto r = nav.post(chemin, c.champs);
        EXPECT_EQ(lieu(r), "/reglages?onglet=equipe");
        EXPECT_EQ(dernier_flash(nav), (std::pair{c.niveau, c.message})) << c.message;
        EXPECT_EQ((*app.store().utilisateur(emp))[c.champ], c.valeur) << c.champ;
    }
    auto hash_avant = (*app.store().utilisateur(emp))["mot_de_passe"];
    EXPECT_EQ(hash_avant, hache()) << "a refused reset keeps the password";

    nav.post(chemin, {{"action", "mot_de_passe"}, {"mot_de_passe", "nouveau-mdp"}});
    EXPECT_EQ(dernier_flash(nav).second, "Compte mis à jour.");
    test::Navigateur employe(app);
    employe.connecter("emp", "nouveau-mdp");

    EXPECT_EQ(nav.post("/reglages/equipe/9999", {{"action", "activer"}})->status, 404);
    // Neither address reaches an account: 9999 is a number that matches none, and "abc" does not
    // fit the numeric parameter of the route. Both give 404.
    EXPECT_EQ(nav.post("/reglages/equipe/abc", {{"action", "activer"}})->status, 404);
}

TEST(Acces, AutoDesactivationFermeLaSessionALaRequeteSuivante) {
    test::AppTest app;
    long long moi = compte(app, "admin");
    // A second active administrator is needed, otherwise the rule protecting the last one would
    // refuse the deactivation.
    compte(app, "second");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    auto r = nav.post("/reglages/equipe/" + std::to_string(moi), {{"action", "desactiver"}});
    EXPECT_EQ(lieu(r), "/reglages?onglet=equipe");
    EXPECT_EQ(dernier_flash(nav).second, "Compte mis à jour.");

    // The deactivating request itself was still answered normally. The next one finds the account
    // inactive, empties the session and sends the browser to the login page.
    EXPECT_EQ(lieu(nav.get("/conversations")), "/connexion?suite=/conversations");
    EXPECT_FALSE(connecte(nav));
    // The form comes back with 200 instead of the 302 of a success, although the password is
    // right.
    EXPECT_EQ(essai(nav, "admin", MDP)->status, 200);
    EXPECT_FALSE(connecte(nav));
}

TEST(Acces, DeconnexionVideLaSession) {
    test::AppTest app;
    compte(app, "admin");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    std::string jeton = nav.jeton();
    // Logging out changes state, so it takes a post with the token. A plain link or a page loaded
    // in advance must not end the session.
    EXPECT_EQ(nav.get("/deconnexion")->status, 405);
    EXPECT_TRUE(connecte(nav));
    EXPECT_EQ(nav.post("/deconnexion", {}, false)->status, 403);
    EXPECT_TRUE(connecte(nav));

    auto r = nav.post("/deconnexion");
    EXPECT_EQ(lieu(r), "/connexion");
    // The whole session goes, token included, and not just the user id. The checks below confirm
    // that the token in use afterwards is a different one.
    EXPECT_EQ(nav.session(), Json::object());
    EXPECT_EQ(lieu(nav.get("/")), "/connexion?suite=/");
    EXPECT_FALSE(nav.jeton().empty());
    EXPECT_NE(nav.jeton(), jeton);
}

TEST(Acces, MotDePassePersonnel) {
    test::AppTest app;
    compte(app, "admin");
    compte(app, "emp", "employe");
    test::Navigateur nav(app);
    // Done as an employee on purpose: this form is open to every account, unlike the team pages.
    nav.connecter("emp", MDP);

    const std::string regle = "Nouveau mot de passe : 8 caractères minimum, deux fois identique.";
    struct Cas {
        std::string actuel, nouveau, confirmation, niveau, message;
    };
    // The successful case has to be last, as it makes MDP wrong for any that would follow. The
    // seven accented letters match each other but are too short, and the trailing space in the
    // fourth case counts as a difference because passwords are not trimmed.
    const Cas cas[] = {
        {"", "nouveau-mdp", "nouveau-mdp", "alerte", "Mot de passe actuel incorrect."},
        {"motdepasse", "nouveau-mdp", "nouveau-mdp", "alerte", "Mot de passe actuel incorrect."},
        {MDP, "ééééééé", "ééééééé", "alerte", regle},
        {MDP, "nouveau-mdp", "nouveau-mdp ", "alerte", regle},
        {MDP, "nouveau-mdp", "nouveau-mdp", "ok", "Mot de passe changé."},
    };
    for (const auto& c : cas) {
        auto r = nav.post(
            "/reglages/compte",
            {{"actuel", c.actuel}, {"nouveau", c.nouveau}, {"confirmation", c.confirmation}});
        EXPECT_EQ(lieu(r), "/reglages?onglet=compte");
        EXPECT_EQ(dernier_flash(nav), (std::pair{c.niveau, c.message}));
    }
    EXPECT_TRUE(connecte(nav)) << "changing one's password keeps the session";
    test::Navigateur ailleurs(app);
    // A second browser proves that the stored password really changed: the old one fails with 200
    // before the new one is used.
    EXPECT_EQ(essai(ailleurs, "emp", MDP)->status, 200);
    ailleurs.connecter("emp", "nouveau-mdp");
}

namespace {

// Whether a cookie still opens the console.
bool ouverte(test::AppTest& app, const std::string& cookie) {
    httplib::Client client("127.0.0.1", app.port());
    // Sends nothing but the cookie, so the answer depends on the session alone: 200 while it is
    // valid, 401 once it has ended.
    auto r = client.Get("/api/etat", {{"Cookie", cookie}});
    return r && r->status == 200;
}

// A tab's event stream, open once its first event came.
class Flux {
  public:
    // Waits up to five seconds for the first event, so that the action under test cannot run
    // before the stream is established.
    Flux(int port, const std::string& cookie) : brut_(port, "/api/flux", cookie) {
        brut_.lire_jusqu_a("retry: ", std::chrono::seconds(5));
    }
    bool ouvert() const {
        // Both parts are needed: a refused request ends without ever sending "retry: ", and a
        // stream that did start may have been closed since.
        return brut_.recu().find("retry: ") != std::string::npos && !brut_.fini();
    }
    // Whether the server ends it within `delai`, telling the tab why.
    bool fini_dans(std::chrono::milliseconds delai) {
        // Waits for the closing first and searches the received text afterwards, once the last
        // event had time to arrive. A stream that closes without the event gives false.
        return brut_.ferme_par_le_serveur(delai) &&
               brut_.recu().find("event: fin_session\n") != std::string::npos;
    }

  private:
    test::OngletBrut brut_;
};

}  // namespace

// Each action on the employee's account, and which of three cookies still
// open the console after it: the one of the browser that acted (`acteur`), a
// copy of it taken before, and another login of the same employee. The event
// streams of those that end close within a second, the others stay open.
TEST(Acces, SessionsQuiSeTerminent) {
    struct Cas {
        const char* action;
        bool par_l_employe;  // else by an administrator
        httplib::Params champs;
        // Expected answers of ouverte after the action, in the order described above the test.
        bool acteur, copie, autre;
    };
    const char* RESET = "/reglages/equipe/";
    // Logging out or in again ends only the session used, which the copy shares. Changing one's
    // own password also ends the other login but keeps the acting browser. A reset or a
    // deactivation by an administrator ends all three, and a change of role ends none.
    const std::vector<Cas> cas = {
        {"/deconnexion", true, {}, false, false, true},
        {"/connexion", true, {{"identifiant", "emp"}, {"mot_de_passe", MDP}}, true, false, true},
        {"/reglages/compte",
         true,
         {{"actuel", MDP}, {"nouveau", "nouveau-mdp"}, {"confirmation", "nouveau-mdp"}},
         true,
         false,
         false},
        {RESET,
         false,
         {{"action", "mot_de_passe"}, {"mot_de_passe", "nouveau-mdp"}},
         false,
         false,
         false},
        {RESET, false, {{"action", "desactiver"}}, false, false, false},
        {RESET, false, {{"action", "promouvoir"}}, true, true, true},
    };
    for (const auto& c : cas) {
        const std::string quoi =
            std::string(c.action) + (c.champs.empty() ? "" : " " + c.champs.begin()->second);
        // A new application for each case, because the actions change the password, the role or
        // the active flag that the next case starts from.
        test::AppTest app;
        compte(app, "admin");
        long long emp = compte(app, "emp", "employe");
        test::Navigateur employe(app), ailleurs(app), admin(app);
        employe.connecter("emp", MDP);
        ailleurs.connecter("emp", MDP);
        admin.connecter("admin", MDP);
        // A real copy of the string: the browser's own cookie is replaced when the action renews
        // the session, and the former value is what has to be tried again.
        const std::string copie = employe.cookie();
        employe.get("/reponses");  // the token for the action
        Flux flux_copie(app.port(), copie), flux_ailleurs(app.port(), ailleurs.cookie());
        ASSERT_TRUE(flux_copie.ouvert() && flux_ailleurs.ouvert()) << quoi;

        auto r = c.par_l_employe ? employe.post(c.action, c.champs)
                                 : admin.post(c.action + std::to_string(emp), c.champs);
        ASSERT_EQ(r->status, 302) << quoi;
        // When an administrator acted, the employee's browser received no new cookie, so the copy
        // stands for it. That is why both columns agree in those rows of the table.
        const std::string& acteur = c.par_l_employe ? employe.cookie() : copie;
        EXPECT_EQ(ouverte(app, acteur), c.acteur) << quoi;
        EXPECT_EQ(ouverte(app, copie), c.copie) << quoi;
        EXPECT_EQ(ouverte(app, ailleurs.cookie()), c.autre) << quoi;
        // No action on the employee may touch the administrator's own session.
        EXPECT_TRUE(ouverte(app, admin.cookie())) << quoi;
        if (c.par_l_employe && c.acteur) {
            EXPECT_NE(acteur, copie) << quoi << ": the session id is renewed";
        }
        EXPECT_EQ(flux_copie.fini_dans(std::chrono::seconds(1)), !c.copie) << quoi;
        // A stream expected to stay open makes this wait run to its end, so it gets 300 ms; one
        // expected to close gets the full second.
        EXPECT_EQ(flux_ailleurs.fini_dans(std::chrono::milliseconds(c.autre ? 300 : 1000)),
                  !c.autre)
            << quoi;
    }
}

// A session outlives a restart of the program and ends 12 hours after its
// last request, however often its cookie was renewed before.
TEST(Acces, SessionsSurviventAuRedemarrageEtExpirent) {
    // Declared outside both applications, so the time goes on across the restart instead of
    // starting again.
    Pendule pendule;
    std::string cookie;
    // The random suffix keeps runs apart, so that none finds the database of another.
    const auto dossier = fs::temp_directory_path() / ("velk-sessions-" + crypto::hasard_hex(6));
    {
        test::AppTest app(pendule.options(), dossier);
        compte(app, "admin");
        test::Navigateur nav(app);
        nav.connecter("admin", MDP);
        cookie = nav.cookie();
        // The database holds no id a copy of it could put in a cookie.
        const std::string sid = nav.session()["sid"];
        // Opens the database file directly, beside the running application, to see what is really
        // stored.
        store::Connexion cx(app.store().chemin());
        const Json ids = store::Instruction(cx, "SELECT id FROM sessions").lignes();
        // One login has made one row. This is checked first because the next line reads that row.
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids[0]["id"].get<std::string>().find(sid), std::string::npos);
    }
    // The first application was destroyed at the end of the block above. This one opens the same
    // folder, which amounts to a restart.
    test::AppTest app(pendule.options(), dossier);
    test::Navigateur nav(app);
    // Puts the old cookie in a browser that never logged in, so that only the stored session can
    // open the console.
    nav.cookie() = cookie;
    // 6 + 11 + 11 makes 28 hours since the login, far beyond 12, while no gap between two requests
    // reaches 12. With an end fixed at the login, the second request would already fail.
    for (int heures : {6, 11, 11}) {  // each request moves the end 12 hours on
        pendule.avancer(heures * 3600);
        ASSERT_EQ(nav.get("/api/etat")->status, 200) << heures;
    }
    // Kept aside because the 401 below may change the browser's cookie; trying it again shows that
    // the session ended on the server as well.
    const std::string garde = nav.cookie();
    // Exactly 12 hours after the last request is already too late: the limit itself is excluded.
    pendule.avancer(12 * 3600);
    EXPECT_EQ(nav.get("/api/etat")->status, 401);
    EXPECT_FALSE(ouverte(app, garde));
    // Stopped before its folder is deleted, so that the database is no longer in use.
    app.arreter();
    fs::remove_all(dossier);
}

// An address that logged in goes first for 30 days, restarts included; one
// that only failed never does.
TEST(Acces, AdressesDeConfianceGardeesAuRedemarrage) {
    Pendule pendule;
    const auto dossier = fs::temp_directory_path() / ("velk-confiance-" + crypto::hasard_hex(6));
    {
        test::AppTest app(pendule.options(), dossier);
        compte(app, "admin");
        test::Navigateur(app, "127.0.0.5").connecter("admin", MDP);
        test::Navigateur echec(app, "127.0.0.6");
        EXPECT_EQ(essai(echec, "admin", "mauvais")->status, 200);
    }
    test::AppTest app(pendule.options(), dossier);
    auto connue = [&](const char* adresse) {
        // The store is given the oldest login time that still counts, which is the present minus
        // the trust period.
        return app.store().adresse_connue(adresse, pendule.t->load() - pages::CONFIANCE_S);
    };
    EXPECT_TRUE(connue("127.0.0.5"));
    EXPECT_FALSE(connue("127.0.0.6"));
    // The login is now exactly as old as the period, which no longer counts. The clock stood still
    // until here, so no margin is needed.
    pendule.avancer(pages::CONFIANCE_S);
    EXPECT_FALSE(connue("127.0.0.5"));
    app.arreter();
    fs::remove_all(dossier);
}

// Failures count per identifier and address: five wrong passwords from one
// computer block that computer only, never the owner typing elsewhere.
TEST(Acces, EchecsComptesParAdresse) {
    test::AppTest app;
    compte(app, "admin");
    test::Navigateur intrus(app, "127.0.0.2"), proprietaire(app, "127.0.0.1");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(essai(intrus, "admin", "mauvais-mdp")->status, 200);
    // Even the right password is refused from this address, which shows that the block and not the
    // password decides.
    EXPECT_EQ(essai(intrus, "admin", MDP)->status, 429);
    EXPECT_EQ(essai(proprietaire, "admin", MDP)->status, 302);
    EXPECT_TRUE(connecte(proprietaire));
    EXPECT_EQ(essai(intrus, "admin", MDP)->status, 429) << "the owner's success clears nothing";
}

// Past the per-address rule, one identifier takes at most 30 failures in the
// window whatever the addresses; an IPv6 client is its /64.
TEST(Acces, EchecsBornesParIdentifiantEtParBlocIPv6) {
    pages::EchecsConnexion echecs;
    const long long t = 1'000'000;
    for (int i = 0; i < pages::ESSAIS_MAX_IDENTIFIANT; ++i)
        ASSERT_TRUE(echecs.tenter("admin", "127.0.0." + std::to_string(i / 5 + 2), t)) << i;
    EXPECT_TRUE(echecs.tenter("admin", "127.0.0.100", t)) << "a new address: its own first try";
    EXPECT_FALSE(echecs.tenter("admin", "127.0.0.100", t)) << "then the account's total holds";
    EXPECT_TRUE(echecs.tenter("autre", "127.0.0.100", t));
    // All attempts so far bear the time t, so they leave the window together once it has moved by
    // its full length.
    EXPECT_TRUE(echecs.tenter("admin", "127.0.0.100", t + pages::BLOCAGE_S)) << "the window slides";

    // The first five addresses share the prefix 2001:db8:0:1 and use up its five attempts, so ::9
    // is the sixth and is refused. 2001:db8:0:2 is another block with its own count.
    const struct {
        const char* adresse;
        bool admis;
    } cas[] = {
        {"2001:db8:0:1::1", true},    {"2001:db8:0:1::2", true},      {"2001:db8:0:1:a::", true},
        {"2001:db8:0:1::ffff", true}, {"2001:db8:0:1:1:2:3:4", true}, {"2001:db8:0:1::9", false},
        {"2001:db8:0:2::1", true},    {"::ffff:10.0.0.1", true},
    };
    for (const auto& c : cas) EXPECT_EQ(echecs.tenter("bob", c.adresse, t), c.admis) << c.adresse;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(echecs.tenter("bob", "::ffff:10.0.0.2", t));
    EXPECT_TRUE(echecs.tenter("bob", "::ffff:10.0.0.2", t)) << "IPv4 in IPv6 is one address";
}

// A hash made with the former, heavier parameters still opens the account,
// and is replaced by one of the current parameters at that login.
TEST(Acces, AncienHacheAccepteEtRemplace) {
    test::AppTest app;
    // The constant covers the longest hash string with its closing zero, so the buffer can be used
    // as a C string.
    char ancien[crypto_pwhash_STRBYTES];
    // Built with libsodium directly, since the program's own hashing function uses the current
    // parameters. The call returns 0 on success and fails when it cannot get the memory it needs.
    ASSERT_EQ(crypto_pwhash_str(ancien, MDP.data(), MDP.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    long long uid = app.store().creer_utilisateur("admin", "Admin", ancien, "admin");
    test::Navigateur nav(app);
    nav.connecter("admin", MDP);
    const auto hache_actuel = (*app.store().utilisateur(uid))["mot_de_passe"].get<std::string>();
    // The login above had the typed password at hand, the only moment when a new hash can be made
    // from it.
    EXPECT_NE(hache_actuel, ancien);
    EXPECT_FALSE(crypto::mot_de_passe_a_rehacher(hache_actuel));
    test::Navigateur encore(app);
    // A second login checks that the replacement hash still belongs to the same password.
    encore.connecter("admin", MDP);
}

// The session cookie is kept to HTTPS when the page came over it, through a
// proxy that says so; over plain HTTP a Secure cookie would never come back.
TEST(Acces, CookieSecureQuandLaPageVientEnHttps) {
    test::AppTest app;
    const struct {
        httplib::Headers entetes;
        bool securise;
    } cas[] = {
        {{}, false},
        {{{"X-Forwarded-Proto", "https"}}, true},
        {{{"X-Forwarded-Proto", "HTTPS"}}, true},
        {{{"X-Forwarded-Proto", "http"}}, false},
        {{{"Forwarded", "for=192.0.2.60;proto=https;by=203.0.113.43"}}, true},
        {{{"Forwarded", "for=192.0.2.60;proto=http"}}, false},
    };
    for (const auto& c : cas) {
        // The connection is plain HTTP in each case; only the headers of the proxy differ, and
        // they alone decide. The scheme is compared without regard to case, and in Forwarded it is
        // found among other parameters.
        httplib::Client client("127.0.0.1", app.port());
        auto r = client.Get("/connexion", c.entetes);
        ASSERT_TRUE(r);
        const std::string cookie = r->get_header_value("Set-Cookie");
        const std::string quoi = c.entetes.empty() ? "plain" : c.entetes.begin()->second;
        EXPECT_NE(cookie.find("HttpOnly; SameSite=Lax"), std::string::npos) << quoi;
        // Compares two booleans, so a Secure flag that should not be there fails the test just
        // like a missing one.
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.securise) << quoi;
    }
}

// Failures elsewhere never lock the owner out: 30 wrong passwords from six
// other computers leave the account open to every address that has not
// failed, the shop's own computer first, while the six stay held.
TEST(Acces, LeProprietaireNeSeBloqueJamaisParLesEchecsDesAutres) {
    test::AppTest app;
    compte(app, "patron");
    for (int i = 0; i < pages::ESSAIS_MAX_IDENTIFIANT; ++i) {
        test::Navigateur autre(app, "127.0.0." + std::to_string(i / pages::ESSAIS_MAX + 2));
        ASSERT_EQ(essai(autre, "patron", "mauvais")->status, 200) << i;
    }
    const struct {
        const char* source;
        std::string mdp;
        int statut;
    } cas[] = {
        {"", MDP, 302},                  // the shop's own computer
        {"127.0.0.60", MDP, 302},        // another computer that never failed
        {"127.0.0.61", "mauvais", 200},  // its own first failure is counted...
        {"127.0.0.61", MDP, 429},        // ...and the account's total then holds it
        {"127.0.0.3", MDP, 429},         // one of the six
    };
    for (const auto& c : cas) {
        test::Navigateur nav(app, c.source);
        EXPECT_EQ(essai(nav, "patron", c.mdp)->status, c.statut) << c.source << " " << c.mdp;
    }
}
