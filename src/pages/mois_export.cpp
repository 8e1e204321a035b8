/*
 * Builds calendar months with their code, name and period bounds. lire_mois checks a code's shape
 * before converting it, derniers_mois counts back from a given time, and both end in mois, so a
 * month has the same values either way.
 */
#include "pages/mois_export.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace velk::pages {

namespace {

constexpr std::array<std::string_view, 12> NOMS_MOIS = {
    "janvier", "février", "mars",      "avril",   "mai",      "juin",
    "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

std::string code_mois(std::chrono::year_month m) {
    char t[16];
    std::snprintf(t, sizeof t, "%04d-%02u", static_cast<int>(m.year()),
                  static_cast<unsigned>(m.month()));
    return t;
}

MoisExport mois(std::chrono::year_month m) {
    const std::string code = code_mois(m);
    // The period ends at the next month's first second: 2027-12 runs from "2027-12-01 00:00:00" to
    // "2028-01-01 00:00:00".
    return {code,
            std::string(NOMS_MOIS[static_cast<unsigned>(m.month()) - 1]) + " " +
                std::to_string(static_cast<int>(m.year())),
            {code + "-01 00:00:00", code_mois(m + std::chrono::months{1}) + "-01 00:00:00"}};
}

}  // namespace

std::optional<MoisExport> lire_mois(std::string_view code) {
    if (code.size() != 7 || code[4] != '-') return std::nullopt;
    // With only digits left in these places, std::stoi below cannot throw.
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (code[i] < '0' || code[i] > '9') return std::nullopt;
    const int an = std::stoi(std::string(code.substr(0, 4)));
    const auto m = static_cast<unsigned>(std::stoi(std::string(code.substr(5, 2))));
    // Stopping at 9998 keeps the end bound's year at four digits.
    if (an < 1900 || an > 9998 || m < 1 || m > 12) return std::nullopt;
    return mois(std::chrono::year{an} / std::chrono::month{m});
}

std::vector<MoisExport> derniers_mois(Instant maintenant, int n) {
    const std::chrono::year_month_day jour{std::chrono::floor<std::chrono::days>(maintenant)};
    const std::chrono::year_month courant = jour.year() / jour.month();
    std::vector<MoisExport> liste;
    // Month arithmetic crosses years: January 2027 less one is December 2026.
    for (int i = 0; i < n; ++i) liste.push_back(mois(courant - std::chrono::months{i}));
    return liste;
}

}  // namespace velk::pages
