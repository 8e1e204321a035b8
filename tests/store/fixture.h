// A fresh database in its own temporary folder, a clock the test moves by
// hand, and raw SQL access to check what the store really wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

using namespace std::chrono;
using namespace std::chrono_literals;

inline Instant le(int a, unsigned m, unsigned j, int h = 0, int mi = 0, int s = 0) {
    return local_days{year{a} / month{m} / day{j}} + hours{h} + minutes{mi} + seconds{s};
}

// A new empty folder under the system's temporary one.
inline std::filesystem::path dossier_temporaire() {
    std::random_device alea;
    for (;;) {
        auto d = std::filesystem::temp_directory_path() / ("store-" + std::to_string(alea()));
        if (std::filesystem::create_directory(d)) {
            std::filesystem::permissions(d, std::filesystem::perms::owner_all);
            return d;
        }
    }
}

// Readable by its owner only, where the system keeps rights per file (POSIX
// modes); a Windows file takes its folder's access rules instead.
inline void verifier_proprietaire_seul(const std::filesystem::path& fichier) {
#ifndef _WIN32
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(fichier).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << fichier;
#else
    EXPECT_TRUE(std::filesystem::is_regular_file(fichier)) << fichier;
#endif
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dossier = dossier_temporaire();
        store = ouvrir();
    }

    void TearDown() override {
        store.reset();
        std::filesystem::remove_all(dossier);
    }

    // Starts again from an empty database, for table-driven cases.
    void nouvelle_base() {
        store.reset();
        std::filesystem::remove(chemin());
        store = ouvrir();
    }

    std::string chemin() const { return (dossier / "whatsapp.db").string(); }

    std::unique_ptr<Store> ouvrir() {
        return std::make_unique<Store>(chemin(), [this] { return t; });
    }

    // Rows of a query run outside the store.
    Json sql(const std::string& requete) {
        Connexion cx(chemin());
        return Instruction(cx, requete).lignes();
    }

    long long nombre(const std::string& requete) {
        return sql(requete)[0].front().get<long long>();
    }

    void executer(const std::string& requete) {
        Connexion cx(chemin());
        cx.executer(requete.c_str());
    }

    // Stores a message as if written at `quand`.
    long long ajouter_le(Instant quand, const std::string& tel, Auteur auteur,
                         const std::string& texte = "x", std::optional<long long> uid = {}) {
        Instant avant = t;
        t = quand;
        long long id = store->ajouter(tel, auteur, texte, uid);
        t = avant;
        return id;
    }

    std::filesystem::path dossier;
    Instant t = le(2025, 3, 10, 14, 5, 9);
    std::unique_ptr<Store> store;
};

}  // namespace velk::store
