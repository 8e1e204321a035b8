// Whether Meta reaches the program, as the team sees it on the WhatsApp tab:
// the last verification of the webhook and its outcome, the last accepted
// notification, the notifications refused in the last 24 hours with the
// last reason, the webhook-only listener's address, and the one-time tokens
// of the public address test. Kept in memory from the start: none of it is
// worth a write to the database on every request from the Internet.
// Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"
#include "commun/temps.h"

namespace velk::pages {

class Joignabilite {
  public:
    enum class Refus { signature, numero, malforme };
    // Tokens of tests still awaited; an older one is dropped past it.
    static constexpr std::size_t MAX_ESSAIS = 16;
    static constexpr std::chrono::seconds DUREE_ESSAI{60};

    // When the program started: the figures count from there.
    void demarrage(Instant depart);

    void verification(Instant quand, bool reussie, std::string issue);
    void notification(Instant quand);
    // `detail`: the other number's id for Refus::numero.
    void refus(Instant quand, Refus raison, const std::string& detail = "");
    // The webhook-only listener: "host:port" once bound, or why it is not.
    void ecoute(std::string adresse, std::string erreur = "");
    std::string adresse_ecoute() const;

    // A new one-time token for a test of the public address.
    std::string nouvel_essai(Instant quand);
    // True when `jeton` is a token still awaited; it then counts as come back.
    bool essai_recu(std::string_view jeton, Instant quand);
    // Whether the test of `jeton` came back; forgets it.
    bool essai_revenu(std::string_view jeton);

    // The panel's values at `maintenant`.
    Json vue(Instant maintenant) const;

  private:
    struct Essai {
        std::string jeton;
        Instant expire;
        bool revenu = false;
    };
    struct Heure {
        long long heure = -1;  // hours since the epoch of the clock
        int refus = 0;
    };

    mutable std::mutex mutex_;
    Instant depart_;
    std::optional<Instant> verifie_le_, notifie_le_, refuse_le_;
    bool verification_reussie_ = false;
    std::string issue_verification_, raison_refus_;
    std::array<Heure, 24> refus_par_heure_{};  // one slot per hour, reused a day later
    std::string ecoute_, erreur_ecoute_;
    std::deque<Essai> essais_;
};

}  // namespace velk::pages
