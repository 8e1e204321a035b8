// Instructions text, system block, time header and history conversion.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/agent.h"

namespace velk::agent {
namespace {

using namespace std::chrono;

std::vector<std::string> lignes(std::string_view texte) {
    std::vector<std::string> out;
    // Braces matter here: with parentheses this line would declare a function. The copy is needed
    // because the stream takes a string, not a view.
    std::stringstream flux{std::string(texte)};
    for (std::string l; std::getline(flux, l);) out.push_back(l);
    // getline gives no last empty line after a final newline, so it is added by hand: "a\n" yields
    // "a" and "", "a" yields one line, and an empty text yields none. Line counts therefore reveal
    // a stray newline at the end.
    if (!texte.empty() && texte.back() == '\n') out.emplace_back();
    return out;
}

TEST(Consignes, ModeleATrenteQuatreLignesEtSixChampsSeulement) {
    auto l = lignes(CONSIGNES);
    // Stops the test before the fixed indexes below can run past the vector. Indexes start at 0,
    // and rule n stands at l[14 + n]: rule 1 at 15, rule 12 at 26, rule 13 at 27. Adding or
    // removing a line shifts the indexes used throughout these tests.
    ASSERT_EQ(l.size(), 34u);
    EXPECT_NE(CONSIGNES.back(), '\n');
    EXPECT_EQ(l[2], "# Ton rôle");
    EXPECT_EQ(l[7], "# Style WhatsApp");
    EXPECT_EQ(l[14], "# Règles strictes");
    EXPECT_EQ(l[29], "# HORAIRES DE L'ÉQUIPE");
    EXPECT_EQ(l[32], "# CONNAISSANCES");
    for (int i : {1, 6, 13, 28, 31}) EXPECT_EQ(l[i], "") << "ligne " << i + 1;
    EXPECT_TRUE(l[15].starts_with("1. Tu n'inventes jamais"));
    EXPECT_TRUE(l[26].starts_with("12. Écris ta réponse"));
    // A customer's data duties are the team's: the agent hands over.
    EXPECT_TRUE(l[27].starts_with("13. Si le client demande que ses données soient effacées"));

    std::string champs;
    // Collects each piece from an opening brace to the next closing one, both included. Joined
    // together, they pin the names, their order and the fact that each field appears once.
    for (std::size_t i = CONSIGNES.find('{'); i != std::string_view::npos;
         i = CONSIGNES.find('{', i + 1))
        champs += std::string(CONSIGNES.substr(i, CONSIGNES.find('}', i) - i + 1));
    EXPECT_EQ(champs, "{assistant_phrase}{entreprise}{ville}{ton}{horaires}{connaissances}");
    // Six closing braces for six fields: no stray brace is left in the template.
    EXPECT_EQ(std::count(CONSIGNES.begin(), CONSIGNES.end(), '}'), 6);
}

TEST(Consignes, RegleOnzeSelonLesFichiersVusParLEquipe) {
    Profil avec;
    avec.fichiers_visibles = true;
    // An empty profile stands for the case where the team does not see the files, so
    // fichiers_visibles has to default to false.
    const std::string sans_fichiers = construire_consignes({});
    const std::string avec_fichiers = construire_consignes(avec);
    // Index 25 is rule 11, by the 14 + n count.
    EXPECT_EQ(lignes(sans_fichiers)[25],
              "11. Tu ne peux ni écouter un message vocal, ni voir une photo, une vidéo ou un "
              "document : tu n'en reçois qu'une mention entre crochets (ex. « [Le client a "
              "envoyé un message vocal] »), et l'équipe ne les reçoit pas non plus dans sa "
              "console. Ne transfère pas pour cette seule raison : demande poliment au client "
              "d'écrire sa demande en quelques mots. Si une légende accompagne le fichier, "
              "sers-t'en.");
    EXPECT_EQ(lignes(avec_fichiers)[25],
              "11. Tu ne peux ni écouter un message vocal, ni voir une photo, une vidéo ou un "
              "document : tu n'en reçois qu'une mention entre crochets (ex. « [Le client a "
              "envoyé un message vocal] »), mais l'équipe, elle, les voit dans sa console. Ne "
              "transfère pas pour cette seule raison : demande poliment au client d'écrire sa "
              "demande en quelques mots. Si une légende accompagne le fichier, sers-t'en.");
    // Only that clause differs; a knowledge text quoting it is left alone.
    avec.connaissances = "et l'équipe ne les reçoit pas non plus dans sa console";
    EXPECT_EQ(lignes(construire_consignes(avec))[33], avec.connaissances);
    EXPECT_EQ(lignes(sans_fichiers).size(), lignes(avec_fichiers).size());
}

TEST(Consignes, ProfilVideDonneLesValeursParDefaut) {
    // The second profile fills its six text fields with blanks only, and they must count as empty.
    // A "\n" kept as a value would also push the text beyond 34 lines.
    for (const Profil& profil : {Profil{}, Profil{" ", "\t", " ", " ", "\n", " "}}) {
        auto l = lignes(construire_consignes(profil));
        ASSERT_EQ(l.size(), 34u) << profil.ville;
        EXPECT_EQ(l[0],
                  "Tu es l'assistant WhatsApp de VELK TECHNOLOGIE, atelier de réparation "
                  "électronique à Derivir. Tu réponds aux clients qui écrivent sur le WhatsApp de "
                  "l'atelier.");
        EXPECT_EQ(l[12], "- Ton chaleureux et rassurant, comme un bon accueil en boutique.");
        EXPECT_EQ(l[30], "Non renseignés.");
        EXPECT_EQ(l[33], "Aucune information renseignée.");
    }
}

TEST(Consignes, PhraseDeLAssistantSelonLeNom) {
    // A name that begins with the article "La " or "Le ", in either case, is used as the whole
    // title; any other name is followed by ", l'assistant". The space is what decides: Lara, Léa
    // and Lena only share the first letters. Blanks are trimmed first, so "  Le Robot \t" still
    // counts as a title, and "   " as no name.
    const std::pair<const char*, const char*> cas[] = {
        {"", "Tu es l'assistant WhatsApp de "},
        {"Awa", "Tu es Awa, l'assistant WhatsApp de "},
        {"La conseillère", "Tu es La conseillère WhatsApp de "},
        {"Lara", "Tu es Lara, l'assistant WhatsApp de "},
        {"L’assistante", "Tu es L’assistante, l'assistant WhatsApp de "},
        {"  Le Robot \t", "Tu es Le Robot WhatsApp de "},
        {"LA CONSEILLÈRE", "Tu es LA CONSEILLÈRE WhatsApp de "},
        {"Léa", "Tu es Léa, l'assistant WhatsApp de "},
        {"Lena", "Tu es Lena, l'assistant WhatsApp de "},
        {"   ", "Tu es l'assistant WhatsApp de "},
    };
    for (const auto& [nom, debut] : cas) {
        Profil p;
        p.entreprise = "Atelier Nord";
        p.assistant = nom;
        std::string t = construire_consignes(p);
        // Including the company and its comma shows that nothing slips in between the title and
        // the company name.
        EXPECT_TRUE(t.starts_with(std::string(debut) + "Atelier Nord, ")) << nom << "\n"
                                                                          << t.substr(0, 80);
    }
}

TEST(Consignes, LigneDuTon) {
    auto avec_ton = [](std::string_view ton) {
        Profil p;
        p.ton = ton;
        return p;
    };
    // Walks the table itself, so a tone added to TONS is covered without touching this test.
    for (const auto& [cle, ligne] : TONS)
        EXPECT_EQ(lignes(construire_consignes(avec_ton(cle)))[12], "- " + std::string(ligne));
    // This key gets the line of the first entry, so the order of TONS matters: putting another
    // entry first changes the expected result.
    EXPECT_EQ(lignes(construire_consignes(avec_ton("familier")))[12],
              "- " + std::string(TONS[0].second));
}

TEST(Consignes, ValeursInsereesTellesQuellesEtJamaisRelues) {
    // The values contain field names on purpose. They must come out untouched, "{ville}" included
    // even though ville is set to Kora, so the template has to be filled in one pass. Replacing
    // until no field remained would never end here, since the knowledge contains its own field.
    const std::string connaissances =
        "Diagnostic : 5000 FCFA à {ville}.\n{connaissances} {entreprise} {{ton}}\nGarantie : À "
        "COMPLÉTER";
    const std::string horaires = "- Lundi : 8 h – 18 h\n- Mardi : fermé";
    std::string t = construire_consignes({.entreprise = "Répar'Tout {ton}",
                                          .ville = "Kora",
                                          .assistant = "",
                                          .ton = "",
                                          .connaissances = connaissances,
                                          .horaires = horaires});
    auto l = lignes(t);
    // The company name carries "{ton}" and is inserted ahead of the real tone field, so a second
    // reading of the text would show up in this line.
    EXPECT_TRUE(l[0].find("de Répar'Tout {ton}, atelier de réparation électronique à Kora.") !=
                std::string::npos)
        << l[0];
    // Both values span several lines, so fixed indexes no longer apply after the hours heading;
    // the whole end of the text is compared instead.
    EXPECT_TRUE(t.ends_with("# HORAIRES DE L'ÉQUIPE\n" + horaires + "\n\n# CONNAISSANCES\n" +
                            connaissances));
}

TEST(Consignes, BlocSystemeAvecMarqueDeCache) {
    // Comparing the dump fixes the member order too: type, text, cache_control is the order of
    // insertion, not the alphabetical one.
    EXPECT_EQ(bloc_systeme("abc").dump(),
              R"([{"type":"text","text":"abc","cache_control":{"type":"ephemeral"}}])");
}

TEST(Horodatage, JourDateEtHeureSurDeuxChiffres) {
    // Times are built from local_days, so they are wall-clock values and the result does not
    // depend on the machine's time zone. Seconds are cut, not rounded: 14:07:59 gives 14:07. A
    // bare date is midnight and must still print 00:00.
    const std::pair<Instant, const char*> cas[] = {
        {local_days{2025y / March / 5} + 14h + 7min + 59s,
         "[Message reçu le mercredi 05/03/2025 à 14:07]"},
        {local_days{2024y / December / 30} + 8h + 5min,
         "[Message reçu le lundi 30/12/2024 à 08:05]"},
        {local_days{2025y / March / 9} + 23h + 59min,
         "[Message reçu le dimanche 09/03/2025 à 23:59]"},
        {local_days{2025y / January / 4}, "[Message reçu le samedi 04/01/2025 à 00:00]"},
    };
    for (const auto& [quand, attendu] : cas) EXPECT_EQ(_horodatage(quand), attendu);
}

Json msg(const char* auteur, const char* texte) {
    return {{"auteur", auteur}, {"texte", texte}};
}

TEST(Historique, ConversionDesMessagesStockes) {
    struct Cas {
        const char* nom;
        Json messages;
        Json attendu;
    };
    // Client messages become user turns; agent, auto and technicien become assistant turns, the
    // last with an "[Équipe] " prefix. Neighbours with the same role are joined by a blank line,
    // and systeme notes vanish without breaking a join, so the first case goes from six messages
    // to three turns. Whatever precedes the first client message is dropped: "Relance" and the
    // technician's "Bonjour" leave no trace.
    const Cas cas[] = {
        {"exemple complet",
         {msg("client", "Bonjour"), msg("agent", "Bonjour, que puis-je faire pour vous ?"),
          msg("systeme", "une note"), msg("technicien", "Votre appareil est prêt."),
          msg("client", "Merci"), msg("client", "Je passe demain")},
         {{{"role", "user"}, {"content", "Bonjour"}},
          {{"role", "assistant"},
           {"content",
            "Bonjour, que puis-je faire pour vous ?\n\n[Équipe] Votre appareil est prêt."}},
          {{"role", "user"}, {"content", "Merci\n\nJe passe demain"}}}},
        {"notes seulement", {msg("systeme", "a"), msg("systeme", "b")}, Json::array()},
        {"rien", Json::array(), Json::array()},
        {"debut sans client",
         {msg("agent", "Relance"), msg("technicien", "Bonjour"), msg("systeme", "n"),
          msg("client", "Oui ?"), msg("auto", "Patientez")},
         {{{"role", "user"}, {"content", "Oui ?"}},
          {{"role", "assistant"}, {"content", "Patientez"}}}},
        {"deux attentes",
         {msg("client", "A"), msg("auto", "Attente 1"), msg("auto", "Attente 2"),
          msg("client", "B")},
         {{{"role", "user"}, {"content", "A"}},
          {{"role", "assistant"}, {"content", "Attente 1\n\nAttente 2"}},
          {{"role", "user"}, {"content", "B"}}}},
    };
    for (const auto& c : cas) EXPECT_EQ(_historique_api(c.messages), c.attendu) << c.nom;
}

}  // namespace
}  // namespace velk::agent
