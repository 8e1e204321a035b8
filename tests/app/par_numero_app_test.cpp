// The per-number executor: one number's tasks in order and one at a time,
// other numbers side by side within the thread bound, a synchronous task
// that waits for its own number only, and a stop that drops what waits.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "commun/erreurs.h"
#include "pipeline/par_numero.h"

using velk::Erreur;
using velk::TypeErreur;
using velk::pipeline::ParNumero;
using namespace std::chrono_literals;

namespace {

// A gate that tasks wait at until the test opens it.
class Barriere {
  public:
    void attendre() { ouverte_.wait(); }
    void ouvrir() { promesse_.set_value(); }

  private:
    std::promise<void> promesse_;
    std::shared_future<void> ouverte_ = promesse_.get_future().share();
};

TEST(ParNumero, UnNumeroDansLOrdreUnAlaFoisLesAutresCoteACoteDansLaBorne) {
    std::mutex m;
    std::vector<int> ordre;
    std::atomic<int> en_cours{0}, max_total{0}, a_en_cours{0}, max_a{0}, b_faites{0};
    std::promise<void> tous_les_b;
    Barriere barriere;
    ParNumero numeros(3);
    auto entrer = [&](std::atomic<int>& compte, std::atomic<int>& max) {
        int n = ++compte;
        for (int v = max; n > v && !max.compare_exchange_weak(v, n);) {
        }
    };
    for (int i = 0; i < 20; ++i) {
        numeros.deposer("A", [&, i] {
            entrer(en_cours, max_total);
            entrer(a_en_cours, max_a);
            if (i == 0) barriere.attendre();  // A holds a thread while the others go on
            {
                std::lock_guard<std::mutex> verrou(m);
                ordre.push_back(i);
            }
            --a_en_cours;
            --en_cours;
        });
        numeros.deposer("B" + std::to_string(i), [&] {
            entrer(en_cours, max_total);
            --en_cours;
            if (++b_faites == 20) tous_les_b.set_value();
        });
    }
    EXPECT_EQ(tous_les_b.get_future().wait_for(10s), std::future_status::ready)
        << "other numbers do not wait for A";
    barriere.ouvrir();
    numeros.attendre();
    std::vector<int> attendu(20);
    for (int i = 0; i < 20; ++i) attendu[i] = i;
    EXPECT_EQ(ordre, attendu);
    EXPECT_EQ(max_a, 1);
    EXPECT_LE(max_total, 3) << "the thread bound";
}

TEST(ParNumero, ExecuterAttendSonNumeroSeulementEtRemonteLesErreurs) {
    ParNumero numeros(1);
    Barriere tour_a;
    std::promise<void> a_commence;
    numeros.deposer("A", [&] {
        a_commence.set_value();
        tour_a.attendre();
    });
    a_commence.get_future().wait();
    // The pool's only thread is taken by A: B runs on the caller's thread at once.
    std::thread::id fil_b;
    numeros.executer("B", [&] { fil_b = std::this_thread::get_id(); });
    EXPECT_EQ(fil_b, std::this_thread::get_id());
    EXPECT_THROW(numeros.executer("B", [] { throw std::runtime_error("refus"); }),
                 std::runtime_error);

    // A's own request waits for A's turn, then runs after it.
    std::atomic<bool> apres_le_tour{false};
    auto requete = std::async(std::launch::async,
                              [&] { numeros.executer("A", [&] { apres_le_tour = true; }); });
    EXPECT_EQ(requete.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(apres_le_tour);
    tour_a.ouvrir();
    requete.get();
    EXPECT_TRUE(apres_le_tour);
    numeros.attendre();
}

TEST(ParNumero, ArretLaisseFinirCeQuiTourneEtAbandonneCeQuiAttend) {
    std::atomic<int> faites{0};
    Barriere en_cours;
    std::promise<void> commence;
    {
        ParNumero numeros(2);
        numeros.deposer("A", [&] {
            commence.set_value();
            en_cours.attendre();
            ++faites;
        });
        commence.get_future().wait();
        for (int i = 0; i < 5; ++i) numeros.deposer("A", [&] { ++faites; });
        auto attente = std::async(std::launch::async, [&] { numeros.executer("A", [] {}); });

        EXPECT_FALSE(numeros.arreter(10ms)) << "the running task has not ended";
        for (auto refusee : std::initializer_list<std::function<void()>>{
                 [&] { attente.get(); }, [&] { numeros.executer("C", [] {}); }}) {
            try {
                refusee();
                ADD_FAILURE() << "ran after the stop";
            } catch (const Erreur& e) {
                EXPECT_EQ(e.type(), TypeErreur::interne);
                EXPECT_STREQ(e.what(), "Arrêt en cours");
            }
        }
        numeros.deposer("C", [&] { ++faites; });  // dropped
        en_cours.ouvrir();
        EXPECT_TRUE(numeros.arreter(10s));
    }
    EXPECT_EQ(faites, 1);
}

}  // namespace
