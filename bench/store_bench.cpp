// Store reads at a shop's scale, over the database that generer_base writes,
// each beside its baseline: the plain SQL of the same query run on a fresh
// connection ("brut"), or the straightforward queries that the store's own
// must equal ("reference", tests/store/reference.h). Names end in
// /programme, /brut or /reference so that bench/run can pair them.
// Usage: store_bench [benchmark flags]   (VELK_BENCH_BASE overrides the file)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pages/format_csv.h"
#include "store/recherche.h"
#include "store/reference.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using velk::Json;
using velk::store::Connexion;
using velk::store::Store;
namespace reference = velk::store::reference;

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

// One query the plain way: a connection opened as the store opens its own,
// every column of every row read, the connection closed.
long long brut(const std::string& sql, const std::vector<std::string>& parametres) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(chemin_base().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    for (std::size_t i = 0; i < parametres.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), parametres[i].c_str(), -1, SQLITE_TRANSIENT);
    long long somme = 0;
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < n; ++c)
            somme += sqlite3_column_type(st, c) == SQLITE_INTEGER
                         ? sqlite3_column_int64(st, c)
                         : (sqlite3_column_text(st, c), sqlite3_column_bytes(st, c));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return somme;
}

// ---- conversation list and message reads ----

void liste_programme(benchmark::State& etat) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().conversations());
}

void liste_brut(benchmark::State& etat) {
    std::string sql = velk::store::sql_liste({}, velk::store::Plan::parcours);
    sql.replace(sql.find(":limite"), 7, "300");
    for (auto _ : etat) benchmark::DoNotOptimize(brut(sql, {}));
}

// The busiest conversation (lowest ids are the most written to) and a quiet one.
const std::string TEL_ACTIF = std::to_string(33600000000LL + 37);
const std::string TEL_CALME = std::to_string(33600000000LL + 15000 * 37);

// The statement of Store::messages.
constexpr const char* SQL_MESSAGES =
    "SELECT * FROM (SELECT m.id, m.conversation_id, m.auteur, m.utilisateur_id, "
    "m.texte, m.cree, u.nom AS utilisateur FROM conversations c "
    "JOIN messages m ON m.conversation_id = c.id "
    "LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
    "WHERE c.telephone = ?1 AND m.id > 0 ORDER BY m.id DESC LIMIT 200) ORDER BY id";

void messages_programme(benchmark::State& etat, const std::string& tel) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().messages(tel));
}

void messages_brut(benchmark::State& etat, const std::string& tel) {
    for (auto _ : etat) benchmark::DoNotOptimize(brut(SQL_MESSAGES, {tel}));
}

// ---- search ----

struct Recherche {
    const char* nom;
    const char* texte;
};
const Recherche RECHERCHES[] = {
    {"mot_courant", "garantie"},               // in half of the messages
    {"absent", "introuvable"},                 // in none
    {"numero", "3360000"},                     // numbers only
    {"deux_mots", "écran garantie"},           // both in one message, anywhere
    {"deux_mots_desordre", "garantie écran"},  // the same words the other way round
    {"apostrophe", "l\u2019écran"},            // as a phone types it: in none
    {"trois_mots", "tablette vitre samedi"},   // rare, made of common trigrams
    {"court", "ab"},                           // too short for the index: the scan
    {"sans_accent", "ECRAN garantie"},         // capitals, no accent: folded on both sides
    {"numero_dicte", "06 00 00 03 33"},        // a number as a customer dictates it
};

void recherche_programme(benchmark::State& etat, const char* texte) {
    std::size_t n = 0;
    for (auto _ : etat) n = store().conversations(texte).size();
    etat.counters["trouvees"] = static_cast<double>(n);
}

void recherche_reference(benchmark::State& etat, const char* texte) {
    std::size_t n = 0;
    for (auto _ : etat) {
        Connexion cx(chemin_base());
        n = reference::recherche(cx, texte).size();
    }
    etat.counters["trouvees"] = static_cast<double>(n);
}

// ---- dashboard ----

void statistiques_programme(benchmark::State& etat, int jours) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().statistiques(jours));
}

void statistiques_reference(benchmark::State& etat, int jours) {
    for (auto _ : etat) {
        Connexion cx(chemin_base());
        benchmark::DoNotOptimize(
            reference::statistiques(cx, jours, velk::temps::maintenant_local()));
    }
}

// ---- export ----

// The console's export written into chunks as the HTTP answer sends them,
// with the page's own CSV formatting.
class Csv {
  public:
    void ligne(const velk::store::LigneExport& l) {
        velk::pages::format_csv::ajouter_ligne(_morceau, l);
    }
    std::size_t taille() const { return _morceau.size(); }
    // A page is written out once read, in one go.
    void envoyer() {
        _envoye += static_cast<long long>(_morceau.size());
        _morceau.clear();
    }
    long long fin() {
        envoyer();
        return _envoye;
    }

  private:
    std::string _morceau;
    long long _envoye = 0;
};

constexpr const char* SQL_EXPORT =
    "SELECT m.cree AS date, c.telephone, c.prenom, m.auteur, COALESCE(u.nom, '') AS employe, "
    "m.texte FROM messages m JOIN conversations c ON c.id = m.conversation_id "
    "LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
    "WHERE m.cree >= ?1 AND m.auteur <> 'systeme' ORDER BY m.id";

void export_brut(benchmark::State& etat) {
    const std::string debut =
        velk::temps::formater_date(velk::temps::maintenant_local() - std::chrono::days{90}) +
        " 00:00:00";
    for (auto _ : etat) benchmark::DoNotOptimize(brut(SQL_EXPORT, {debut}));
}

void export_programme(benchmark::State& etat) {
    long long octets = 0;
    for (auto _ : etat) {
        Csv csv;
        store().export_lignes(
            90, [&](const velk::store::LigneExport& l) { csv.ligne(l); }, [&] { csv.envoyer(); });
        octets = csv.fin();
    }
    etat.counters["octets"] = static_cast<double>(octets);
}

// The rows alone, without the CSV: the store's own share.
void export_lignes(benchmark::State& etat) {
    for (auto _ : etat) {
        long long octets = 0;
        store().export_lignes(
            90,
            [&](const velk::store::LigneExport& l) {
                octets += static_cast<long long>(l.date.size() + l.telephone.size() +
                                                 l.prenom.value_or("").size() + l.auteur.size() +
                                                 l.employe.size() + l.texte.size());
            },
            {});
        benchmark::DoNotOptimize(octets);
    }
}

// The same through a record per row, as export_messages(jours, par_ligne) hands them.
void export_enregistrements(benchmark::State& etat) {
    auto texte = [](const Json& r, const char* cle) {
        const Json& v = r[cle];
        return v.is_string() ? std::string_view(v.get_ref<const std::string&>())
                             : std::string_view();
    };
    for (auto _ : etat) {
        Csv csv;
        store().export_messages(90, [&](const Json& r) {
            csv.ligne({texte(r, "date"), texte(r, "telephone"), texte(r, "prenom"),
                       texte(r, "auteur"), texte(r, "employe"), texte(r, "texte")});
            // Records may wait on the browser: written out in 64 KiB chunks.
            if (csv.taille() >= 64 * 1024) csv.envoyer();
        });
        benchmark::DoNotOptimize(csv.fin());
    }
}

// Since when each team conversation waits: kept per conversation, against
// the walk through each one's messages.
void attentes_programme(benchmark::State& etat) {
    for (auto _ : etat) benchmark::DoNotOptimize(store().attentes());
}

void attentes_reference(benchmark::State& etat) {
    Connexion cx(chemin_base());
    for (auto _ : etat) benchmark::DoNotOptimize(reference::attentes(cx));
}

void conversation_existante(benchmark::State& etat) {
    // A write-locked transaction even when the row exists: this is its cost.
    for (auto _ : etat) benchmark::DoNotOptimize(store().conversation(TEL_ACTIF));
}

// The store must give what the plain queries give, on this very database.
void verifier_resultats() {
    Connexion cx(chemin_base());
    for (const auto& r : RECHERCHES)
        if (store().conversations(r.texte) != reference::recherche(cx, r.texte)) {
            std::fprintf(stderr, "recherche %s : résultats différents\n", r.texte);
            std::exit(1);
        }
    for (int jours : {7, 30, 90})
        if (store().statistiques(jours) !=
            reference::statistiques(cx, jours, velk::temps::maintenant_local())) {
            std::fprintf(stderr, "statistiques(%d) : résultats différents\n", jours);
            std::exit(1);
        }
    if (store().attentes() != reference::attentes(cx)) {
        std::fprintf(stderr, "attentes : résultats différents\n");
        std::exit(1);
    }
}

void enregistrer() {
    using benchmark::RegisterBenchmark;
    auto ms = benchmark::kMillisecond;
    RegisterBenchmark("liste/programme", liste_programme)->Unit(ms);
    RegisterBenchmark("liste/brut", liste_brut)->Unit(ms);
    RegisterBenchmark("attentes/programme", attentes_programme)->Unit(ms);
    RegisterBenchmark("attentes/reference", attentes_reference)->Unit(ms);
    for (const auto& [nom, tel] : {std::pair{"actif", TEL_ACTIF}, {"calme", TEL_CALME}}) {
        RegisterBenchmark(("messages_" + std::string(nom) + "/programme").c_str(),
                          messages_programme, tel)
            ->Unit(benchmark::kMicrosecond);
        RegisterBenchmark(("messages_" + std::string(nom) + "/brut").c_str(), messages_brut, tel)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& r : RECHERCHES) {
        std::string nom = "recherche_" + std::string(r.nom);
        RegisterBenchmark((nom + "/programme").c_str(), recherche_programme, r.texte)->Unit(ms);
        RegisterBenchmark((nom + "/reference").c_str(), recherche_reference, r.texte)
            ->Unit(ms)
            ->Iterations(1);
    }
    for (int jours : {7, 30, 90}) {
        std::string nom = "statistiques_" + std::to_string(jours);
        RegisterBenchmark((nom + "/programme").c_str(), statistiques_programme, jours)->Unit(ms);
        RegisterBenchmark((nom + "/reference").c_str(), statistiques_reference, jours)
            ->Unit(ms)
            ->Iterations(1);
    }
    RegisterBenchmark("export/programme", export_programme)->Unit(ms)->Iterations(1);
    RegisterBenchmark("export/brut", export_brut)->Unit(ms)->Iterations(1);
    RegisterBenchmark("export_lignes/programme", export_lignes)->Unit(ms)->Iterations(1);
    RegisterBenchmark("export_lignes/brut", export_brut)->Unit(ms)->Iterations(1);
    RegisterBenchmark("export_enregistrements/programme", export_enregistrements)
        ->Unit(ms)
        ->Iterations(1);
    RegisterBenchmark("conversation_existante/programme", conversation_existante)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process: otherwise glibc hands the heap's
    // top back after one iteration and faults it in again in the next, an
    // allocator rhythm that swings both sides of a pair by tens of percent.
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    benchmark::Initialize(&argc, argv);
    store();  // opening indexes a database made before the derived structures
    // VELK_BENCH_VERIFIER=0 skips the check, to profile one benchmark alone.
    const char* verifier = std::getenv("VELK_BENCH_VERIFIER");
    if (!verifier || std::string(verifier) != "0") verifier_resultats();
    enregistrer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
