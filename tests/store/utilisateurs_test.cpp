// Console users, shops and quick replies.
#include "store/fixture.h"

namespace velk::store {
namespace {

// Copies one field from each row in list order, so comparing the result checks the sort order as
// well as the values. The field must be present and a string in every row: a null or a number
// makes the conversion throw.
std::vector<std::string> colonne(const Json& liste, const char* nom) {
    std::vector<std::string> v;
    for (const auto& r : liste) v.push_back(r[nom]);
    return v;
}

TEST_F(StoreTest, RechercheDUtilisateur) {
    long long admin = store->creer_utilisateur("admin", "Patron", "h1", "admin");
    store->creer_utilisateur("élodie", "Élodie", "h2", "employe");
    // ASCII-only case folding: an accented capital makes another name.
    long long elodie = store->creer_utilisateur("Élodie", "Élodie bis", "h3", "employe");

    // Stored as "admin", asked for as "ADMIN": the lookup folds ASCII case.
    auto u = store->utilisateur(std::nullopt, "ADMIN");
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["id"], admin);
    EXPECT_EQ(store->utilisateur(std::nullopt, "Élodie").value()["id"], elodie);
    EXPECT_EQ(store->utilisateur(admin).value()["identifiant"], "admin");
    // The id wins when both are given, 0 included.
    EXPECT_FALSE(store->utilisateur(0, "admin"));
    // With neither an id nor a name there is nothing to match, and the result is empty rather than
    // an error.
    EXPECT_FALSE(store->utilisateur(std::nullopt));
    EXPECT_FALSE(store->utilisateur(std::nullopt, "personne"));

    // Keys are collected in iteration order, so this fixes their order too. Sorted keys would put
    // "actif" first and fail.
    Json rec = *store->utilisateur(admin);
    std::vector<std::string> cles;
    for (const auto& [k, v] : rec.items()) cles.push_back(k);
    EXPECT_EQ(cles, (std::vector<std::string>{"id", "identifiant", "nom", "mot_de_passe", "role",
                                              "boutique_id", "actif", "cree"}));
    // An integer, not a boolean: a JSON true would not compare equal to 1.
    EXPECT_EQ(rec["actif"], 1);
    EXPECT_EQ(rec["cree"], "2025-03-10 14:05:09");
    EXPECT_EQ(rec["mot_de_passe"], "h1");
}

TEST_F(StoreTest, ListeDesUtilisateurs) {
    long long bid = store->creer_boutique("Nord");
    store->creer_utilisateur("z", "zacharie", "h", "employe");
    store->creer_utilisateur("e", "Élodie", "h", "employe");
    long long alice = store->creer_utilisateur("a", "alice", "h", "employe", bid);
    store->creer_utilisateur("zo", "Zoé", "h", "admin");
    // Byte order: capitals first, accented letters after z.
    EXPECT_EQ(colonne(store->utilisateurs(), "nom"),
              (std::vector<std::string>{"Zoé", "alice", "zacharie", "Élodie"}));
    // Row 1 is alice, the one user created with a shop. The list adds the shop's name to the row,
    // where the single record has only boutique_id.
    EXPECT_EQ(store->utilisateurs()[1]["boutique"], "Nord");
    EXPECT_EQ(store->utilisateurs().back().size(), 9u);

    store->maj_utilisateur(alice, {{"actif", 0}});
    // Passing true leaves out alice, now inactive. The default call below still returns all four.
    EXPECT_EQ(colonne(store->utilisateurs(true), "nom"),
              (std::vector<std::string>{"Zoé", "zacharie", "Élodie"}));
    EXPECT_EQ(store->utilisateurs().size(), 4u);
}

TEST_F(StoreTest, MajUtilisateur) {
    long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    long long bid = store->creer_boutique("Sud");
    // Snapshot of the whole record, so the comparison below catches a change to any field.
    Json avant = *store->utilisateur(uid);

    // None of these three keys can be updated, and they are skipped without an exception. The
    // unknown id 999 on the next line is also a silent no-op, and the row count shows it inserts
    // nothing.
    store->maj_utilisateur(uid, {{"identifiant", "pirate"}, {"cree", "x"}, {"id", 5}});
    store->maj_utilisateur(999, {{"nom", "Fantôme"}});
    EXPECT_EQ(*store->utilisateur(uid), avant);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM utilisateurs"), 1);

    store->maj_utilisateur(
        uid, {{"nom", "Marc D."}, {"role", "admin"}, {"boutique_id", bid}, {"mot_de_passe", "h2"}});
    Json apres = *store->utilisateur(uid);
    EXPECT_EQ(apres["nom"], "Marc D.");
    EXPECT_EQ(apres["role"], "admin");
    EXPECT_EQ(apres["boutique_id"], bid);
    EXPECT_EQ(apres["mot_de_passe"], "h2");
    // The count needs both the role and the active flag: it is 1 after the promotion, then 0 once
    // actif is 0, though the role is still admin.
    EXPECT_EQ(store->nb_admins_actifs(), 1);
    store->maj_utilisateur(uid, {{"actif", 0}});
    EXPECT_EQ(store->nb_admins_actifs(), 0);

    // Each entry holds one value the store must refuse. The last pairs a valid name with a bad
    // role, to show that an update is applied whole or not at all.
    const Json refus[] = {{{"role", "chef"}},
                          {{"boutique_id", 999}},
                          {{"nom", nullptr}},
                          {{"role", nullptr}},
                          {{"actif", nullptr}},
                          {{"mot_de_passe", nullptr}},
                          {{"nom", "N"}, {"role", "chef"}}};
    for (const auto& champs : refus)
        EXPECT_THROW(store->maj_utilisateur(uid, champs), ErreurBase) << champs.dump();
    // Still "Marc D.", not "N": the valid half of the last refused update was not kept.
    EXPECT_EQ(store->utilisateur(uid)->at("nom"), "Marc D.");
}

TEST_F(StoreTest, CreationRefusee) {
    store->creer_utilisateur("admin", "A", "h", "admin");
    struct Cas {
        const char* identifiant;
        const char* role;
        std::optional<long long> boutique;
    };
    // One reason for refusal per case: "ADMIN" collides with "admin" once case is folded, "chef"
    // is not an accepted role, and no shop 42 exists.
    const Cas cas[] = {{"ADMIN", "employe", {}}, {"autre", "chef", {}}, {"autre", "employe", 42}};
    for (const auto& c : cas)
        EXPECT_THROW(store->creer_utilisateur(c.identifiant, "N", "h", c.role, c.boutique),
                     ErreurBase)
            << c.identifiant << " " << c.role;
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM utilisateurs"), 1);

    store->creer_boutique("Nord");
    // A duplicate shop name has its own exception type, which callers can tell apart.
    EXPECT_THROW(store->creer_boutique("Nord"), NomDejaUtilise);
    EXPECT_NO_THROW(store->creer_boutique("nord"));  // byte for byte
    EXPECT_EQ(colonne(store->boutiques(), "nom"), (std::vector<std::string>{"Nord", "nord"}));
}

TEST_F(StoreTest, SuppressionDeBoutique) {
    long long bid = store->creer_boutique("Nord");
    long long autre = store->creer_boutique("Sud");
    long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe", bid);
    store->conversation("1001");
    store->maj_conversation("1001", {{"boutique_id", bid}});

    store->supprimer_boutique(bid);
    // Deleting an unknown shop does nothing and does not throw.
    store->supprimer_boutique(999);
    EXPECT_EQ(store->boutiques(), Json::parse(R"([{"id":2,"nom":"Sud"}])"));
    EXPECT_EQ(autre, 2);

    // Deleting a shop keeps its users and conversations and only clears their link to it. Both the
    // id and the joined name become null.
    Json u = store->utilisateurs()[0];
    EXPECT_TRUE(u["boutique_id"].is_null());
    EXPECT_TRUE(u["boutique"].is_null());
    EXPECT_EQ(u["id"], uid);
    Conversation c = store->conversation("1001");
    EXPECT_EQ(c.boutique_id, std::nullopt);
    EXPECT_EQ(c.boutique, std::nullopt);
}

TEST_F(StoreTest, ReponsesRapides) {
    // A fresh store already holds four replies, sorted by title in byte order: "Devis" comes
    // before "Déblocage" because é sorts after e.
    EXPECT_EQ(colonne(store->reponses_rapides(), "titre"),
              (std::vector<std::string>{"Appareil prêt", "Devis envoyé", "Déblocage", "Merci"}));

    // A nonzero id means update, so an unknown one changes nothing and the count stays at four.
    store->enregistrer_reponse_rapide("Fantôme", "x", 999);
    EXPECT_EQ(store->reponses_rapides().size(), 4u);

    // Id 4 is rewritten in place, while id 0 inserts a new row, which gets id 5.
    store->enregistrer_reponse_rapide("Merci bis", "Merci encore", 4);
    store->enregistrer_reponse_rapide("Nouvelle", "texte", 0);
    Json liste = store->reponses_rapides();
    EXPECT_EQ(liste.back(), Json::parse(R"({"id":5,"titre":"Nouvelle","texte":"texte"})"));
    EXPECT_EQ(liste[3], Json::parse(R"({"id":4,"titre":"Merci bis","texte":"Merci encore"})"));

    // Plain rowids: the id of a deleted last row comes back.
    store->supprimer_reponse_rapide(5);
    store->supprimer_reponse_rapide(999);
    store->enregistrer_reponse_rapide("Encore", "t");
    // Index 3 because "Encore" sorts after "Déblocage" and before "Merci bis". Leaving out the id
    // inserts, just as 0 does.
    EXPECT_EQ(store->reponses_rapides()[3],
              Json::parse(R"({"id":5,"titre":"Encore","texte":"t"})"));
}

}  // namespace
}  // namespace velk::store
