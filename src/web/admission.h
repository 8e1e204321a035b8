// Which connections get a thread. Each admitted connection holds one place
// until it ends. The team's own computer (127.0.0.1, ::1) may use every
// place; any other address may not take the last RESERVE_LOCALE of them,
// nor more than MAX_PAR_ADRESSE at once: however many slow or hostile
// connections arrive, the console on the shop's computer and the other
// senders (Meta's notifications among them) still find a place.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace velk::web {

class Admission {
  public:
    static constexpr std::size_t RESERVE_LOCALE = 64;
    static constexpr std::size_t MAX_PAR_ADRESSE = 32;

    // `places`: connections served at once in all.
    explicit Admission(std::size_t places) : places_(places) {}

    // True, the place taken, when a connection from `adresse` (numeric) may be served.
    bool entrer(const std::string& adresse);
    void sortir(const std::string& adresse);
    // Returns once every place is free.
    void attendre_vide();

    static bool locale(const std::string& adresse);

  private:
    const std::size_t places_;
    std::mutex mutex_;
    std::condition_variable vide_;
    std::size_t total_ = 0;      // GUARDED_BY(mutex_)
    std::size_t distantes_ = 0;  // GUARDED_BY(mutex_): places of non-local addresses
    std::map<std::string, std::size_t> par_adresse_;  // GUARDED_BY(mutex_): non-local only
};

}  // namespace velk::web
