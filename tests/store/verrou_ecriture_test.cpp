// The store's write lock: an urgent writer passes the ordinary ones waiting,
// and every writer gets its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/verrou_ecriture.h"

using namespace std::chrono_literals;
using velk::store::VerrouEcriture;

namespace {

// Waits until `n` writers are queued on the lock.
void attendre_en_file(VerrouEcriture& verrou, int n) {
    // Polls until enough writers wait. The ten-second limit turns a writer that never queues into
    // a failed assertion instead of a hang.
    for (auto limite = std::chrono::steady_clock::now() + 10s;
         verrou.en_attente() < n && std::chrono::steady_clock::now() < limite;)
        std::this_thread::yield();
    ASSERT_EQ(verrou.en_attente(), n);
}

TEST(VerrouEcriture, LUrgentPasseAvantLesOrdinairesQuiAttendent) {
    VerrouEcriture verrou;
    // Guards the list separately, so recording does not rely on the lock under test.
    std::mutex m;
    std::vector<std::string> ordre;
    auto noter = [&](const char* qui) {
        std::lock_guard<std::mutex> l(m);
        ordre.push_back(qui);
    };
    // Held here so that both threads must queue.
    verrou.lock();
    std::thread ordinaire([&] {
        std::lock_guard<VerrouEcriture> l(verrou);
        noter("ordinaire");
    });
    // The ordinary writer must be waiting before the urgent one starts, or the urgent one could
    // finish first just by arriving first.
    attendre_en_file(verrou, 1);
    std::thread urgent([&] {
        VerrouEcriture::Urgent l(verrou);
        noter("urgent");
    });
    attendre_en_file(verrou, 2);
    verrou.unlock();
    ordinaire.join();
    urgent.join();
    EXPECT_EQ(ordre, (std::vector<std::string>{"urgent", "ordinaire"}));
}

TEST(VerrouEcriture, UnSeulEcrivainALaFoisEtChacunPasse) {
    VerrouEcriture verrou;
    // Plain ints, protected by nothing but the lock under test.
    int dedans = 0, max = 0, faits = 0;
    std::vector<std::thread> fils;
    for (int i = 0; i < 8; ++i)
        fils.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                auto travail = [&] {
                    // Two writers inside together could raise dedans to 2, and max would keep it.
                    max = std::max(max, ++dedans);
                    ++faits;
                    --dedans;
                };
                // Odd threads are urgent, so four of each kind compete.
                if (i % 2) {
                    VerrouEcriture::Urgent l(verrou);
                    travail();
                } else {
                    std::lock_guard<VerrouEcriture> l(verrou);
                    travail();
                }
            }
        });
    for (auto& f : fils) f.join();
    // 8 threads times 200 turns. A writer that never got its turn would block the joins above.
    EXPECT_EQ(faits, 1600);
    EXPECT_EQ(max, 1);
}

}  // namespace
