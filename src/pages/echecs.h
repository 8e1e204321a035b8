// Recent failed logins per identifier (trimmed, lower case) and client
// address, in memory only. A sliding window: an identifier is blocked for one
// address while ESSAIS_MAX failures from it are less than BLOCAGE_S seconds
// old. Counting per address too means that a few failures typed from anywhere
// else never lock the account's owner out. Many addresses (or every client
// behind a tunnel, all 127.0.0.1) still get no more than
// ESSAIS_MAX_IDENTIFIANT failures per window on one identifier. IPv6
// addresses count by /64, the block one client usually holds. That total
// never blocks an address without a failure of its own: the owner typing
// from their computer is never locked out by others' failures.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::pages {

inline constexpr int ESSAIS_MAX = 5;
inline constexpr int ESSAIS_MAX_IDENTIFIANT = 30;
inline constexpr long long BLOCAGE_S = 300;
// How long an address that logged in stays trusted: its logins go first
// when password checks are busy.
inline constexpr long long CONFIANCE_S = 30LL * 24 * 3600;

// What counts as one client: an IPv6 address stands for its /64, any other
// address for itself.
std::string groupe_adresse(const std::string& adresse);

class EchecsConnexion {
  public:
    // Drops the failures that have aged out. When the identifier is blocked
    // for that address or for all, returns false and records nothing. Otherwise returns
    // true and counts this attempt as a failure at once, so that parallel
    // attempts cannot all slip through the same check; reussite() wipes it
    // when the password matches.
    bool tenter(const std::string& identifiant, const std::string& adresse, long long maintenant);
    // A successful login forgets the failures of the identifier from that
    // address, and its own attempt from the identifier's count.
    void reussite(const std::string& identifiant, const std::string& adresse);

  private:
    std::vector<long long>& recents(const std::string& cle, long long maintenant);
    void oublier_anciens(long long maintenant);

    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<long long>> echecs_;
};

}  // namespace velk::pages
