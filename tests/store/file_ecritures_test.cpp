// The writer's queue: writes that wait share one commit, each refused on its
// own, all failed together when their transaction fails, urgent ones first;
// with a synchroniser, each returns once a sync begun after its commit ended,
// and the next lot commits while that sync runs; a failed sync or a
// transaction lost to the disk stops every later write.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/file_ecritures.h"
#include "store/fixture.h"

namespace velk::store {
namespace {

class FileEcrituresTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dossier = dossier_temporaire();
        ecrivain = std::make_unique<Connexion>((dossier / "t.db").string());
        ecrivain->executer("CREATE TABLE t (x INTEGER)");
        sqlite3_commit_hook(ecrivain->brut(), compter_commit, &commits);
    }
    void TearDown() override {
        ecrivain.reset();
        std::filesystem::remove_all(dossier);
    }

    static int compter_commit(void* n) {
        ++*static_cast<std::atomic<int>*>(n);
        return 0;
    }

    static void inserer(Connexion& cx, int x) {
        Instruction(cx, "INSERT INTO t (x) VALUES (?)").lier(1, x).executer();
    }

    std::vector<long long> lignes() {
        Instruction st(*ecrivain, "SELECT x FROM t ORDER BY rowid");
        std::vector<long long> xs;
        while (st.ligne_suivante()) xs.push_back(st.entier(0));
        return xs;
    }

    struct Essai {
        FileEcritures::Ecriture ecrire;
        bool urgent = false;
        FileEcritures::Apres apres = {};
    };

    // Holds the writer with a write of 0 until each of `essais` waits in the
    // queue (in their order, each from a thread of its own), then lets them
    // all go; returns what each threw ("" when it did not).
    std::vector<std::string> apres_un_bloqueur(FileEcritures& file,
                                               const std::vector<Essai>& essais) {
        std::atomic<bool> commence = false, liberer = false;
        std::thread bloqueur([&] {
            file.executer([&](Connexion& cx) {
                inserer(cx, 0);
                commence = true;
                while (!liberer) std::this_thread::yield();
            });
        });
        while (!commence) std::this_thread::yield();
        std::vector<std::string> erreurs(essais.size());
        std::vector<std::thread> fils;
        for (std::size_t i = 0; i < essais.size(); ++i) {
            fils.emplace_back([&, i] {
                try {
                    file.executer(essais[i].ecrire, essais[i].urgent, essais[i].apres);
                } catch (const std::exception& e) {
                    erreurs[i] = e.what();
                }
            });
            while (file.en_attente() < static_cast<int>(i + 1)) std::this_thread::yield();
        }
        liberer = true;
        bloqueur.join();
        for (auto& f : fils) f.join();
        return erreurs;
    }

    static FileEcritures::Ecriture ecrire(int x) {
        return [x](Connexion& cx) { inserer(cx, x); };
    }

    std::filesystem::path dossier;
    std::unique_ptr<Connexion> ecrivain;
    std::atomic<int> commits = 0;
};

TEST_F(FileEcrituresTest, LesEcrituresQuiAttendentPartagentUnCommit) {
    FileEcritures file(*ecrivain);
    auto erreurs = apres_un_bloqueur(file, {{ecrire(1)}, {ecrire(2)}, {ecrire(3)}, {ecrire(4)}});
    EXPECT_EQ(erreurs, std::vector<std::string>(4));
    EXPECT_EQ(lignes(), (std::vector<long long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(commits.load(), 2);  // the blocker's, then the four waiting together
}

TEST_F(FileEcrituresTest, UnRefusNAnnuleQueSesPropresEcritures) {
    FileEcritures file(*ecrivain);
    std::vector<int> apres;  // `apres` of the committed writes, in commit order
    auto noter = [&](int x) { return [&apres, x] { apres.push_back(x); }; };
    auto erreurs = apres_un_bloqueur(file, {{ecrire(1), false, noter(1)},
                                            {[](Connexion& cx) {
                                                 inserer(cx, 2);
                                                 throw std::invalid_argument("refusé");
                                             },
                                             false, noter(2)},
                                            {ecrire(3), false, noter(3)}});
    EXPECT_EQ(erreurs, (std::vector<std::string>{"", "refusé", ""}));
    EXPECT_EQ(lignes(), (std::vector<long long>{0, 1, 3}));
    EXPECT_EQ(commits.load(), 2);
    EXPECT_EQ(apres, (std::vector<int>{1, 3}));
}

TEST_F(FileEcrituresTest, UneTransactionPerdueEchoueToutSonLot) {
    // What SQLite does on a full disk or an I/O error: it ends the
    // transaction, and the writes made before in it are gone with it.
    FileEcritures file(*ecrivain);
    auto erreurs = apres_un_bloqueur(file, {{ecrire(1)},
                                            {[](Connexion& cx) {
                                                inserer(cx, 2);
                                                cx.executer("ROLLBACK");
                                                Instruction(cx, "INSERT INTO absente VALUES (1)");
                                            }},
                                            {ecrire(3)}});
    for (const auto& e : erreurs) EXPECT_NE(e, "");
    EXPECT_EQ(lignes(), (std::vector<long long>{0}));
    // The next write goes through.
    file.executer(ecrire(4));
    EXPECT_EQ(lignes(), (std::vector<long long>{0, 4}));
}

TEST_F(FileEcrituresTest, LUrgentPasseAvantLesOrdinairesQuiAttendent) {
    // One write per transaction, so the queue's order shows in the rows.
    FileEcritures file(*ecrivain, 1);
    apres_un_bloqueur(file, {{ecrire(1)}, {ecrire(2)}, {ecrire(3), true}, {ecrire(4), true}});
    EXPECT_EQ(lignes(), (std::vector<long long>{0, 3, 4, 1, 2}));
    EXPECT_EQ(commits.load(), 5);
}

TEST_F(FileEcrituresTest, UneEcritureRevientApresUneSynchroDeSonCommit) {
    std::atomic<int> couverts = 0;  // the commits made when the last sync began
    FileEcritures file(*ecrivain, FileEcritures::MAX_LOT, [&] {
        couverts = commits.load();
        return true;
    });
    for (int x = 1; x <= 3; ++x) {
        file.executer(ecrire(x));
        EXPECT_EQ(couverts.load(), commits.load());
    }
}

TEST_F(FileEcrituresTest, LeLotSuivantSeValidePendantLaSynchro) {
    std::atomic<bool> liberer = false;
    std::atomic<int> synchros = 0;
    FileEcritures file(*ecrivain, FileEcritures::MAX_LOT, [&] {
        if (synchros++ == 0)
            while (!liberer) std::this_thread::yield();
        return true;
    });
    std::atomic<bool> premiere_faite = false, seconde_faite = false;
    std::thread premiere([&] {
        file.executer(ecrire(1));
        premiere_faite = true;
    });
    while (synchros == 0) std::this_thread::yield();
    std::thread seconde([&] {
        file.executer(ecrire(2));
        seconde_faite = true;
    });
    // The second write commits while the first one's sync holds on.
    while (commits < 2) std::this_thread::yield();
    EXPECT_FALSE(premiere_faite);
    EXPECT_FALSE(seconde_faite);
    liberer = true;
    premiere.join();
    seconde.join();
    EXPECT_EQ(synchros.load(), 2) << "the second commit came after the first sync began";
    EXPECT_EQ(lignes(), (std::vector<long long>{1, 2}));
}

// After a failed sync the disk may have dropped pages it calls written: the
// queue refuses every later write, even once the disk answers again.
TEST_F(FileEcrituresTest, UneSynchroEchoueeArreteLesEcritures) {
    bool disque_en_panne = true;
    FileEcritures file(*ecrivain, FileEcritures::MAX_LOT, [&] { return !disque_en_panne; });
    auto cause_du_refus = [&](int x) -> std::string {
        try {
            file.executer(ecrire(x));
        } catch (const ErreurBase& e) {
            EXPECT_EQ(e.type(), TypeErreur::indisponible);
            return e.cause();
        }
        return "";
    };
    EXPECT_EQ(cause_du_refus(1), "arret_synchro") << "a write whose sync failed was stored";
    disque_en_panne = false;
    EXPECT_EQ(cause_du_refus(2), "arret_synchro");
    EXPECT_EQ(lignes(), std::vector<long long>{1}) << "the refused write never ran";
    ASSERT_TRUE(file.arret().raison());
}

// A transaction ended by the disk stops the writes; a refusal of SQLite's
// that says nothing of the disk does not.
TEST_F(FileEcrituresTest, SeulsLesEchecsDuDisqueArretentLesEcritures) {
    const struct {
        int code;
        const char* cause;  // of the stop; empty: none
    } cas[] = {
        {SQLITE_FULL, "arret_disque_plein"},
        {SQLITE_IOERR_WRITE, "arret_synchro"},
        {SQLITE_BUSY, ""},
        {SQLITE_CONSTRAINT_UNIQUE, ""},
        {SQLITE_READONLY, ""},
    };
    for (const auto& c : cas) {
        FileEcritures file(*ecrivain);
        EXPECT_THROW(file.executer([&](Connexion&) { throw ErreurBase("panne", c.code); }),
                     ErreurBase)
            << c.code;
        const auto raison = file.arret().raison();
        EXPECT_EQ(raison ? raison->cause : "", c.cause) << c.code;
        if (raison)
            EXPECT_THROW(file.executer(ecrire(1)), ErreurBase) << c.code;
        else
            EXPECT_NO_THROW(file.executer(ecrire(1))) << c.code;
    }
}

}  // namespace
}  // namespace velk::store
