/*
 * Converts between the system clock, zone-less local instants and their text form. The time zone
 * is applied once, in maintenant_local; from there on, formatting, parsing and weekday work are
 * plain calendar arithmetic. secondes_unix stays apart: it counts from the epoch without the local
 * offset, so its values must not be mixed with an Instant.
 */
#include "commun/temps.h"

#include <cstdio>
#include <ctime>

#include "commun/texte.h"

namespace velk::temps {

using namespace std::chrono;

Instant maintenant_local() {
    std::time_t t = system_clock::to_time_t(system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    // struct tm counts years from 1900 and months from 0: August 2025 arrives as 125 and 7.
    auto jour = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                day{static_cast<unsigned>(tm.tm_mday)};
    return local_days{jour} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

Horloge horloge_systeme() {
    return [] { return maintenant_local(); };
}

std::string formater(Instant t) {
    // Rounding down, not toward zero, keeps the time of day positive for dates before 1970.
    auto jour = floor<days>(t);
    year_month_day ymd{jour};
    hh_mm_ss hms{t - jour};
    char buf[80];  // room for any int, so the formatter never truncates
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buf;
}

std::string formater_date(Instant t) {
    return formater(t).substr(0, 10);
}

std::optional<Instant> lire(std::string_view texte) {
    int a, mo, j, h, mi, s;
    std::string copie(texte);
    char reste;
    // The trailing %c catches leftovers: text after the seconds makes the count 7, not 6. The
    // widths are maxima, so "2025-8-7 9:05:00" is read too.
    if (std::sscanf(copie.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &a, &mo, &j, &h, &mi, &s, &reste) !=
        6)
        return std::nullopt;
    year_month_day ymd{year{a}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(j)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    return local_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

std::optional<local_days> lire_date(std::string_view txt) {
    if (txt.size() != 10 || txt[4] != '-' || txt[7] != '-') return std::nullopt;
    long long a = 0, m = 0, j = 0;
    // entier alone would take a minus sign, so "-025" needs the digit test.
    if (!texte::tout_chiffres(txt.substr(0, 4)) || !texte::tout_chiffres(txt.substr(5, 2)) ||
        !texte::tout_chiffres(txt.substr(8, 2)) || !texte::entier(txt.substr(0, 4), a) ||
        !texte::entier(txt.substr(5, 2), m) || !texte::entier(txt.substr(8, 2), j))
        return std::nullopt;
    year_month_day ymd{year{static_cast<int>(a)}, month{static_cast<unsigned>(m)},
                       day{static_cast<unsigned>(j)}};
    if (!ymd.ok()) return std::nullopt;
    return local_days{ymd};
}

int jour_semaine(Instant t) {
    weekday wd{floor<days>(t)};
    return static_cast<int>(wd.iso_encoding()) - 1;
}

long long secondes_unix() {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace velk::temps
