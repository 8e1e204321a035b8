// Opening hours of the human team: pure functions over a weekly schedule and
// a local wall-clock time. No state, no I/O; safe from any thread.
//
// A schedule is passed as its stored JSON form: an object with the keys "0"
// (Monday) to "6" (Sunday) in that order, each an array ["HH:MM", "HH:MM"]
// with start < end, or null for a closed day. Two optional keys follow,
// present only when not empty, so a week without them is stored and read
// exactly as before they existed:
// - "pauses": {"0": ["12:30", "14:00"], ...}, a break inside an open day
//   (start < break start < break end < end); the team is away during it.
// - "fermetures": [{"date": "2025-08-07", "libelle": "..."}, ...], days closed
//   whatever their weekday, by date, the label possibly empty.
// Only normaliser() accepts anything else; every other function expects its
// output.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"
#include "commun/temps.h"

namespace velk::horaires {

// Day names, Monday first, as used in texts shown to customers and the agent.
inline constexpr std::array<std::string_view, 7> JOURS = {"lundi",    "mardi",  "mercredi", "jeudi",
                                                          "vendredi", "samedi", "dimanche"};

// JOURS[i] with a capital, as a line or a label starts: "Lundi".
std::string nom_jour(std::size_t i);

// Used while the setting has never been written: Mon-Fri 08:00-18:00,
// Sat 09:00-13:00, Sunday closed. Already normalised.
extern const Json PAR_DEFAUT;

// Most exceptional closures kept, the earliest dates first.
inline constexpr std::size_t MAX_FERMETURES = 100;
// Longest closure label, in characters.
inline constexpr std::size_t MAX_LIBELLE = 80;

// Reads a raw map of day slots (null or a non-object counts as an empty map)
// into a normalised schedule. Never fails: an unreadable day becomes closed,
// an unreadable break or closure is dropped; closures are sorted by date, one
// per date, their labels trimmed and cut.
Json normaliser(const Json& brut = nullptr);

// True when the team is present at `quand` (start <= time < end, outside
// the day's break, and not on a closure's date).
bool ouvert(const Json& h, Instant quand);

// The next opening (a day's start, or its end of break) strictly after
// `quand`, looking one week ahead and one more week per closure; nothing
// when every day is closed.
std::optional<Instant> prochaine_ouverture(const Json& h, Instant quand);

// Seven lines "- Lundi : 8 h – 18 h" / "- Lundi : 8 h – 12 h 30 et 14 h – 18 h"
// / "- Dimanche : fermé", no final line feed; when there are closures, then
// "Fermetures exceptionnelles :" and one line each, "- jeudi 7 août 2025 : Fête".
std::string en_clair(const Json& h);

// The one-line team presence text, e.g. "Équipe : absente, de retour demain à 8 h."
// A return more than a week ahead (closures) is given with its date:
// "de retour lundi 18 août à 8 h".
std::string situation(const Json& h, Instant quand);

// "HH:MM" (blanks around each number allowed, "8:5" reads as 08:05) as minutes
// since midnight; nothing when it does not read.
std::optional<std::chrono::minutes> _heure(std::string_view txt);

// Spoken form: "08:00" -> "8 h", "13:30" -> "13 h 30".
std::string _h(std::string_view txt);

}  // namespace velk::horaires
