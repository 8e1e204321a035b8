#include "commun/abonnes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using velk::Abonnes;

// A call runs with no lock held: a follower may notify the same list, or add
// a follower, without waiting on itself.
TEST(Abonnes, UnAppelNeTientAucunVerrou) {
    Abonnes<int> abonnes;
    std::vector<int> vus;
    std::unique_ptr<Abonnes<int>::Abonnement> ajoute;
    auto a = abonnes.ajouter([&](int n) {
        vus.push_back(n);
        if (n == 1) abonnes.appeler(2);
        if (!ajoute) ajoute = abonnes.ajouter([&](int m) { vus.push_back(10 * m); });
    });
    abonnes.appeler(1);
    EXPECT_EQ(vus, (std::vector<int>{1, 2}));
    abonnes.appeler(3);
    EXPECT_EQ(vus, (std::vector<int>{1, 2, 3, 30}));
}

// Dropping a handle waits for its call under way; a follower dropped before
// its turn in a call is not called.
TEST(Abonnes, RetirerAttendLAppelEnCours) {
    Abonnes<> abonnes;
    std::promise<void> entre, sortir;
    auto sortie = sortir.get_future().share();
    bool fini = false, second_appele = false;
    auto premier = abonnes.ajouter([&] {
        entre.set_value();
        sortie.wait();
        fini = true;
    });
    auto second = abonnes.ajouter([&] { second_appele = true; });
    std::thread appel([&] { abonnes.appeler(); });
    entre.get_future().wait();
    second.reset();  // not under way: gone at once
    std::thread retrait([&] { premier.reset(); });
    std::this_thread::yield();
    EXPECT_FALSE(fini);
    sortir.set_value();
    retrait.join();
    EXPECT_TRUE(fini) << "the handle went before its call ended";
    appel.join();
    EXPECT_FALSE(second_appele);
}
