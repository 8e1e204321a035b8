// A fresh database in its own temporary folder, a clock the test moves by
// hand, and raw SQL access to check what the store really wrote.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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
    std::string modele = (std::filesystem::temp_directory_path() / "store-XXXXXX").string();
    if (!mkdtemp(modele.data()))
        throw std::filesystem::filesystem_error("mkdtemp", modele,
                                                std::error_code(errno, std::generic_category()));
    return modele;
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
    long long ajouter_le(Instant quand, const std::string& tel, const std::string& auteur,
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
