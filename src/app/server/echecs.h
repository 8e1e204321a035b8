// Recent failed logins per identifier (trimmed, lower case), in memory only.
// A sliding window: an identifier is blocked while ESSAIS_MAX failures are
// less than BLOCAGE_S seconds old.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::app {

inline constexpr int ESSAIS_MAX = 5;
inline constexpr long long BLOCAGE_S = 300;

class EchecsConnexion {
  public:
    // Drops the failures that have aged out. When the identifier is blocked,
    // returns false and records nothing. Otherwise returns true and counts this
    // attempt as a failure at once, so that parallel attempts cannot all slip
    // through the same check; reussite() wipes it when the password matches.
    bool tenter(const std::string& identifiant, long long maintenant);
    // A successful login forgets the identifier's failures.
    void reussite(const std::string& identifiant);

  private:
    std::vector<long long>& recents(const std::string& identifiant, long long maintenant);
    void oublier_anciens(long long maintenant);

    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<long long>> echecs_;
};

}  // namespace velk::app
