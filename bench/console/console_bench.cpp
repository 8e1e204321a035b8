// The console as a browser loads it, over loopback, from a copy of the shop's
// database (generer_base): the list request of the console's script
// (/api/conversations), the list page, the busiest conversation's page and
// its messages, a static file and its revalidation; each with the headers a
// browser sends (Accept-Encoding: gzip, deflate, br, zstd) and beside the
// same list read from the store in this process, in the same run. Then the
// codings that could serve those answers, each timed on their bodies.
// Usage: console_bench [--tours N]   (VELK_BENCH_BASE overrides the file)
// Prints one JSON object (times in ms: median and 90th percentile of N).
#include <brotli/encode.h>
#include <httplib.h>
#include <zlib.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../sqlite_brut.h"
#include "app/application.h"
#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/json.h"
#include "store/store.h"

namespace {

using namespace std::chrono;
using velk::Json;

// Attached by entetes(true) only, so each path can be timed with and without naming these codings.
constexpr const char* NAVIGATEUR = "gzip, deflate, br, zstd";
const std::string TEL_ACTIF = std::to_string(33600000000LL + 37);  // the busiest conversation

// An unset or empty VELK_BENCH_BASE falls back to boutique.db in the build's VELK_BENCH_DATA
// directory.
std::string chemin_base() {
    const char* env = std::getenv("VELK_BENCH_BASE");
    return env && *env ? env : std::string(VELK_BENCH_DATA) + "/boutique.db";
}

struct Temps {
    double mediane, p90;
};
// Each run is timed on its own and the sorted times are indexed directly: 30 runs give v[15] and
// v[27], 3 runs give v[1] and v[2]. At least one run is required, which the range of --tours
// ensures.
Temps mesurer(int tours, const std::function<void()>& f) {
    std::vector<double> v;
    for (int i = 0; i < tours; ++i) {
        auto t0 = steady_clock::now();
        f();
        v.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

// ---- the codings, on one body ----

std::size_t gzip(const std::string& corps, int niveau) {
    z_stream z{};
    // Window bits 31 are 15 + 16: a 32 KB window, with a gzip wrapper instead of the zlib one.
    deflateInit2(&z, niveau, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on its settings. With
    // that much room a single Z_FINISH call can write the whole body.
    std::string sortie(deflateBound(&z, static_cast<uLong>(corps.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(corps.data()));
    z.avail_in = static_cast<uInt>(corps.size());
    z.next_out = reinterpret_cast<Bytef*>(sortie.data());
    z.avail_out = static_cast<uInt>(sortie.size());
    deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

std::size_t brotli(const std::string& corps, int qualite) {
    // n goes in as the room available in sortie and comes back as the coded size.
    std::size_t n = BrotliEncoderMaxCompressedSize(corps.size());
    std::string sortie(n, '\0');
    BrotliEncoderCompress(qualite, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, corps.size(),
                          reinterpret_cast<const uint8_t*>(corps.data()), &n,
                          reinterpret_cast<uint8_t*>(sortie.data()));
    return n;
}

// Each coding of `corps`: the least time of a few, the coded size.
Json codages(const std::string& corps) {
    Json res = Json::object();
    // Keeps the least of nine times, starting from a value that the first run replaces. The size
    // comes from the last run, as the same input and level give the same bytes.
    auto essayer = [&](const std::string& nom, const std::function<std::size_t()>& f) {
        double meilleur = 1e18;
        std::size_t n = 0;
        for (int i = 0; i < 9; ++i) {
            auto t0 = steady_clock::now();
            n = f();
            meilleur =
                std::min(meilleur, duration<double, std::milli>(steady_clock::now() - t0).count());
        }
        res[nom] = {{"ms", meilleur}, {"octets", n}};
    };
    for (int niveau : {1, 6, 9})
        essayer("gzip" + std::to_string(niveau), [&] { return gzip(corps, niveau); });
    for (int q : {1, 2, 3, 4, 5, 11})
        essayer("br" + std::to_string(q), [&] { return brotli(corps, q); });
    return res;
}

// The value of <meta name="jeton" content="...">: the page's form token.
std::string jeton(const std::string& page) {
    // The mark ends with the opening quote of the attribute, so debut falls on the first character
    // of the value: content="abc" yields abc. A page without the mark yields an empty string.
    const std::string marque = R"(name="jeton" content=")";
    const auto p = page.find(marque);
    if (p == std::string::npos) return {};
    const auto debut = p + marque.size();
    return page.substr(debut, page.find('"', debut) - debut);
}

}  // namespace

// Server, client and direct store reads share this process: the application serves a temporary
// copy on a second thread while this one logs in through the form and times the requests, then the
// store, then the codings.
int main(int argc, char** argv) {
    int tours = 30;
    CLI::App cli{"Pages de la console servies sur la boucle locale"};
    cli.add_option("--tours", tours, "requêtes par mesure")->check(CLI::Range(3, 1000));
    CLI11_PARSE(cli, argc, argv);
    namespace fs = std::filesystem;
    if (!fs::exists(chemin_base())) {
        std::fprintf(stderr, "%s absent: run generer_base first\n", chemin_base().c_str());
        return 1;
    }
    // The random suffix gives each run its own directory, which is removed at the end.
    const fs::path dossier =
        fs::temp_directory_path() / ("velk-console-" + velk::crypto::hasard_hex(6));
    fs::create_directories(dossier);
    // Working on a copy keeps the password change below out of the source database.
    velk::bench::copier_base(chemin_base(), velk::chemin_base(dossier).string());

    velk::app::OptionsApp options;
    options.dossier_donnees = dossier;
    auto app = velk::app::creer_app(std::move(options));
    // A reference into the application, valid only until app.reset(); the store timings must come
    // before it.
    auto& store = *app->contexte().store;
    // Gives user 1 a known password and makes the account active, so that the login form can be
    // posted with it.
    store.maj_utilisateur(
        1, {{"mot_de_passe", velk::crypto::hacher_mot_de_passe("motdepasse1")}, {"actif", 1}});
    const std::string identifiant = store.utilisateur(1)->at("identifiant");
    // Port 0 lets the system pick a free port; the client needs the number returned.
    const int port = app->lier("127.0.0.1", 0);
    std::thread serveur([&] { app->servir(); });

    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    // Bodies stay as received, so the sizes count coded bytes and the timings leave out decoding
    // on the client's side.
    c.set_decompress(false);
    std::string cookie;
    // Reads cookie at each call, so headers built after retenir carry the latest one.
    auto entetes = [&](bool code) {
        httplib::Headers h{{"Accept", "*/*"}, {"Cookie", cookie}};
        if (code) h.emplace("Accept-Encoding", NAVIGATEUR);
        return h;
    };
    auto retenir = [&](const httplib::Result& r) {
        if (!r) return;
        const auto v = r->get_header_value("Set-Cookie");
        // Keeps the name and value and drops the attributes: "a=1; Path=/" becomes "a=1". An
        // answer that sets no cookie leaves the previous one in place.
        if (!v.empty()) cookie = v.substr(0, v.find(';'));
    };
    // The form has to be fetched first: its cookie and its token both go back with the login.
    auto r = c.Get("/connexion", entetes(false));
    retenir(r);
    r = c.Post("/connexion", entetes(false),
               httplib::Params{{"jeton", jeton(r->body)},
                               {"identifiant", identifiant},
                               {"mot_de_passe", "motdepasse1"}});
    retenir(r);

    Json mesures = Json::object(), corps = Json::object();
    bool complet = true;
    std::string version;
    // A plain request comes first as a check. If it fails, complet turns false for the whole run,
    // nothing is recorded under nom and an empty body is returned; otherwise its body is returned
    // for the codings.
    auto page = [&](const std::string& nom, const std::string& chemin, httplib::Headers plus = {}) {
        auto clair = c.Get(chemin, entetes(false));
        complet = complet && clair && clair->status == 200;
        if (!clair || clair->status != 200) {
            std::fprintf(stderr, "%s : %d\n", chemin.c_str(), clair ? clair->status : -1);
            return std::string();
        }
        std::size_t octets = 0;
        int statut = 0;
        std::string codage;
        // Size, status and coding are overwritten at each run, so the last answer's are reported.
        // With If-None-Match in plus, a 304 shows up in statut without affecting complet, which
        // rests on the plain request.
        auto t = mesurer(tours, [&] {
            auto h = entetes(true);
            h.insert(plus.begin(), plus.end());
            auto rep = c.Get(chemin, h);
            octets = rep ? rep->body.size() : 0;
            statut = rep ? rep->status : -1;
            codage = rep ? rep->get_header_value("Content-Encoding") : "";
        });
        // plus is not sent here: for the revalidation entry this times the full file, not the
        // conditional request.
        auto t_clair = mesurer(tours, [&] { c.Get(chemin, entetes(false)); });
        mesures[nom] = {{"ms", t.mediane},
                        {"p90_ms", t.p90},
                        {"statut", statut},
                        {"octets", octets},
                        {"codage", codage},
                        {"sans_codage_ms", t_clair.mediane},
                        {"octets_clairs", clair->body.size()}};
        return clair->body;
    };
    corps["api_conversations"] = page("api_conversations", "/api/conversations");
    const std::string liste = page("page_conversations", "/conversations");
    corps["page_conversations"] = liste;
    corps["page_conversation"] = page("page_conversation", "/c/" + TEL_ACTIF);
    page("api_messages", "/api/c/" + TEL_ACTIF + "/messages");
    page("tableau", "/");
    // A static file as the page names it, then its revalidation by tag.
    const auto v = liste.find("/static/conversations.js?v=");
    if (v != std::string::npos) {
        // Cuts the address at the closing quote, keeping the version parameter the page gave it.
        const std::string adresse = liste.substr(v, liste.find('"', v) - v);
        corps["conversations_js"] = page("statique", adresse);
        // The tag is read from an answer to the same Accept-Encoding as the timed requests, since
        // a tag can differ from one coding to another.
        auto code = c.Get(adresse, entetes(true));
        page("statique_revalide", adresse, {{"If-None-Match", code->get_header_value("ETag")}});
    } else {
        complet = false;
    }
    // The same list read in this process: the figure the HTTP request adds to.
    const auto liste_store = mesurer(tours, [&] { store.conversations(); });
    const auto attentes_store = mesurer(tours, [&] { store.attentes(); });
    Json codes = Json::object();
    for (auto& [nom, texte] : corps.items()) codes[nom] = codages(texte.get<std::string>());

    // The order matters: stop serving, wait for the thread that uses app, destroy app, and only
    // then delete the files it worked on.
    app->arreter();
    serveur.join();
    app.reset();
    // With an error code the removal does not throw, so a leftover directory cannot cost the
    // results.
    std::error_code ignore;
    fs::remove_all(dossier, ignore);

    // ajout_http_liste_ms is a difference of medians: a 5 ms request over a 2 ms store read gives
    // 3.
    std::cout << Json{{"requetes", mesures},
                      {"liste_store_ms", liste_store.mediane},
                      {"attentes_store_ms", attentes_store.mediane},
                      {"ajout_http_liste_ms",
                       mesures["api_conversations"]["ms"].get<double>() - liste_store.mediane},
                      {"codages", codes},
                      {"complet", complet}}
                     .dump()
              << std::endl;
    return complet ? 0 : 1;
}
