// Local wall-clock time. The shop's timestamps carry no time zone: they are
// the computer's local time, written "%Y-%m-%d %H:%M:%S".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

using Instant = std::chrono::local_seconds;

// Where "now" comes from; tests pass a fixed or stepping clock.
using Horloge = std::function<Instant()>;

namespace temps {

// The computer's current local time, to the second.
Instant maintenant_local();

// The default clock, reading maintenant_local().
Horloge horloge_systeme();

// "YYYY-MM-DD HH:MM:SS".
std::string formater(Instant t);

// "YYYY-MM-DD".
std::string formater_date(Instant t);

// Reads "YYYY-MM-DD HH:MM:SS"; nothing when the text is not of that form.
std::optional<Instant> lire(std::string_view texte);

// Reads "YYYY-MM-DD" of a real calendar date, the reverse of formater_date;
// nothing otherwise (no blanks, signs or missing zeros).
std::optional<std::chrono::local_days> lire_date(std::string_view texte);

// Monday = 0 ... Sunday = 6.
int jour_semaine(Instant t);

// Seconds since the epoch of the system clock, for rate limits and expiries.
long long secondes_unix();

}  // namespace temps
}  // namespace velk
