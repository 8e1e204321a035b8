// The background threads of message handling: no task is lost however many
// wait, the bound on threads holds, and a stop runs what is still queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/pipeline/ouvriers.h"

using namespace std::chrono_literals;

namespace {

// Counts the tasks that ran and the most that ran at once.
struct Compteur {
    std::atomic<int> faites{0}, en_cours{0}, max{0};
    void tache() {
        int n = ++en_cours;
        // A failed exchange reloads m with the current maximum, so the loop ends either when n has
        // been stored or when another thread has already recorded a value at least as high.
        for (int m = max; n > m && !max.compare_exchange_weak(m, n);) {
        }
        // The pause keeps a task in flight long enough for others to start beside it; with instant
        // tasks the maximum could stay at 1 and the check for at least 2 would fail.
        std::this_thread::sleep_for(2ms);
        --en_cours;
        ++faites;
    }
};

TEST(Ouvriers, PlusDeTachesQueDeFilsToutesFaitesDansLaLimite) {
    Compteur c;
    velk::app::Ouvriers ouvriers(3);
    for (int i = 0; i < 60; ++i) ouvriers.deposer([&] { c.tache(); });
    ouvriers.attendre();
    EXPECT_EQ(c.faites, 60);
    EXPECT_EQ(c.en_cours, 0);
    EXPECT_LE(c.max, 3);
    EXPECT_GE(c.max, 2) << "the tasks ran side by side";

    // Reused after a wait.
    for (int i = 0; i < 10; ++i) ouvriers.deposer([&] { c.tache(); });
    ouvriers.attendre();
    EXPECT_EQ(c.faites, 70);
}

TEST(Ouvriers, UnSeulFilGardeLOrdre) {
    std::vector<int> ordre;
    std::mutex m;
    velk::app::Ouvriers ouvriers(1);
    for (int i = 0; i < 20; ++i)
        ouvriers.deposer([&, i] {
            std::lock_guard<std::mutex> verrou(m);
            ordre.push_back(i);
        });
    ouvriers.attendre();
    std::vector<int> attendu(20);
    for (int i = 0; i < 20; ++i) attendu[i] = i;
    EXPECT_EQ(ordre, attendu);
}

TEST(Ouvriers, ArretFaitToutCeQuiAttend) {
    Compteur c;
    {
        // The inner block destroys the workers before the count is read, with no call to attendre.
        // The counter is declared outside it because the tasks still queued use it during that
        // destruction.
        velk::app::Ouvriers ouvriers(2);
        for (int i = 0; i < 30; ++i) ouvriers.deposer([&] { c.tache(); });
    }
    EXPECT_EQ(c.faites, 30);
}

TEST(Ouvriers, AttendreAttendUneTacheQuiEnDeposeUneAutre) {
    std::atomic<bool> seconde{false};
    velk::app::Ouvriers ouvriers(2);
    ouvriers.deposer([&] {
        std::this_thread::sleep_for(5ms);
        // The inner task is queued while the outer one still runs, so there is no moment when
        // nothing is running or waiting before seconde is set.
        ouvriers.deposer([&] {
            std::this_thread::sleep_for(5ms);
            seconde = true;
        });
    });
    ouvriers.attendre();
    EXPECT_TRUE(seconde);
}

TEST(Ouvriers, MemeCleUneTacheALaFoisDansLOrdreLesAutresCoteACote) {
    std::mutex m;
    std::vector<int> ordre_a;
    std::atomic<int> en_cours_a{0}, max_a{0}, b_pendant_a{0};
    velk::app::Ouvriers ouvriers(4);
    for (int i = 0; i < 10; ++i) {
        ouvriers.deposer("A", [&, i] {
            int n = ++en_cours_a;
            max_a = std::max(max_a.load(), n);
            std::this_thread::sleep_for(3ms);
            {
                std::lock_guard<std::mutex> verrou(m);
                ordre_a.push_back(i);
            }
            --en_cours_a;
        });
        ouvriers.deposer("B" + std::to_string(i), [&] {
            // Counts the B tasks that ran while an A task was in flight. One pool thread at most
            // is held by A, which leaves others for the B keys.
            if (en_cours_a > 0) ++b_pendant_a;
        });
    }
    // Ten A tasks of 3 ms, one after another, need at least 30 ms, so the key is still busy just
    // after the loop.
    EXPECT_TRUE(ouvriers.occupe("A"));
    ouvriers.attendre();
    EXPECT_FALSE(ouvriers.occupe("A"));
    EXPECT_EQ(ordre_a, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(max_a, 1);
    EXPECT_GT(b_pendant_a, 0) << "other keys do not wait for A";
}

}  // namespace
