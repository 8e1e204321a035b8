// Opening hours through HTTP: what the hours form saves and warns about,
// breaks and exceptional closures in what the agent and the customer are
// told, and a week stored before breaks and closures existed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent.h"
#include "commun/temps.h"
#include "fakes/faux_modele.h"
#include "support_app.h"

using namespace velk;

namespace {

// The stored form of a week as databases hold it since the beginning.
const char* const SEMAINE_D_AVANT =
    R"({"0":["08:00","18:00"],"1":["08:00","18:00"],"2":["08:00","18:00"],)"
    R"("3":["08:00","18:00"],"4":["08:00","17:30"],"5":["09:00","13:00"],"6":null})";

class Horaires : public test::AppConnectee {
  protected:
    Horaires() : AppConnectee({.heure = temps::lire("2025-03-03 10:00:00")}) {}

    // Posts the form; gives the one-shot messages it left, in order.
    std::vector<std::string> enregistrer(httplib::Params champs) {
        auto r = nav->post("/reglages/horaires", std::move(champs));
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location"), "/reglages?onglet=horaires");
        std::vector<std::string> messages;
        for (const auto& f : nav->session().value("_flashes", Json::array()))
            messages.push_back(f[0].get<std::string>() + " " + f[1].get<std::string>());
        nav->get("/reglages?onglet=horaires");
        return messages;
    }
    // A day ticked open with one or two ranges, as the form sends it.
    static void jour(httplib::Params& champs, int i, const std::string& debut,
                     const std::string& fin, const std::string& debut2 = "",
                     const std::string& fin2 = "") {
        std::string n = std::to_string(i);
        champs.emplace("ouvert_" + n, "1");
        champs.emplace("debut_" + n, debut);
        champs.emplace("fin_" + n, fin);
        champs.emplace("debut2_" + n, debut2);
        champs.emplace("fin2_" + n, fin2);
    }
    static void fermeture(httplib::Params& champs, const std::string& date,
                          const std::string& libelle) {
        champs.emplace("fermeture_date", date);
        champs.emplace("fermeture_libelle", libelle);
    }
    std::string stocke() { return app->store().param("horaires", nullptr).dump(); }
    std::string consignes() { return app->app().agent()->systeme()->dump(); }
    // What a customer writing now receives while the agent has no key.
    std::string attente(const std::string& tel) {
        auto r = nav->post_json("/api/simulateur/message",
                                R"({"telephone": ")" + tel + R"(", "texte": "Bonjour"})");
        EXPECT_EQ(r->status, 200);
        return app->store().messages(tel).back()["texte"];
    }
};

}  // namespace

TEST_F(Horaires, PlagesImpossiblesNommeesPausesEtFermeturesEnregistrees) {
    httplib::Params champs;
    jour(champs, 0, "08:00", "12:30", "14:00", "18:30");  // with a break
    jour(champs, 1, "18:00", "08:00");                    // impossible
    jour(champs, 2, "08:00", "12:00", "11:00", "13:00");  // the second range overlaps
    jour(champs, 3, "08:00", "12:00", "12:00", "17:00");  // ranges that touch
    jour(champs, 4, "", "17:00");                         // start missing
    champs.emplace("debut_5", "09:00");                   // not ticked
    champs.emplace("fin_5", "13:00");
    fermeture(champs, "2025-08-07", " Fête de l'Indépendance ");
    fermeture(champs, "", "");  // the blank row
    fermeture(champs, "2025-02-30", "Inventaire");
    fermeture(champs, "2025-05-01", "");
    auto messages = enregistrer(champs);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "ok Horaires enregistrés.",
                  "alerte Mardi : 18:00 → 08:00 n'est pas une plage possible, jour enregistré "
                  "fermé.",
                  "alerte Mercredi : 11:00 → 13:00 n'est pas une seconde plage possible après "
                  "12:00, enregistré 08:00 → 12:00 seulement.",
                  "alerte Vendredi : --:-- → 17:00 n'est pas une plage possible, jour "
                  "enregistré fermé.",
                  "alerte Fermeture « 2025-02-30 » (Inventaire) : date impossible, non "
                  "enregistrée."}));
    EXPECT_EQ(stocke(),
              R"({"0":["08:00","18:30"],"1":null,"2":["08:00","12:00"],"3":["08:00","17:00"],)"
              R"("4":null,"5":null,"6":null,"pauses":{"0":["12:30","14:00"]},)"
              R"("fermetures":[{"date":"2025-05-01","libelle":""},)"
              R"({"date":"2025-08-07","libelle":"Fête de l'Indépendance"}]})");

    std::string texte = consignes();
    EXPECT_NE(texte.find("- Lundi : 8 h – 12 h 30 et 14 h – 18 h 30\\n- Mardi : fermé"),
              std::string::npos);
    EXPECT_NE(texte.find("Fermetures exceptionnelles :\\n- jeudi 1er mai 2025\\n"
                         "- jeudi 7 août 2025 : Fête de l'Indépendance"),
              std::string::npos);

    // The form shows the two ranges and the closures back.
    std::string page = nav->get("/reglages?onglet=horaires")->body;
    for (auto morceau :
         {R"(name="fin_0" value="12:30")", R"(name="debut2_0" value="14:00")",
          R"(name="fin2_0" value="18:30")", R"(name="fin2_3" value="")",
          R"(name="fermeture_date" value="2025-08-07")", R"(value="Fête de l&apos;Indépendance")"})
        EXPECT_NE(page.find(morceau), std::string::npos) << morceau;
}

TEST_F(Horaires, FermeturesPasseesOublieesDoublonEtSurplusSignales) {
    using namespace std::chrono;
    const local_days aujourdhui{2025y / March / 3};  // the fixture's clock
    auto date = [&](int decalage) {
        return temps::formater_date(Instant{aujourdhui + days{decalage}});
    };
    // A shop that used closures for a while: a hundred are over.
    httplib::Params champs;
    for (int i = 1; i <= 100; ++i) fermeture(champs, date(-i), "Passée");
    fermeture(champs, "2025-08-07", "Fête");
    fermeture(champs, "2025-03-03", "Inventaire");
    fermeture(champs, "2025-08-07", "Autre");
    EXPECT_EQ(enregistrer(champs),
              (std::vector<std::string>{"ok Horaires enregistrés.",
                                        "alerte Fermeture « 2025-08-07 » (Autre) : date déjà "
                                        "fermée plus haut, non enregistrée."}));
    EXPECT_EQ(app->store().param("horaires", nullptr)["fermetures"],
              Json::parse(R"([{"date":"2025-03-03","libelle":"Inventaire"},)"
                          R"({"date":"2025-08-07","libelle":"Fête"}])"));
    EXPECT_EQ(consignes().find("Passée"), std::string::npos);

    // More to come than the limit, typed latest first: the soonest are kept.
    champs.clear();
    for (int i = 101; i >= 0; --i) fermeture(champs, date(i), "");
    auto messages = enregistrer(champs);
    EXPECT_EQ(messages.at(1),
              "alerte 2 fermetures après le 2025-06-10 non enregistrées : 100 au plus.");
    Json gardees = app->store().param("horaires", nullptr)["fermetures"];
    ASSERT_EQ(gardees.size(), 100u);
    EXPECT_EQ(gardees.front()["date"], "2025-03-03");
    EXPECT_EQ(gardees.back()["date"], "2025-06-10");
}

TEST_F(Horaires, AvertissementsBornesPourLeCookie) {
    // Every row bad, with long texts: a few warnings, each short, then the count.
    httplib::Params champs;
    const std::string long_(5000, '9');
    for (int i = 0; i < 7; ++i) jour(champs, i, long_, "08:00");
    for (int i = 0; i < 50; ++i) fermeture(champs, long_, std::string(5000, 'x'));
    auto messages = enregistrer(champs);
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[1], "alerte Lundi : " + std::string(20, '9') +
                               " → 08:00 n'est pas une plage possible, jour enregistré fermé.");
    for (const auto& m : messages) EXPECT_LT(m.size(), 200u) << m.substr(0, 100);
    EXPECT_EQ(messages.back(), "alerte Et 52 autres avertissements.");
}

TEST_F(Horaires, SemaineDAvantLueEtRelueALIdentique) {
    // A database written before: the same texts as ever, and a save of the
    // same week stores the same bytes.
    app->store().set_param("horaires", Json::parse(SEMAINE_D_AVANT));
    const std::string avant = consignes();
    EXPECT_NE(avant.find("- Lundi : 8 h – 18 h\\n- Mardi : 8 h – 18 h\\n- Mercredi : 8 h – 18 h\\n"
                         "- Jeudi : 8 h – 18 h\\n- Vendredi : 8 h – 17 h 30\\n"
                         "- Samedi : 9 h – 13 h\\n- Dimanche : fermé"),
              std::string::npos);
    EXPECT_EQ(avant.find("Fermetures"), std::string::npos);

    httplib::Params champs;
    Json semaine = Json::parse(SEMAINE_D_AVANT);
    for (int i = 0; i < 7; ++i)
        if (const Json& j = semaine[std::to_string(i)]; !j.is_null())
            jour(champs, i, j[0].get<std::string>(), j[1].get<std::string>());
    fermeture(champs, "", "");
    EXPECT_EQ(enregistrer(champs), (std::vector<std::string>{"ok Horaires enregistrés."}));
    EXPECT_EQ(stocke(), SEMAINE_D_AVANT);
    EXPECT_EQ(consignes(), avant);
}

TEST_F(Horaires, RetourPromisAuClientSelonPausesEtFermetures) {
    // Monday to Friday 8:00-12:30 and 14:00-18:00, Saturday 9:00-13:00;
    // closed Saturday 8 March 2025.
    httplib::Params champs;
    for (int i = 0; i < 5; ++i) jour(champs, i, "08:00", "12:30", "14:00", "18:00");
    jour(champs, 5, "09:00", "13:00");
    fermeture(champs, "2025-03-08", "Inventaire");
    enregistrer(champs);
    const std::string debut =
        "Merci pour votre message. Notre équipe est absente pour le moment ; elle vous "
        "répondra dès son retour, ";
    struct Cas {
        const char* quand;
        std::string attendu;
    };
    const Cas cas[] = {
        {"2025-03-03 13:00:00", debut + "aujourd'hui à 14 h."},  // during Monday's break
        {"2025-03-07 19:00:00", debut + "lundi à 8 h."},         // the Saturday is closed
        {"2025-03-08 10:00:00", debut + "lundi à 8 h."},
    };
    int n = 0;
    for (const auto& c : cas) {
        regler(c.quand);
        EXPECT_EQ(attente("33600000" + std::to_string(10 + n++)), c.attendu) << c.quand;
    }

    // The presence line the agent is given says the same.
    app->app().agent()->definir_cle("cle-test");
    modele.texte("Bonjour !");
    regler("2025-03-03 13:00:00");
    attente("3360000099");
    ASSERT_EQ(modele.corps_messages().size(), 1u);
    EXPECT_NE(
        modele.corps_messages()[0].dump().find("[Équipe : absente, de retour aujourd'hui à 14 h.]"),
        std::string::npos);
}
