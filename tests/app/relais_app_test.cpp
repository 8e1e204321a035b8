// The hand-off between the thread that makes a long answer and the one that sends it.
#include "pages/relais.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velk::pages {
namespace {

using namespace std::chrono_literals;

TEST(Relais, LesMorceauxPuisLaPanneDuFabricant) {
    pages::Relais relais(4);
    std::jthread fabricant([&] {
        for (const char* texte : {"a", "b"}) {
            std::string morceau = texte;
            relais.deposer(morceau);
        }
        relais.finir(std::make_exception_ptr(std::runtime_error("base")));
    });
    EXPECT_EQ(relais.prendre(), "a");
    EXPECT_EQ(relais.prendre(), "b");
    EXPECT_THROW(relais.prendre(), std::runtime_error);
}

TEST(Relais, BorneEtAbandonArretentLeFabricant) {
    pages::Relais relais(2);
    std::atomic<int> deposes{0};
    std::atomic<bool> refuse{false};
    std::jthread fabricant([&] {
        for (int i = 0; i < 100; ++i) {
            std::string morceau(10, 'x');
            if (!relais.deposer(morceau)) {
                refuse = true;
                break;
            }
            ++deposes;
        }
        relais.finir();
    });
    while (deposes < 2) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(deposes, 2) << "two pieces at most wait to be sent";

    EXPECT_TRUE(relais.prendre());
    relais.abandonner();
    fabricant.join();
    EXPECT_TRUE(refuse);
    EXPECT_LE(deposes, 3);
}

}  // namespace
}  // namespace velk::pages
