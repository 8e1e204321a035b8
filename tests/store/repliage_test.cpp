// Copying the write-ahead log back into the database: a thread does it past
// the threshold, the writer itself past the limit, so the log stays bounded.
#include <chrono>
#include <thread>

#include "store/fixture.h"
#include "store/repliage.h"

namespace velk::store {
namespace {

class RepliageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dossier = dossier_temporaire();
        ecrivain = std::make_unique<Connexion>(base());
        ecrivain->executer("PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB)");
    }
    void TearDown() override {
        ecrivain.reset();
        std::filesystem::remove_all(dossier);
    }

    std::string base() const { return (dossier / "t.db").string(); }
    std::uintmax_t taille(const char* suffixe = "") const {
        return std::filesystem::file_size(base() + suffixe);
    }

    // `n` commits of about a page each.
    void ecrire(int n) {
        for (int i = 0; i < n; ++i)
            ecrivain->executer("INSERT INTO t (x) VALUES (randomblob(3000))");
    }

    std::filesystem::path dossier;
    std::unique_ptr<Connexion> ecrivain;
};

TEST_F(RepliageTest, LeFilCopieLeJournalDansLaBase) {
    Repliage repliage(*ecrivain, base(), 4, 1'000'000);
    const auto avant = taille();
    ecrire(40);
    // Nothing but a checkpoint writes the database file itself.
    for (auto limite = std::chrono::steady_clock::now() + 10s;
         taille() < avant + 30 * 4096 && std::chrono::steady_clock::now() < limite;)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(taille(), avant + 30 * 4096);
}

TEST_F(RepliageTest, PasseLaLimiteLEcrivainCopieLuiMeme) {
    constexpr int LIMITE = 32;
    // A threshold never reached: only the writer copies.
    Repliage repliage(*ecrivain, base(), 1'000'000, LIMITE);
    ecrire(500);
    // The log starts again from its beginning once copied whole.
    EXPECT_LE(taille("-wal"), (LIMITE + 8) * (4096 + 24));
}

}  // namespace
}  // namespace velk::store
