// Customers' files: fetched from Meta in the background on the customer's
// file queue (a turn never waits for one), retried, checked against their
// declared type and kept; swept once past the retention setting.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "commun/client.h"
#include "pipeline/moyens.h"
#include "store/store.h"

namespace velk::pipeline {

struct ReglagesMeta;

class FichiersRecus {
  public:
    explicit FichiersRecus(const Moyens& moyens) : m_(moyens) {}

    // Fetches file `fichier_id` in the background.
    void en_fond(const Client& client, long long fichier_id);
    // The files a stop left waiting, fetched again (when files are on). At start.
    void reprendre_en_attente();
    // A customer's file whose fetch failed, fetched again in the background.
    // Erreur introuvable for another file.
    void reprendre(long long fichier_id);
    // Deletes the kept files older than the retention setting (their
    // messages stay); returns how many.
    int balayer();
    // Pauses between the fetch attempts of one file; as many retries as pauses.
    void regler_pauses(std::vector<std::chrono::milliseconds> pauses);
    // Longest time one fetch of a file may take.
    void regler_delai(std::chrono::milliseconds delai);

  private:
    // One fetch with its retries; the outcome is stored.
    void telecharger(long long fichier_id);
    // One attempt: media id -> address -> bytes, checked and kept.
    void telecharger_une_fois(const store::Store::Fichier& f, const ReglagesMeta& lien);

    const Moyens& m_;
    mutable std::mutex reglages_mutex_;  // guards the two below; taken alone
    std::vector<std::chrono::milliseconds> pauses_{std::chrono::seconds(10),
                                                   std::chrono::seconds(60)};
    std::chrono::milliseconds delai_{std::chrono::seconds(60)};
};

}  // namespace velk::pipeline
