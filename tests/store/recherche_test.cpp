// The search: the index queries drawn from a LIKE text, every plan with
// every index giving the plain scan's list (LIKE as typed or folded, numbers
// by their digits), and the indexes kept in step with the messages.
#include "store/recherche.h"

#include "commun/texte.h"
#include "store/fixture.h"
#include "store/reference.h"

namespace velk::store {
namespace {

using namespace std::string_literals;

TEST(RequeteTrigrammes, MorceauxLitterauxDeTroisCaracteres) {
    const std::pair<std::string, std::optional<std::string>> cas[] = {
        {"garantie", R"("garantie")"},
        {"ab", std::nullopt},  // too short for any trigram
        {"a%bcd_efg", R"("bcd" "efg")"},
        {"ab%cdef%gh", R"("cdef")"},
        {"tablette vitre samedi", R"("te vi" "re sa")"},  // the rare trigrams, across words
        {"écran garanti%x y", R"("an ga" "x y")"},
        {" ab", R"(" ab")"},
        {"a  b", R"("a  b")"},
        {"%%__", std::nullopt},
        {"ab_cd", std::nullopt},
        {R"(dit "oui")", R"("it ""o")"},
        {R"("oui")", R"("""oui""")"},
        {"élo", R"("élo")"},  // three characters in four bytes
        {"é_é", std::nullopt},
        {"ab\0cdef"s, std::nullopt},  // LIKE stops at NUL, the index would not
        {"\xff\xfe"
         "abc",
         std::nullopt},
    };
    for (const auto& [texte, attendu] : cas) EXPECT_EQ(requete_trigrammes(texte), attendu) << texte;
}

// The index phrase of the given keys, as requete_espaces writes them.
std::string phrase(std::initializer_list<std::string_view> cles) {
    std::string res = "\"";
    for (auto cle : cles) {
        if (res.size() > 1) res += ' ';
        for (unsigned char c : cle)
            res += "0123456789ABCDEF"[c >> 4], res += "0123456789ABCDEF"[c & 15];
    }
    return res + '"';
}

TEST(RequeteEspaces, ClesDesEspacesQueLeTexteFixe) {
    const std::pair<std::string, std::optional<std::string>> cas[] = {
        {"écran garantie", phrase({"ran gar"})},
        {"tablette vitre samedi", phrase({"tte vit", "tre sam"})},
        {"ECRAN Cass", phrase({"ran cas"})},        // ASCII folded as LIKE does
        {"xyz a bcd", phrase({"xyz a", "a bcd"})},  // a short word fixed by two spaces
        {"abc  def", phrase({"abc ", " def"})},
        {"abc def%ghi jkl", phrase({"abc def"}) + " " + phrase({"ghi jkl"})},
        {"abc déf ghi jkl", phrase({"ghi jkl"})},  // keys of ASCII only
        {R"(dit "oui")", phrase({R"(dit "ou)"})},
        {"garantie", std::nullopt},
        {"ab cd", std::nullopt},         // both words may go on beyond the text
        {"a bc de", std::nullopt},       // the middle word fixed, not its neighbours
        {"abc de_f ghi", std::nullopt},  // a wildcard cuts the words
        {"pièce cassée", std::nullopt},
        {"abc\0 def"s, std::nullopt},
        {"\xff abc def", std::nullopt},
    };
    for (const auto& [texte, attendu] : cas) EXPECT_EQ(requete_espaces(texte), attendu) << texte;
}

TEST(MotifTelephone, ChiffresDUnNumeroDicte) {
    const std::pair<std::string, std::optional<std::string>> cas[] = {
        {"+225 01 02 03 04 05", "%2250102030405%"},
        {"0102030405", "%102030405%"},  // a national 0 is not part of the number
        {"00225 01-02-03-04-05", "%2250102030405%"},
        {"(06) 12.34.56/78", "%612345678%"},
        {"06\u00a012\u202f34 56 78", "%612345678%"},
        {"3360000", "%3360000%"},
        {"06 12", std::nullopt},      // too few digits to tell a number
        {"000000123", std::nullopt},  //
        {"06 12 34 56 78 ok", std::nullopt},
        {"06_12_34_56_78", std::nullopt},
        {"", std::nullopt},
        {"06 12 34 56 7\xff", std::nullopt},
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(motif_telephone(texte), attendu) << texte;
        EXPECT_EQ(reference::numero(texte), attendu) << texte;
    }
}

class RechercheTest : public StoreTest {
  protected:
    // Conversations made to trip an index plan: case folded by Unicode rules
    // in the index but not by LIKE, wildcards, quotes, equal `maj`.
    void remplir() {
        t = le(2025, 3, 10, 9);
        store->ajouter("33611111111", Auteur::client, "Mon Écran est cassé");
        store->ajouter("33622222222", Auteur::client, "ECRAN cassé, garantie ?");
        store->ajouter("33633333333", Auteur::agent, "Il a dit \"garantie\" 100 % sûr");
        store->ajouter("33644444444", Auteur::client, "gar antie");
        store->conversation("33655555555");
        store->maj_conversation("33655555555", {{"prenom", "Dupont"}});
        store->passer_a_humain("33666666666", "autre", "r", Urgence::normale);
        store->ajouter("33666666666", Auteur::systeme, "Client DUPONT rappelé, écran commandé");
        t += 1h;
        for (const char* tel : {"33677777777", "33688888888", "33699999999"})
            store->ajouter(tel, Auteur::client, "même seconde : garantie");
        // Spaces doubled, a tab, and a byte that is no UTF-8: LIKE reads the
        // lone 0xA9 as U+00A9, so "©" matches it.
        store->ajouter("33610101010", Auteur::client, "vitre  cassee\tSAMEDI ab\xA9 xyz");
        // Accents written as separate marks, and a first name with accents.
        store->ajouter("2250102030405", Auteur::client,
                       "Pie\u0300ce de\u0301ja\u0300 xae\u0301bcd");
        store->maj_conversation("2250102030405", {{"prenom", "Hélène"}});
    }

    // Each plan with each index that can narrow the text.
    static std::vector<std::pair<Plan, Index>> plans(const std::string& recherche) {
        std::vector<std::pair<Plan, Index>> res{{Plan::balayage, Index::aucun},
                                                {Plan::parcours, Index::aucun}};
        if (requete_index(recherche).first == Index::trigrammes)
            for (Plan plan : {Plan::parcours, Plan::candidats, Plan::index})
                res.emplace_back(plan, Index::trigrammes);
        return res;
    }

    Json par(Plan plan, Index index, const std::string& recherche,
             const std::string& filtre = "toutes") {
        Connexion cx(chemin());
        return lister(cx, {recherche, filtre, {}, {}}, plan, index);
    }

    Json attendu(const std::string& recherche) {
        Connexion cx(chemin());
        return reference::recherche(cx, recherche);
    }
};

TEST_F(RechercheTest, ChaquePlanDonneLaListeDuBalayage) {
    remplir();
    const char* recherches[] = {
        "écran", "Écran", "cran", "ECRAN cass", "ecran cass", "garantie", "gar%tie", "g_r", "\"gar",
        "100 %", "dupont", "3364", "%", "_", "ie ?", "même seconde", "introuvable",
        "dit \"garantie\" 100", "Il a dit", "tre  cass", "vitre cassee", "cassee\tsamedi", "b© xyz",
        "ab\xA9 xyz", "gar antie", "nde : garantie", "a%dit \"gar_ntie\" 1",
        // Accents and case forgiven on both sides.
        "ecran", "ECRAN", "écran casse", "ÉCRAN CASSÉ", "client dupont rappele", "piece deja",
        "pièce déjà", "helene", "HÉLÈNE",
        "xae_bcd",  // `_` on the separate accent mark
        // Numbers in their usual spellings.
        "+225 01 02 03 04 05", "0102030405", "01 02 03 04 05", "00225 0102030405",
        "+33 6 11 11 11 11", "06 11 11 11 11", "06 11"};
    for (std::string r : recherches) {
        const Json ref = attendu(r);
        EXPECT_EQ(store->conversations(r), ref) << r;
        for (auto [plan, index] : plans(r))
            EXPECT_EQ(par(plan, index, r), ref)
                << r << " " << static_cast<int>(plan) << " " << static_cast<int>(index);
    }
    // The lone byte matched by "©", with no key of its own to find it by.
    EXPECT_EQ(store->conversations("b© xyz").size(), 1u);
    // Folded on both sides: every spelling of "écran" finds the same three.
    EXPECT_EQ(store->conversations("écran").size(), 3u);
    EXPECT_EQ(store->conversations("ECRAN"), store->conversations("ecran"));
    EXPECT_EQ(store->conversations("piece deja").size(), 1u);
    for (std::string numero : {"+225 01 02 03 04 05", "0102030405", "00225 0102030405"}) {
        Json r = store->conversations(numero);
        ASSERT_EQ(r.size(), 1u) << numero;
        EXPECT_EQ(r[0]["telephone"], "2250102030405");
    }
    // Equal `maj`: the newest conversation first, in every plan.
    Json meme = store->conversations("même seconde");
    ASSERT_EQ(meme.size(), 3u);
    EXPECT_EQ(meme[0]["telephone"], "33699999999");
    // Filters combine with each plan alike.
    for (std::string r : {"cass", "ient DUPONT"})
        for (auto [plan, index] : plans(r))
            EXPECT_EQ(par(plan, index, r, "equipe"), store->conversations(r, "equipe")) << r;
}

TEST_F(RechercheTest, MotsDansToutOrdreEtApostrophesDuTelephone) {
    store->ajouter("33620202020", Auteur::client, "Samsung Galaxy, écran cassé");
    store->maj_conversation("33620202020", {{"prenom", "Awa N'Guessan"}});
    store->ajouter("33630303030", Auteur::client, "L\u2019écran d\u2019origine, pas samsung");
    store->ajouter("33640404040", Auteur::client, "écran neuf");
    store->ajouter("33640404040", Auteur::client, "samsung reçu");
    store->maj_conversation("33640404040", {{"prenom", "Koné"}});
    struct Cas {
        std::string recherche;
        std::vector<std::string> numeros;  // newest change first
    };
    const Cas cas[] = {
        {"écran samsung", {"33630303030", "33620202020"}},  // any order, not adjacent
        {"SAMSUNG  ecran\tcasse", {"33620202020"}},
        // Words in two messages of one conversation are not one message's.
        {"neuf reçu", {}},
        {"koné reçu", {}},  // nor the card's and a message's
        {"awa guessan", {"33620202020"}},
        // Every apostrophe a phone types finds every other.
        {"N'Guessan", {"33620202020"}},
        {"n\u2019guessan", {"33620202020"}},
        {"N\u2018Guessan", {"33620202020"}},
        {"N\u02bcGuessan", {"33620202020"}},
        {"N\u2032Guessan", {"33620202020"}},
        {"l'ecran d'origine", {"33630303030"}},
        {"d\u02bcorigine", {"33630303030"}},
        {"N Guessan", {"33620202020"}},  // as two words
        {"NGuessan", {}},
    };
    for (const auto& c : cas) {
        const Json ref = attendu(c.recherche);
        std::vector<std::string> numeros;
        for (const auto& conv : ref) numeros.push_back(conv["telephone"]);
        EXPECT_EQ(numeros, c.numeros) << c.recherche;
        EXPECT_EQ(store->conversations(c.recherche), ref) << c.recherche;
        for (auto [plan, index] : plans(c.recherche))
            EXPECT_EQ(par(plan, index, c.recherche), ref)
                << c.recherche << " " << static_cast<int>(plan) << " " << static_cast<int>(index);
    }
}

TEST_F(RechercheTest, PageDeTroisCentsIdentique) {
    // More matches than a page, many with the same `maj`, in the busiest
    // plans: the same 300 in the same order.
    Connexion cx(chemin());
    cx.executer("BEGIN");
    Instruction conv(cx, "INSERT INTO conversations (telephone, etat, maj) VALUES (?, ?, ?)");
    Instruction msg(cx,
                    "INSERT INTO messages (conversation_id, auteur, texte, cree) "
                    "VALUES (?, 'client', ?, '2025-03-01 10:00:00')");
    for (int i = 1; i <= 450; ++i) {
        conv.lier_tout(std::to_string(33600000000 + i), i % 9 ? "agent" : "humain",
                       "2025-03-0" + std::to_string(1 + i % 7) + " 10:00:00");
        conv.executer();
        conv.reinitialiser();
        for (int j = 0; j < 6; ++j) {
            msg.lier_tout(static_cast<long long>(i), i % 5 ? "bonjour madame" : "une garantie");
            msg.executer();
            msg.reinitialiser();
        }
    }
    cx.executer("COMMIT");
    // Thousands of candidate messages for "bonjour" and "bonjour madame": the
    // store walks the list.
    for (std::string r : {"bonjour", "jour", "bonjour madame", "garantie", "une garantie"}) {
        const Json ref = attendu(r);
        EXPECT_EQ(ref.size(), r.find("garantie") != std::string::npos ? 90u : 300u);
        for (auto [plan, index] : plans(r))
            EXPECT_EQ(par(plan, index, r), ref)
                << r << " " << static_cast<int>(plan) << " " << static_cast<int>(index);
        EXPECT_EQ(store->conversations(r), ref) << r;
    }
}

TEST_F(RechercheTest, IndexSuitChaqueEcriture) {
    remplir();
    auto verifier_index = [&] {
        EXPECT_NO_THROW(
            executer("INSERT INTO recherche_plie (recherche_plie) VALUES ('integrity-check')"));
    };
    auto verifier_recherches = [&] {
        for (std::string r : {"antie", "cass", "plus rien", "cran", "Mon Écran est"})
            EXPECT_EQ(store->conversations(r), attendu(r)) << r;
        const Json rien = store->conversations("plus rien");
        ASSERT_EQ(rien.size(), 1u);
        EXPECT_EQ(rien[0]["telephone"], "33644444444");
    };
    verifier_index();
    // Writes made outside the store: the changed text waits for the indexes,
    // and the search finds it meanwhile.
    executer("UPDATE messages SET texte = 'plus rien' WHERE texte LIKE '%gar antie%'");
    executer("DELETE FROM messages WHERE texte LIKE 'ECRAN%'");
    executer("PRAGMA foreign_keys = ON; DELETE FROM conversations WHERE telephone = '33611111111'");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 1);
    verifier_recherches();
    // The store's next write feeds them.
    store->ajouter("33699999999", Auteur::client, "bonjour");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 0);
    verifier_index();
    // The keys of a changed or deleted text leave with it.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_cles WHERE recherche_cles MATCH '" +
                     *requete_espaces("gar ant") + "'"),
              0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_cles WHERE recherche_cles MATCH '" +
                     *requete_espaces("plus rien") + "'"),
              1);
    verifier_recherches();
}

TEST_F(RechercheTest, MessageDeClientTrouveAvantDEtreIndexe) {
    // A customer's message is stored without waiting for the indexes: found
    // all the same, then indexed by the next other write.
    remplir();
    store->recevoir("33677777777", "écran de tablette fendu", true, "");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 1);
    for (std::string r : {"tablette", "fendu", "tablette fendu", "cass"})
        for (auto [plan, index] : plans(r)) EXPECT_EQ(par(plan, index, r), attendu(r)) << r;
    EXPECT_EQ(store->conversations("tablette").size(), 1u);
    store->ajouter("33677777777", Auteur::agent, "Nous regardons cela.");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 0);
    EXPECT_EQ(store->conversations("tablette").size(), 1u);
    // With no other write, the queue stays bounded: past 500 waiting,
    // customers' messages feed the indexes themselves.
    for (int i = 0; i < 500; ++i) store->recevoir("33677777777", "encore là ?", true, "");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 0);
    EXPECT_NO_THROW(
        executer("INSERT INTO recherche_plie (recherche_plie) VALUES ('integrity-check')"));
}

TEST_F(RechercheTest, BaseAuxIndexParMessageMiseANiveau) {
    // A database of the version whose triggers fed the indexes at each
    // message, with a message indexed that way.
    remplir();
    store.reset();
    executer(
        "DROP TRIGGER index_ajout; DROP TRIGGER desindex_retrait; DROP TRIGGER desindex_modif; "
        "DROP TABLE recherche_a_indexer; CREATE TRIGGER plie_ajout AFTER INSERT ON messages "
        "BEGIN INSERT INTO recherche_plie (rowid, texte) VALUES (new.id, plier(new.texte)); END; "
        "INSERT INTO messages (conversation_id, auteur, texte, cree) SELECT id, 'client', "
        "'clavier qui colle', '2025-03-10 12:00:00' FROM conversations LIMIT 1");
    store = ouvrir();
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM sqlite_master WHERE name = 'plie_ajout'"), 0);
    store->ajouter("33699999999", Auteur::client, "clavier neuf");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_plie WHERE recherche_plie MATCH 'clavier'"), 2)
        << "each message indexed once";
    EXPECT_NO_THROW(
        executer("INSERT INTO recherche_plie (recherche_plie) VALUES ('integrity-check')"));
    EXPECT_EQ(store->conversations("clavier"), attendu("clavier"));
    EXPECT_EQ(store->conversations("clavier").size(), 2u);
}

TEST_F(RechercheTest, MessageEcritPuisChangeAvantDEtreIndexe) {
    // Written, changed and deleted in one transaction outside the store: the
    // index, fed later, holds the last texts only.
    remplir();
    executer(
        "BEGIN; INSERT INTO messages (id, conversation_id, auteur, texte, cree) SELECT 500, id, "
        "'client', 'premier jet', '2025-03-10 12:00:00' FROM conversations LIMIT 1; "
        "INSERT INTO messages (id, conversation_id, auteur, texte, cree) SELECT 501, id, "
        "'client', 'brouillon perdu', '2025-03-10 12:00:00' FROM conversations LIMIT 1; "
        "UPDATE messages SET texte = 'version finale' WHERE id = 500; "
        "DELETE FROM messages WHERE id = 501; COMMIT");
    store->ajouter("33699999999", Auteur::client, "bonjour");
    EXPECT_NO_THROW(
        executer("INSERT INTO recherche_plie (recherche_plie) VALUES ('integrity-check')"));
    for (std::string r : {"finale", "premier jet", "brouillon"})
        EXPECT_EQ(store->conversations(r), attendu(r)) << r;
    EXPECT_EQ(store->conversations("version finale").size(), 1u);
}

TEST_F(RechercheTest, AncienMessageChangeTrouveAvantDEtreIndexe) {
    // An old message changed outside the store waits with an id below those
    // the index gives for the same word: every plan still finds it.
    remplir();
    executer(
        "UPDATE messages SET texte = 'garantie prolongée' "
        "WHERE id = (SELECT MIN(id) FROM messages)");
    ASSERT_EQ(nombre("SELECT COUNT(*) FROM recherche_a_indexer"), 1);
    const Json liste = attendu("garantie");
    ASSERT_NE(liste.dump().find("33611111111"), std::string::npos) << liste;
    for (auto [plan, index] : plans("garantie")) EXPECT_EQ(par(plan, index, "garantie"), liste);
}

TEST_F(RechercheTest, DernierMessageSuitChaqueEcriture) {
    remplir();
    store->ajouter("33611111111", Auteur::agent, "deuxième");
    store->ajouter("33611111111", Auteur::client, "troisième");
    EXPECT_EQ(store->conversations(), attendu(""));
    // Writes made outside the store, each followed by the whole list.
    const std::string conv = "(SELECT id FROM conversations WHERE telephone = ";
    const std::string ecritures[] = {
        "DELETE FROM messages WHERE texte = 'troisième'",
        "UPDATE messages SET texte = 'corrigé' WHERE texte = 'deuxième'",
        "UPDATE messages SET conversation_id = " + conv + "'33622222222') WHERE texte = 'corrigé'",
        "INSERT INTO messages (id, conversation_id, auteur, texte, cree) SELECT 1000, id, "
        "'agent', 'plus récent', '2025-03-10 12:00:00' FROM conversations WHERE telephone = "
        "'33633333333'",
        "INSERT INTO messages (id, conversation_id, auteur, texte, cree) SELECT 999, id, "
        "'agent', 'plus ancien', '2025-03-10 12:00:00' FROM conversations WHERE telephone = "
        "'33633333333'",
        "UPDATE messages SET id = 2000 WHERE texte = 'plus ancien'",
        "DELETE FROM messages WHERE conversation_id = " + conv + "'33644444444')",
        "PRAGMA foreign_keys = ON; DELETE FROM conversations WHERE telephone = '33666666666'",
    };
    for (const auto& sql : ecritures) {
        executer(sql);
        EXPECT_EQ(store->conversations(), attendu("")) << sql;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_derniers"),
              nombre("SELECT COUNT(DISTINCT conversation_id) FROM messages"));
}

TEST_F(RechercheTest, BaseAnterieureIndexeeALOuverture) {
    remplir();
    // A database of a version without the indexes nor their triggers, then
    // of the version whose indexes held the raw texts.
    executer(
        "DROP TABLE recherche_plie; DROP TABLE recherche_cles; DROP TRIGGER index_ajout; "
        "DROP TRIGGER desindex_retrait; DROP TRIGGER desindex_modif; "
        "DROP TABLE recherche_derniers; DROP TRIGGER derniers_ajout; "
        "DROP TRIGGER derniers_retrait; DROP TRIGGER derniers_modif");
    store->ajouter("33612121212", Auteur::client, "écrit avant la mise à jour");
    executer(
        "CREATE VIRTUAL TABLE recherche_messages USING fts5(texte, content='messages', "
        "content_rowid='id', tokenize='trigram'); "
        "CREATE TRIGGER recherche_ajout AFTER INSERT ON messages BEGIN "
        "INSERT INTO recherche_messages (rowid, texte) VALUES (new.id, new.texte); END");
    store = ouvrir();
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                     "('recherche_messages', 'recherche_ajout')"),
              0);
    EXPECT_NO_THROW(
        executer("INSERT INTO recherche_plie (recherche_plie) VALUES ('integrity-check')"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_plie WHERE recherche_plie MATCH "
                     "'\"mise a jour\"'"),
              1);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recherche_cles WHERE recherche_cles MATCH '" +
                     *requete_espaces("avant la mise") + "'"),
              1);
    for (std::string r :
         {"", "garantie", "mise à jour", "mise a jour", "cass", "avant la mise", "ECRAN cass"})
        EXPECT_EQ(store->conversations(r), attendu(r)) << r;
    store->ajouter("33612121212", Auteur::client, "écrit après");
    EXPECT_EQ(store->conversations("crit apr").size(), 1u);
}

}  // namespace
}  // namespace velk::store
