// Dashboard, CSV export and quick replies over HTTP, on a store whose clock
// the test sets.
#include <gtest/gtest.h>

#include <chrono>

#include "commun/crypto.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono;

namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding and show accents
// correctly.
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view EN_TETE = "date;telephone;prenom;auteur;employe;texte\r\n";

std::size_t compter(const std::string& texte, const std::string& motif) {
    std::size_t n = 0;
    // The search resumes one character further, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// Here n counts repetitions, not bytes: "é" takes two bytes in UTF-8, so 75 of them make 150
// bytes. The tests on length limits rely on this.
std::string repete(const std::string& motif, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += motif;
    return s;
}

bool contient(const std::string& texte, const std::string& motif) {
    return texte.find(motif) != std::string::npos;
}

class Tableau : public test::AppConnectee {
  protected:
    // The clock stands at 10:00 on 10 March 2025, local time, and the store dates its rows by it.
    // The tests can thus write dates and delays out in full.
    Tableau()
        : AppConnectee(
              {.heure = Instant{local_days{2025y / March / 10} + 10h}, .store_a_l_heure = true}) {}

    std::string page(const std::string& chemin) {
        auto r = nav->get(chemin);
        EXPECT_EQ(r->status, 200) << chemin;
        return r ? r->body : std::string();
    }
};

TEST_F(Tableau, PeriodeEtEchelleDuGraphique) {
    struct Cas {
        std::string requete;
        int jours;
    };
    // 7 and 90 are accepted; a number that is not offered, a word and no value at all fall back to
    // 30 days.
    for (const auto& c : std::vector<Cas>{{"/?jours=7", 7},
                                          {"/?jours=90", 90},
                                          {"/?jours=14", 30},
                                          {"/?jours=abc", 30},
                                          {"/", 30}}) {
        std::string html = page(c.requete);
        EXPECT_TRUE(contient(html, "Activité des " + std::to_string(c.jours) + " derniers jours."))
            << c.requete;
        // One bar for each day of the period, even though no message exists yet.
        EXPECT_EQ(compter(html, "class=\"serie-recus\""), static_cast<std::size_t>(c.jours))
            << c.requete;
        EXPECT_TRUE(contient(html, "<span class=\"echelle\">1</span>")) << "no message: maxi 1";
    }
    // Today gets two customer messages and one from the agent, and yesterday one more. The scale
    // of 3 is the busiest day with both sides counted: customers alone would give 2, and the sum
    // of the two days 4.
    for (auto t : {Auteur::client, Auteur::client, Auteur::agent})
        store().ajouter("33611111111", t, "x");
    // Goes back one day so that the store dates the next message yesterday, then returns to the
    // present before the page is asked for.
    avancer(-86400);
    store().ajouter("33622222222", Auteur::client, "hier");
    avancer(86400);
    EXPECT_TRUE(contient(page("/?jours=7"), "<span class=\"echelle\">3</span>"));
}

TEST_F(Tableau, ChiffresMotifsEtEquipe) {
    // With no conversation there is no rate or median to work out, so the page shows a dash and
    // not a zero.
    std::string vide = page("/");
    EXPECT_TRUE(contient(vide, "id=\"taux-agent\">—<"));
    EXPECT_TRUE(contient(vide, "id=\"delai-median\">—<"));

    store().ajouter("33611111111", Auteur::client, "Mon écran est cassé, c'est inadmissible");
    store().passer_a_humain("33611111111", "litige_ou_plainte", "Client mécontent", Urgence::haute);
    // 240 seconds pass between the hand-over and the technician's answer, which gives the median
    // of 4 min.
    avancer(240);
    store().ajouter("33611111111", Auteur::technicien, "Je m'en occupe.", admin);
    // This second conversation is never handed over, so one of two stayed with the agent: 50 %.
    store().ajouter("33622222222", Auteur::client, "Merci !");

    std::string html = page("/");
    EXPECT_TRUE(contient(html, "id=\"taux-agent\">50 %<"));
    EXPECT_TRUE(contient(html, "id=\"delai-median\">4 min<"));
    EXPECT_TRUE(contient(html, "Litige / plainte"));
    EXPECT_TRUE(contient(html, "<td>Admin</td><td>1</td>"));
    EXPECT_TRUE(contient(html, "href=\"/export.csv\"")) << "administrators see the export";
}

TEST_F(Tableau, AttenteMontreLesSixDernieresEchappees) {
    const std::vector<std::string> prenoms = {"Alice", "Bruno", "Chloé", "David",
                                              "Emma",  "Farid", "Gina",  "Hugo"};
    for (std::size_t i = 0; i < prenoms.size(); ++i) {
        std::string tel = "3361111110" + std::to_string(i);
        // The hostile text goes to the last customer, i = 7, who is sure to be among the six
        // shown. Otherwise its absence from the page would prove nothing.
        store().passer_a_humain(tel, "urgence", i == 7 ? "<img src=x onerror=alert(1)>" : "",
                                Urgence::haute);
        store().maj_conversation(tel, {{"prenom", prenoms[i]}});
        // One minute between hand-overs gives each its own time, so the order on the page is
        // certain.
        avancer(60);
    }
    std::string html = page("/");
    // Of the eight, the two oldest, Alice and Bruno (i = 0 and 1), must be left out. The angle
    // brackets around the name make the search match a whole element.
    for (std::size_t i = 0; i < prenoms.size(); ++i)
        EXPECT_EQ(contient(html, ">" + prenoms[i] + "<"), i >= 2) << prenoms[i];
    EXPECT_LT(html.find(">Hugo<"), html.find(">Chloé<")) << "most recent first";
    EXPECT_FALSE(contient(html, "<img src=x"));
    EXPECT_TRUE(contient(html, "&lt;img src=x onerror=alert(1)&gt;"));
}

TEST_F(Tableau, ExportCsvCiteLesChampsEtNeutraliseLesFormules) {
    const std::string a = "33611111111", b = "33622222222";
    store().conversation(a);
    // A spreadsheet may run a cell that begins with =, +, -, @, a tab or a carriage return as a
    // formula. The names and texts of this test begin with each of them in turn, and the export
    // must put an apostrophe in front.
    store().maj_conversation(a, {{"prenom", "@Zoé"}});
    store().ajouter(a, Auteur::client, "Bonjour; \"ami\"\r\nligne 2");
    store().ajouter(a, Auteur::agent, "=HYPERLINK(\"http://x\")");
    // Internal notes stay out of the export: the expected body has no line for this one.
    store().ajouter(a, Auteur::systeme, "Note interne");
    store().ajouter(a, Auteur::technicien, "-5 € de remise", admin);
    store().ajouter(a, Auteur::client, "\tcaché");
    store().ajouter(a, Auteur::client, "\rretour");
    store().ajouter(b, Auteur::client, "+33 6 12");
    // The name of an employee is exported too, so it is tried as a formula as well. This account
    // never logs in, hence a password hash that is not one.
    store().ajouter(b, Auteur::technicien, "Vu",
                    store().creer_utilisateur("calc", "=1+2", "h", "employe"));
    store().ajouter(b, Auteur::automatique, "Nous revenons vers vous.");

    auto r = nav->get("/export.csv");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=velk-whatsapp-20250310.csv");
    // The clock does not move during this test, so all the lines bear the same date and follow the
    // order in which the messages were added.
    const std::string d = "2025-03-10 10:00:00;";
    // A field with a semicolon, a quote or a line break is put in quotes and its own quotes are
    // doubled; the apostrophe goes inside. The tab alone needs no quotes, the carriage return
    // does. The second customer has no first name, which leaves an empty field.
    EXPECT_EQ(r->body, std::string(BOM) + std::string(EN_TETE) + d + a +
                           ";'@Zoé;client;;\"Bonjour; \"\"ami\"\"\r\nligne 2\"\r\n" + d + a +
                           ";'@Zoé;agent;;\"'=HYPERLINK(\"\"http://x\"\")\"\r\n" + d + a +
                           ";'@Zoé;technicien;Admin;'-5 € de remise\r\n" + d + a +
                           ";'@Zoé;client;;'\tcaché\r\n" + d + a +
                           ";'@Zoé;client;;\"'\rretour\"\r\n" + d + b + ";;client;;'+33 6 12\r\n" +
                           d + b + ";;technicien;'=1+2;Vu\r\n" + d + b +
                           ";;auto;;Nous revenons vers vous.\r\n");
}

TEST_F(Tableau, ExportVideOuEnPlusieursMorceaux) {
    EXPECT_EQ(nav->get("/export.csv")->body, std::string(BOM) + std::string(EN_TETE));

    // Past the size at which the stream sends a piece and across pages of
    // rows, so the answer comes in several pieces.
    std::string attendu = std::string(BOM) + std::string(EN_TETE);
    // 1100 lines of some 640 bytes make about 700 kB. Each text begins with its number, so a line
    // lost, repeated or out of place where two pieces meet would show in the comparison.
    for (int i = 0; i < 1100; ++i) {
        std::string texte = std::to_string(i) + std::string(600, 'x');
        store().ajouter("33611111111", Auteur::client, texte);
        attendu += "2025-03-10 10:00:00;33611111111;;client;;" + texte + "\r\n";
    }
    EXPECT_EQ(nav->get("/export.csv")->body, attendu);
}

TEST_F(Tableau, ExportRefuseAUnEmploye) {
    store().creer_utilisateur("emma", "Emma", crypto::hacher_mot_de_passe("motdepasse2"),
                              "employe");
    store().ajouter("33611111111", Auteur::client, "secret du client");
    test::Navigateur employe(*app);
    employe.connecter("emma", "motdepasse2");
    auto r = employe.get("/export.csv");
    EXPECT_EQ(r->status, 403);
    // The refusal must not only bear the right status: its body must hold none of the messages
    // either.
    EXPECT_FALSE(contient(r->body, "secret du client"));
    EXPECT_FALSE(contient(employe.get("/")->body, "href=\"/export.csv\""));
}

TEST_F(Tableau, ReponsesRapidesCoupeesEnregistreesEtSupprimees) {
    auto titres = [&] {
        std::vector<std::string> t;
        for (const auto& r : store().reponses_rapides()) t.push_back(r["titre"]);
        return t;
    };
    // The store may already hold replies at the start, so the test compares with this count and
    // not with zero.
    const std::size_t avant = titres().size();

    // The blanks are removed before the cut: cutting first would leave only 58 "é" after the two
    // spaces. The limits count characters, not bytes, so 60 "é" are kept although they take 120
    // bytes, and 2000 "è" of the 2100.
    auto r = nav->post_multipart("/reponses", {{"titre", "  " + repete("é", 75) + " "},
                                               {"texte", "\n" + repete("è", 2100)}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/reponses");
    EXPECT_TRUE(contient(page("/reponses"), "Réponse rapide enregistrée."));
    Json cree;
    // Looks the reply up by the title it should have; cut at any other length, it is not found and
    // cree stays null.
    for (const auto& q : store().reponses_rapides())
        if (q["titre"] == repete("é", 60)) cree = q;
    ASSERT_FALSE(cree.is_null()) << "title cut to 60 characters";
    EXPECT_EQ(cree["texte"], repete("è", 2000));

    const std::string deja = "Réponse rapide enregistrée.";
    for (auto champs : std::vector<httplib::Params>{{{"titre", "   "}, {"texte", "Bonjour"}},
                                                    {{"titre", "Salut"}, {"texte", " \t "}}}) {
        nav->post("/reponses", champs);
        // The page read after the first save already showed the message once and used it up, so
        // seeing it here would mean that a blank form was saved.
        EXPECT_FALSE(contient(page("/reponses"), deja)) << "blank field: nothing, no message";
    }
    EXPECT_EQ(titres().size(), avant + 1);

    const std::string id = std::to_string(cree["id"].get<long long>());
    r = nav->post("/reponses/" + id + "/supprimer");
    EXPECT_EQ(r->get_header_value("Location"), "/reponses");
    EXPECT_TRUE(contient(page("/reponses"), "Réponse rapide supprimée."));
    // The id is that of the reply just deleted. The form is answered as a success, but no row
    // comes back.
    nav->post("/reponses", {{"titre", "Modifiée"}, {"texte", "Texte"}, {"id", id}});
    EXPECT_TRUE(contient(page("/reponses"), deja));
    EXPECT_EQ(titres().size(), avant) << "editing a deleted reply creates nothing";

    // The first number matches no reply and the second does not fit in 64 bits. Both must end like
    // an ordinary deletion, not in a server error.
    for (std::string rid : {"987654", "99999999999999999999999"}) {
        r = nav->post("/reponses/" + rid + "/supprimer");
        EXPECT_EQ(r->status, 302) << rid;
        EXPECT_TRUE(contient(page("/reponses"), "Réponse rapide supprimée.")) << rid;
    }
    // Without the session's token the form is refused, even for a logged-in administrator, and the
    // count below stays the same.
    EXPECT_EQ(nav->post("/reponses", {{"titre", "x"}, {"texte", "y"}}, false)->status, 403);
    EXPECT_EQ(titres().size(), avant);
}

TEST_F(Tableau, ReponsesRapidesEchappees) {
    // Written straight to the store, past the form, so that only the escaping done by the page is
    // tested.
    store().enregistrer_reponse_rapide("<script>alert(1)</script>", "<b>gras</b> & \"cie\"");
    std::string html = page("/reponses");
    EXPECT_FALSE(contient(html, "<script>alert"));
    EXPECT_FALSE(contient(html, "<b>gras"));
    EXPECT_TRUE(contient(html, "&lt;b&gt;gras&lt;/b&gt; &amp; &quot;cie&quot;"));
    // As many tokens as forms that post: a form added to the page without its token makes the two
    // counts differ.
    EXPECT_EQ(compter(html, "method=\"post\""),
              compter(html, "name=\"jeton\" value=\"" + nav->jeton() + "\""));
}

}  // namespace
