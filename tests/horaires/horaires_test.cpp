/*
 * Checks opening hours from raw JSON through to the French sentences built on them. Each schedule
 * is first put in normal form, by normaliser or as PAR_DEFAUT, which is already in it, and that
 * form is what ouvert, prochaine_ouverture, situation and en_clair read. Instants come from le(),
 * counted from a Monday so that its day number matches the schedule's keys "0" to "6". Many cases
 * compare dumped or displayed text whole, so key order, zero padding and wording all count.
 */
#include "horaires/horaires.h"

#include <gtest/gtest.h>

namespace velk::horaires {
namespace {

using namespace std::chrono;

// 2024-01-01 is a Monday; jour 0..6 picks the weekday of that week.
Instant le(int jour, int h, int m, int s = 0) {
    // A jour above 6 runs on into later weeks: le(5, 13, 0) is Saturday 6 January at 13:00, le(7,
    // 8, 0) is Monday 8 January and le(14, 8, 0) Monday 15 January.
    return local_days{2024y / January / 1} + days{jour} + hours{h} + minutes{m} + seconds{s};
}

// An empty object names no day, so normaliser fills all seven with null: a week in which no next
// opening exists.
Json semaine_fermee() {
    return normaliser(Json::object());
}

TEST(Horaires, SemaineParDefautDejaNormalisee) {
    // Comparing the dump fixes the key order and the two-digit hours as well as the values.
    EXPECT_EQ(PAR_DEFAUT.dump(),
              R"({"0":["08:00","18:00"],"1":["08:00","18:00"],"2":["08:00","18:00"],)"
              R"("3":["08:00","18:00"],"4":["08:00","18:00"],"5":["09:00","13:00"],"6":null})");
    // The default has to be its own normal form, because the tests below hand it straight to the
    // reading functions.
    EXPECT_EQ(normaliser(PAR_DEFAUT), PAR_DEFAUT);
}

// A day is kept as a clean pair or becomes null as a whole. Hours and minutes are read as numbers
// and padded again, so "8:5" gives "08:05"; spaces around the numbers are accepted and a third
// element is dropped. The end must come strictly after the start within the same day, which rules
// out 10:00 to 10:00 and 22:00 to 02:00.
TEST(Horaires, NormaliserLitChaqueJourOuLeFerme) {
    struct Cas {
        Json valeur;
        Json attendu;
    };
    const Cas cas[] = {
        {{"08:00", "18:00"}, {"08:00", "18:00"}},
        {{"8:5", "9:00"}, {"08:05", "09:00"}},
        {{" 8 : 05 ", "17:30"}, {"08:05", "17:30"}},
        {{"08:00", "18:00", "extra"}, {"08:00", "18:00"}},
        {{"00:00", "23:59"}, {"00:00", "23:59"}},
        {{"10:00", "10:00"}, nullptr},     // empty slot
        {{"22:00", "02:00"}, nullptr},     // across midnight
        {{"08:00", "24:00"}, nullptr},     // no slot ends at 24:00
        {{"8h00", "18:00"}, nullptr},      //
        {{"08:00:00", "18:00"}, nullptr},  //
        {{"", "18:00"}, nullptr},
        {{"08:60", "18:00"}, nullptr},
        {{"-1:00", "18:00"}, nullptr},
        {{"08:00"}, nullptr},
        {{8, 18}, nullptr},
        {"08:00-18:00", nullptr},
        {Json::object(), nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cas) {
        // The value goes under Wednesday alone, so any effect on another day would show.
        Json brut = {{"2", c.valeur}};
        Json h = normaliser(brut);
        EXPECT_EQ(h["2"], c.attendu) << c.valeur.dump();
        // Monday was not given and must stay closed whatever Wednesday holds.
        EXPECT_TRUE(h["0"].is_null());
    }
}

TEST(Horaires, NormaliserDonneToujoursLesSeptJours) {
    // Roots that are no object count as an empty schedule, and keys outside "0" to "6", such as
    // "9" or "lundi", are ignored instead of being carried along.
    const Json entrees[] = {nullptr, Json::object(), Json::array({1, 2}), "x",
                            Json{{"9", {"08:00", "18:00"}}, {"lundi", {"08:00", "18:00"}}}};
    for (const auto& brut : entrees) {
        EXPECT_EQ(normaliser(brut).dump(),
                  R"({"0":null,"1":null,"2":null,"3":null,"4":null,"5":null,"6":null})")
            << brut.dump();
    }
    // Days given as 6 then 0 come out from 0 to 6, with null in the gaps.
    Json desordre = {{"6", {"10:00", "12:00"}}, {"0", {"09:00", "17:00"}}};
    EXPECT_EQ(normaliser(desordre).dump(),
              R"({"0":["09:00","17:00"],"1":null,"2":null,"3":null,"4":null,"5":null,)"
              R"("6":["10:00","12:00"]})");
}

// A slot includes its first second and excludes its closing time: on an 08:00 to 18:00 day,
// 17:59:59 is open and 18:00:00 is closed.
TEST(Horaires, OuvertDesLOuvertureJusquAvantLaFermeture) {
    struct Cas {
        Instant quand;
        bool attendu;
    };
    const Cas cas[] = {
        {le(2, 7, 59, 59), false}, {le(2, 8, 0, 0), true},    {le(2, 17, 59, 59), true},
        {le(2, 18, 0, 0), false},  {le(5, 12, 59, 59), true}, {le(5, 13, 0, 0), false},
        {le(6, 11, 0), false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(ouvert(PAR_DEFAUT, c.quand), c.attendu) << temps::formater(c.quand);
}

TEST(Horaires, ProchaineOuverture) {
    // With a single open day the search must reach the same weekday again, seven days on.
    Json lundi_matin = normaliser(Json{{"0", {"08:00", "12:00"}}});
    struct Cas {
        // Held by reference, so a schedule used in the table must be declared before it and
        // outlive it.
        const Json& h;
        Instant quand;
        std::optional<Instant> attendu;
    };
    // The result lies strictly after the instant asked about, even when the team is present:
    // Wednesday at 10:15 gives Thursday at 8:00, not the opening already under way.
    const Cas cas[] = {
        {PAR_DEFAUT, le(2, 7, 30), le(2, 8, 0)},
        {PAR_DEFAUT, le(2, 8, 0), le(3, 8, 0)},  // at the start: already the next day's
        {PAR_DEFAUT, le(2, 10, 15), le(3, 8, 0)},
        {PAR_DEFAUT, le(4, 19, 0), le(5, 9, 0)},
        {PAR_DEFAUT, le(5, 13, 0), le(7, 8, 0)},  // Sunday closed: Monday
        {PAR_DEFAUT, le(6, 23, 59, 59), le(7, 8, 0)},
        {lundi_matin, le(0, 12, 30), le(7, 8, 0)},  // the same weekday one week later
        {lundi_matin, le(0, 7, 0), le(0, 8, 0)},
    };
    for (const auto& c : cas)
        EXPECT_EQ(prochaine_ouverture(c.h, c.quand), c.attendu) << temps::formater(c.quand);
    // Without any open day the search ends with nullopt, which callers must test before using the
    // result.
    EXPECT_EQ(prochaine_ouverture(semaine_fermee(), le(2, 10, 0)), std::nullopt);
}

TEST(Horaires, SituationMotPourMot) {
    struct Cas {
        Instant quand;
        const char* attendu;
    };
    // The word depends on calendar days, not elapsed hours: an opening the same day is
    // "aujourd'hui", the next day "demain", and a later one takes its weekday. Saturday 13:00 to
    // Monday 8:00 spans two dates, hence "lundi".
    const Cas cas[] = {
        {le(2, 10, 15), "Équipe : présente en ce moment."},
        {le(2, 7, 30), "Équipe : absente, de retour aujourd'hui à 8 h."},
        {le(2, 18, 0, 0), "Équipe : absente, de retour demain à 8 h."},
        {le(4, 19, 0), "Équipe : absente, de retour demain à 9 h."},
        {le(5, 13, 0), "Équipe : absente, de retour lundi à 8 h."},
        {le(6, 11, 0), "Équipe : absente, de retour demain à 8 h."},
    };
    for (const auto& c : cas) EXPECT_EQ(situation(PAR_DEFAUT, c.quand), c.attendu);

    Json lundi_matin = normaliser(Json{{"0", {"08:00", "12:00"}}});
    // The return is seven calendar days away, on the same weekday as today, and is still named by
    // the weekday alone.
    EXPECT_EQ(situation(lundi_matin, le(0, 12, 30)), "Équipe : absente, de retour lundi à 8 h.");
    Json mardi_tard = normaliser(Json{{"1", {"13:30", "19:05"}}});
    EXPECT_EQ(situation(mardi_tard, le(6, 9, 0)), "Équipe : absente, de retour mardi à 13 h 30.");
    // With no opening to announce, the sentence must be the same at any of these moments.
    for (Instant t : {le(0, 0, 0), le(3, 12, 0), le(6, 23, 59, 59)})
        EXPECT_EQ(situation(semaine_fermee(), t),
                  "Équipe : absente (aucun horaire d'ouverture renseigné).");
}

TEST(Horaires, EnClairDeLaSemaineParDefaut) {
    // Lines are joined by newlines with none after the last.
    EXPECT_EQ(en_clair(PAR_DEFAUT),
              "- Lundi : 8 h – 18 h\n"
              "- Mardi : 8 h – 18 h\n"
              "- Mercredi : 8 h – 18 h\n"
              "- Jeudi : 8 h – 18 h\n"
              "- Vendredi : 8 h – 18 h\n"
              "- Samedi : 9 h – 13 h\n"
              "- Dimanche : fermé");
    // The minutes keep their leading zero while the hour loses it: "09:05" reads "9 h 05".
    // Searching for two neighbouring lines also checks that a day left out reads "fermé".
    Json h = normaliser(Json{{"3", {"09:05", "13:30"}}});
    EXPECT_NE(en_clair(h).find("- Jeudi : 9 h 05 – 13 h 30\n- Vendredi : fermé"),
              std::string::npos);
}

// Monday to Friday 8:00-18:00 with a break 12:30-14:00, Saturday 9:00-13:00;
// closed on Wednesday 3 January and Saturday 6 January 2024.
Json semaine_avec_pauses() {
    // Works on a copy, so PAR_DEFAUT stays intact for the other tests.
    Json brut = PAR_DEFAUT;
    brut["pauses"] = Json::object();
    for (auto j : {"0", "1", "2", "3", "4"}) brut["pauses"][j] = {"12:30", "14:00"};
    // The later date comes first on purpose: the sorted list expected from en_clair then depends
    // on normaliser putting them in order.
    brut["fermetures"] = Json::array(
        {{{"date", "2024-01-06"}}, {{"date", "2024-01-03"}, {"libelle", "Fête du quartier"}}});
    return normaliser(brut);
}

TEST(Horaires, PausesEtFermeturesNormaliseesSansToucherAuxJours) {
    // A break survives if it runs forwards and lies inside an open day without touching its start.
    // A closure needs an object with a real date written YYYY-MM-DD; its label is trimmed, or
    // empty when absent, and for a repeated date the first entry wins. So five of the seven
    // closures go, leaving 1 January and 7 August.
    Json brut = {{"0", {"08:00", "18:00"}},
                 {"1", {"08:00", "18:00"}},
                 {"2", {"08:00", "18:00"}},
                 {"pauses",
                  {{"0", {"12:30", "14:00"}},
                   {"1", {"08:00", "12:00"}},  // touches the start: no break
                   {"2", {"14:00", "12:30"}},
                   {"3", {"12:00", "13:00"}},  // closed day
                   {"9", {"12:00", "13:00"}}}},
                 {"fermetures",
                  {{{"date", "2024-08-07"}, {"libelle", "  Fête de l'Indépendance  "}},
                   {{"date", "2024-01-01"}},
                   {{"date", "2024-02-30"}, {"libelle", "date impossible"}},
                   {{"date", "2024-08-07"}, {"libelle", "la même date"}},
                   {{"date", "7/8/2024"}},
                   "2024-03-01",
                   {{"date", 20240301}}}}};
    EXPECT_EQ(normaliser(brut).dump(),
              R"({"0":["08:00","18:00"],"1":["08:00","18:00"],"2":["08:00","18:00"],)"
              R"("3":null,"4":null,"5":null,"6":null,"pauses":{"0":["12:30","14:00"]},)"
              R"("fermetures":[{"date":"2024-01-01","libelle":""},)"
              R"({"date":"2024-08-07","libelle":"Fête de l'Indépendance"}]})");
    // The extra keys must survive a second pass unchanged, as the days do.
    EXPECT_EQ(normaliser(normaliser(brut)), normaliser(brut));
    // Nothing to keep: the stored form is the seven days alone, as it always was.
    brut["pauses"] = {{"1", {"08:00", "12:00"}}};
    brut["fermetures"] = Json::array({{{"date", "hier"}}});
    // The size counts top-level keys, so an empty "pauses" or "fermetures" left behind would make
    // it 8 or 9.
    EXPECT_EQ(normaliser(brut).size(), 7u);
}

TEST(Horaires, PausesEtFermeturesDansLaPresenceEtLeRetour) {
    const Json h = semaine_avec_pauses();
    struct Cas {
        Instant quand;
        bool ouvert;
        std::optional<Instant> retour;
        const char* situation;
    };
    // The end of a break counts as an opening. At 12:29:59 on Monday the team is present and the
    // next opening is 14:00 the same day; at 14:00 sharp it is already Tuesday at 8:00. On Tuesday
    // evening the Wednesday closure is skipped, giving Thursday.
    const Cas cas[] = {
        {le(0, 12, 29, 59), true, le(0, 14, 0), "Équipe : présente en ce moment."},
        {le(0, 12, 30), false, le(0, 14, 0), "Équipe : absente, de retour aujourd'hui à 14 h."},
        {le(0, 14, 0), true, le(1, 8, 0), "Équipe : présente en ce moment."},
        {le(1, 19, 0), false, le(3, 8, 0), "Équipe : absente, de retour jeudi à 8 h."},
        {le(2, 10, 0), false, le(3, 8, 0), "Équipe : absente, de retour demain à 8 h."},
        // Friday evening: the Saturday closure and the closed Sunday.
        {le(4, 19, 0), false, le(7, 8, 0), "Équipe : absente, de retour lundi à 8 h."},
    };
    // The three functions get the same instant, so presence, return time and sentence must agree.
    for (const auto& c : cas) {
        EXPECT_EQ(ouvert(h, c.quand), c.ouvert) << temps::formater(c.quand);
        EXPECT_EQ(prochaine_ouverture(h, c.quand), c.retour) << temps::formater(c.quand);
        EXPECT_EQ(situation(h, c.quand), c.situation);
    }

    // A closure on the only open day pushes the return past a week: said with its date.
    Json lundis =
        normaliser(Json{{"0", {"08:00", "12:00"}}, {"fermetures", {{{"date", "2024-01-08"}}}}});
    // Monday 8 January is closed, which leaves Monday 15, fourteen days after the first: le(14, 8,
    // 0).
    EXPECT_EQ(prochaine_ouverture(lundis, le(0, 12, 30)), le(14, 8, 0));
    EXPECT_EQ(situation(lundis, le(0, 12, 30)),
              "Équipe : absente, de retour lundi 15 janvier à 8 h.");
    Json tout_ferme =
        normaliser(Json{{"0", {"08:00", "12:00"}}, {"fermetures", {{{"date", "2024-01-01"}}}}});
    // At 9:00 the usual hours would be running, but the closure covers this very day. The next
    // opening is exactly seven days away, so the weekday is still enough without a date.
    EXPECT_EQ(situation(tout_ferme, le(0, 9, 0)), "Équipe : absente, de retour lundi à 8 h.");
}

TEST(Horaires, EnClairAvecPausesEtFermetures) {
    // A break splits the day into two slots joined by "et". Closures do not alter the weekly
    // lines: Wednesday and Saturday keep their usual hours and the dates follow below, with a
    // colon when there is a label.
    EXPECT_EQ(en_clair(semaine_avec_pauses()),
              "- Lundi : 8 h – 12 h 30 et 14 h – 18 h\n"
              "- Mardi : 8 h – 12 h 30 et 14 h – 18 h\n"
              "- Mercredi : 8 h – 12 h 30 et 14 h – 18 h\n"
              "- Jeudi : 8 h – 12 h 30 et 14 h – 18 h\n"
              "- Vendredi : 8 h – 12 h 30 et 14 h – 18 h\n"
              "- Samedi : 9 h – 13 h\n"
              "- Dimanche : fermé\n"
              "Fermetures exceptionnelles :\n"
              "- mercredi 3 janvier 2024 : Fête du quartier\n"
              "- samedi 6 janvier 2024");
    Json premier = normaliser(Json{{"fermetures", {{{"date", "2024-08-01"}}}}});
    // The first of a month is written "1er", and the closures are listed even when every weekday
    // is closed.
    EXPECT_NE(en_clair(premier).find("- jeudi 1er août 2024"), std::string::npos);
}

TEST(Horaires, HeuresDites) {
    const std::pair<const char*, const char*> cas[] = {
        {"08:00", "8 h"}, {"13:30", "13 h 30"}, {"09:05", "9 h 05"}, {"00:00", "0 h"}};
    // The hour drops its leading zero and minutes of 00 disappear, but midnight still needs a
    // digit: "00:00" gives "0 h".
    for (const auto& [heure, dit] : cas) EXPECT_EQ(_h(heure), dit);
}

}  // namespace
}  // namespace velk::horaires
