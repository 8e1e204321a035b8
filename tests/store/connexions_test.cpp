// Connections and compiled statements kept between operations come back clean.
#include "store/connexions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/fixture.h"
#include "store/sqlite.h"

namespace velk::store {
namespace {

class ConnexionsGardees : public ::testing::Test {
  protected:
    void SetUp() override {
        dossier = dossier_temporaire();
        chemin = (dossier / "base.db").string();
        Connexion(chemin).executer("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)");
    }
    void TearDown() override { std::filesystem::remove_all(dossier); }

    long long compter(Connexion& cx) {
        Instruction st(cx, "SELECT COUNT(*) FROM t");
        st.ligne_suivante();
        return st.entier(0);
    }

    std::filesystem::path dossier;
    std::string chemin;
};

TEST_F(ConnexionsGardees, UneTransactionLaisseeOuverteNeRevientPas) {
    Connexions connexions(chemin, 2);
    {
        auto cx = connexions.prendre();
        cx->executer("BEGIN IMMEDIATE; INSERT INTO t VALUES (3)");
    }
    auto cx = connexions.prendre();
    EXPECT_FALSE(cx->en_transaction());
    EXPECT_EQ(compter(*cx), 2);
    // The write lock went with the closed connection.
    Connexion autre(chemin);
    autre.executer("BEGIN IMMEDIATE; INSERT INTO t VALUES (4); COMMIT");
    EXPECT_EQ(compter(*cx), 3);
}

TEST_F(ConnexionsGardees, InstructionGardeeSansParametreNiCurseur) {
    Connexion cx(chemin);
    const char* sql = "SELECT ?1, * FROM t ORDER BY v";
    {
        Instruction st(cx, sql);
        st.lier(1, "lié");
        ASSERT_TRUE(st.ligne_suivante());  // left on its first row
    }
    {
        // The same text twice at once: each has its own statement.
        Instruction a(cx, sql), b(cx, sql);
        ASSERT_TRUE(a.ligne_suivante());
        EXPECT_TRUE(a.est_nul(0));
        EXPECT_EQ(a.entier(1), 1);
        ASSERT_TRUE(b.ligne_suivante());
        ASSERT_TRUE(a.ligne_suivante());
        EXPECT_EQ(a.entier(1), 2);
        EXPECT_EQ(b.entier(1), 1);
    }
    // A kept statement follows a schema changed by another connection.
    Connexion(chemin).executer("ALTER TABLE t ADD COLUMN w DEFAULT 7");
    Instruction st(cx, sql);
    ASSERT_TRUE(st.ligne_suivante());
    EXPECT_EQ(st.ligne(), Json::parse(R"({"?1": null, "v": 1, "w": 7})"));
}

}  // namespace
}  // namespace velk::store
