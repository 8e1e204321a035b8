// The storing thread's queue: items come in order, those that pile up during
// a call come together in the next one, and a stop hands over what is left.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/par_lots.h"

using namespace std::chrono_literals;

namespace {

struct Recus {
    std::mutex m;
    std::vector<std::vector<int>> lots;
    std::vector<int> tous() {
        std::lock_guard<std::mutex> verrou(m);
        std::vector<int> v;
        for (auto& lot : lots) v.insert(v.end(), lot.begin(), lot.end());
        return v;
    }
};

TEST(ParLots, CeQuiAttendPendantUnAppelVientEnsembleDansLOrdre) {
    Recus recus;
    std::promise<void> premier_appel, liberer;
    auto libre = liberer.get_future().share();
    velk::app::ParLots<int> lots(3, [&](std::vector<int>& lot) {
        {
            std::lock_guard<std::mutex> verrou(recus.m);
            recus.lots.push_back(lot);
            if (recus.lots.size() == 1) premier_appel.set_value();
        }
        libre.wait();
    });
    lots.deposer(0);
    premier_appel.get_future().wait();
    for (int i = 1; i <= 7; ++i) lots.deposer(i);  // the first call is still running
    liberer.set_value();
    lots.attendre();
    EXPECT_EQ(recus.tous(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(recus.lots.size(), 4u) << "0, then 1-3, 4-6 and 7: lots of at most 3";
}

TEST(ParLots, ArretRemetCeQuiResteAvantDeFinir) {
    Recus recus;
    {
        velk::app::ParLots<int> lots(100, [&](std::vector<int>& lot) {
            std::this_thread::sleep_for(2ms);
            std::lock_guard<std::mutex> verrou(recus.m);
            recus.lots.push_back(lot);
        });
        for (int i = 0; i < 50; ++i) lots.deposer(i);
    }
    auto tous = recus.tous();
    ASSERT_EQ(tous.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(tous[i], i);
}

}  // namespace
