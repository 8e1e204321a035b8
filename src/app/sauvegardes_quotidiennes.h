// The daily backup of the database, on one thread of its own for as long as
// the object lives: a copy at once when the latest is a day old or more (or
// there is none), then one each day (store/sauvegarde.h: names, rotation).
// The thread sleeps at most an hour at a time, so a computer woken from
// sleep or a clock set forward is noticed within the hour; a failed copy is
// logged and tried again at the next waking. After each new copy, the day's
// other upkeep runs on the same thread (Meta's old ids, the old customers'
// files).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "commun/temps.h"

namespace velk::app {

class SauvegardesQuotidiennes {
  public:
    // `base`: the database file; `dossier`: where the copies go.
    SauvegardesQuotidiennes(std::filesystem::path base, std::filesystem::path dossier,
                            Horloge horloge, std::function<void()> entretien = {});
    // Wakes the thread and waits for it, so for a copy under way to end.
    ~SauvegardesQuotidiennes();
    SauvegardesQuotidiennes(const SauvegardesQuotidiennes&) = delete;
    SauvegardesQuotidiennes& operator=(const SauvegardesQuotidiennes&) = delete;

  private:
    void boucle();
    // One copy when due; how long to sleep before looking again.
    std::chrono::seconds passe();
    void entretenir();

    const std::filesystem::path base_, dossier_;
    const Horloge horloge_;
    const std::function<void()> entretien_;
    std::mutex verrou_;
    std::condition_variable reveil_;
    bool arret_ = false;
    std::thread fil_;  // last: started once everything it reads is set
};

}  // namespace velk::app
