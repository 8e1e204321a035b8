// Store reads at a shop's scale, over the database that generer_base writes.
// Usage: store_bench [benchmark flags]   (VELK_BENCH_BASE overrides the file)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"

namespace {

using velk::Json;
using velk::store::Store;

std::string chemin_base() {
    const char* env = std::getenv("VELK_BENCH_BASE");
    return env && *env ? env : std::string(VELK_BENCH_DATA) + "/boutique.db";
}

Store& store() {
    static std::unique_ptr<Store> s = [] {
        if (!std::filesystem::exists(chemin_base())) {
            std::fprintf(stderr, "%s absent: run generer_base first\n", chemin_base().c_str());
            std::exit(1);
        }
        return std::make_unique<Store>(chemin_base());
    }();
    return *s;
}

void BM_conversations(benchmark::State& etat) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().conversations());
}
BENCHMARK(BM_conversations)->Unit(benchmark::kMillisecond);

void BM_conversations_recherche(benchmark::State& etat, const char* texte) {
    std::size_t n = 0;
    for (auto _ : etat) n = store().conversations(texte).size();
    etat.counters["trouvees"] = static_cast<double>(n);
}
BENCHMARK_CAPTURE(BM_conversations_recherche, mot, "garantie")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_conversations_recherche, absent, "introuvable")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_conversations_recherche, numero, "3360000")->Unit(benchmark::kMillisecond);

void BM_conversations_filtre(benchmark::State& etat, const char* filtre) {
    std::size_t n = 0;
    for (auto _ : etat) n = store().conversations("", filtre, 3).size();
    etat.counters["trouvees"] = static_cast<double>(n);
}
BENCHMARK_CAPTURE(BM_conversations_filtre, equipe, "equipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_conversations_filtre, non_lues, "non_lues")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_conversations_filtre, miennes, "miennes")->Unit(benchmark::kMillisecond);

void BM_conversations_boutique(benchmark::State& etat) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().conversations("", "toutes", {}, 2));
}
BENCHMARK(BM_conversations_boutique)->Unit(benchmark::kMillisecond);

// The busiest conversation (lowest ids are the most written to) and a quiet one.
void BM_messages(benchmark::State& etat) {
    const std::string tel = std::to_string(33600000000LL + etat.range(0) * 37);
    std::size_t n = 0;
    for (auto _ : etat) n = store().messages(tel).size();
    etat.counters["messages"] = static_cast<double>(n);
}
BENCHMARK(BM_messages)->Arg(1)->Arg(15000)->Unit(benchmark::kMicrosecond);

// The console's polling: nothing new since the last id held.
void BM_messages_sondage(benchmark::State& etat) {
    const std::string tel = std::to_string(33600000000LL + 37);
    long long dernier = store().messages(tel, 0, 1).at(0)["id"].get<long long>();
    for (auto _ : etat) benchmark::DoNotOptimize(store().messages(tel, dernier));
}
BENCHMARK(BM_messages_sondage)->Unit(benchmark::kMicrosecond);

void BM_statistiques(benchmark::State& etat) {
    for (auto _ : etat)
        benchmark::DoNotOptimize(store().statistiques(static_cast<int>(etat.range(0))));
}
BENCHMARK(BM_statistiques)->Arg(7)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_export_messages(benchmark::State& etat) {
    std::size_t n = 0;
    for (auto _ : etat) {
        n = 0;
        store().export_messages(90, [&](const Json&) { ++n; });
    }
    etat.counters["lignes"] = static_cast<double>(n);
}
BENCHMARK(BM_export_messages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_conversation_existante(benchmark::State& etat) {
    // A write-locked transaction even when the row exists: this is its cost.
    for (auto _ : etat) benchmark::DoNotOptimize(store().conversation("33600000037"));
}
BENCHMARK(BM_conversation_existante)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
