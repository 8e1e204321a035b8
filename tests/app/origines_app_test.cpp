// Only the console's own names, and changes only from its own pages: a page
// of another site, resolved to this computer or posting to it, drives
// nothing. Through HTTP against the program.
#include <gtest/gtest.h>

#include "commun/plateforme.h"
#include "support_app.h"

using namespace velk;

namespace {

const char* const REFUS_NOM = "Cette adresse n'est pas celle de la console.";
const char* const REFUS_ORIGINE =
    "Cette demande vient d'une page qui n'est pas celle de la console.";

// The result is tested first, so a request that got no answer counts as not refused instead of
// being dereferenced. Both refusals are a 403, and only the text tells which rule stopped the
// request.
bool refusee(const httplib::Result& r, const char* texte) {
    return r && r->status == 403 && r->body.find(texte) != std::string::npos &&
           r->get_header_value("Content-Type") == "text/html; charset=utf-8";
}

}  // namespace

TEST(Origines, SeulsLesNomsDeLaConsoleSontServis) {
    // The public name is set in mixed case while the cases below ask for it in lower case, so the
    // match has to ignore case. The trailing dot of a fully qualified name must be accepted too.
    test::AppTest app(test::options_env({{"VELK_WA_NOM_PUBLIC", "Boutique.Example.fr"}}));
    const std::string port = std::to_string(app.port());
    const std::string machine = plateforme::nom_machine();
    // The last two cases begin with an accepted name, which catches a check that compares only the
    // start of the host. When the machine has no name, its entry shrinks to ":port" and is
    // expected to be refused.
    const struct {
        std::string hote;
        bool servi;
    } cas[] = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LOCALHOST", true},
        {"console.localhost:" + port, true},
        {"[::1]:" + port, true},
        {"192.168.1.20:" + port, true},  // the machine's address on the shop's network
        {machine + ":" + port, !machine.empty()},
        {"boutique.example.fr", true},  // the proxy's public name
        {"boutique.example.fr.", true},
        {"rebind.evil.example", false},
        {"rebind.evil.example:" + port, false},
        {"127.0.0.1.evil.example", false},
        {"boutique.example.fr.evil.example", false},
    };
    for (const auto& c : cas) {
        // A new Navigateur for each case: emplace adds a header without replacing one of the same
        // name, so a shared one would pile up Host lines.
        test::Navigateur nav(app);
        nav.entetes_en_plus().emplace("Host", c.hote);
        auto r = nav.get("/connexion");
        ASSERT_TRUE(r) << c.hote;
        if (c.servi)
            EXPECT_EQ(r->status, 200) << c.hote;
        else
            EXPECT_TRUE(refusee(r, REFUS_NOM)) << c.hote << " " << r->status << " " << r->body;
        // Checked both ways: a served page must set a cookie, and a refused one must set none.
        EXPECT_EQ(r->get_header_value("Set-Cookie").empty(), !c.servi) << c.hote;
    }

    // The installation under a foreign name creates nobody.
    test::Navigateur intrus(app);
    intrus.entetes_en_plus().emplace("Host", "rebind.evil.example");
    auto r = intrus.post("/installation",
                         {{"entreprise", "Pirate"},
                          {"identifiant", "pirate"},
                          {"mot_de_passe", "motdepasse1"},
                          {"confirmation", "motdepasse1"}},
                         false);
    EXPECT_TRUE(refusee(r, REFUS_NOM));
    // The store is read as well as the status, since a 403 sent after the account was created
    // would pass the check above.
    EXPECT_TRUE(app.store().utilisateurs().empty());
    // Meta's notifications and the static files keep any name: a signature
    // admits the one, the others change nothing.
    EXPECT_EQ(intrus.get("/static/app.js")->status, 200);
    EXPECT_EQ(intrus.post("/webhook/meta", {}, false)->status, 403);
}

TEST(Origines, LesChangementsViennentDesPagesDeLaConsole) {
    test::AppTest app;
    test::Navigateur admin(app);
    admin.connecter_admin();
    // The port is part of an origin, so the same address on port 1 counts below as another site.
    // When both headers are present, a foreign Origin outweighs a Referer of the console's own. In
    // the last case, what stands before the "@" is user information, and the host is evil.example.
    const std::string moi = "http://127.0.0.1:" + std::to_string(app.port());
    const struct {
        const char* nom;
        httplib::Headers entetes;
        bool admise;
    } cas[] = {
        {"neither Origin nor Referer", {}, true},
        {"same Origin", {{"Origin", moi}}, true},
        {"same Referer", {{"Referer", moi + "/reponses?x=1"}}, true},
        {"Origin of another site", {{"Origin", "http://evil.example"}}, false},
        {"Origin on another port", {{"Origin", "http://127.0.0.1:1"}}, false},
        {"Origin null", {{"Origin", "null"}}, false},
        {"Referer of another site", {{"Referer", "http://evil.example/page"}}, false},
        {"own Referer, foreign Origin",
         {{"Origin", "http://evil.example"}, {"Referer", moi + "/"}},
         false},
        {"credentials that look like the console",
         {{"Origin", "http://127.0.0.1:" + std::to_string(app.port()) + "@evil.example"}},
         false},
    };
    int n = 0;
    for (const auto& c : cas) {
        // Assignment replaces the whole set, so no Origin or Referer lingers from the case before.
        admin.entetes_en_plus() = c.entetes;
        // Each case has its own title, "Réponse 0" for the first, so the search in the store below
        // cannot take an earlier case's reply for this one.
        const std::string titre = "Réponse " + std::to_string(n++);
        auto r = admin.post("/reponses", {{"titre", titre}, {"texte", "Bonjour"}});
        ASSERT_TRUE(r) << c.nom;
        if (c.admise)
            EXPECT_EQ(r->status, 302) << c.nom;
        else
            EXPECT_TRUE(refusee(r, REFUS_ORIGINE)) << c.nom << " " << r->status;
        bool gardee = false;
        for (const auto& rr : app.store().reponses_rapides()) gardee |= rr["titre"] == titre;
        // An admitted change must be stored and a refused one must leave no trace, whatever the
        // status said.
        EXPECT_EQ(gardee, c.admise) << c.nom;
        // Reading stays open to links from elsewhere.
        EXPECT_EQ(admin.get("/reponses")->status, 200) << c.nom;
    }
}
