// The checks of a crash image. Level 1, on every image: the database opens,
// integrity_check says ok, foreign_key_check finds nothing, and every
// message Meta got a 200 for before the cut is there exactly once, no
// message twice. Level 2 (verifier_redemarrage, in verifier_coupures.cpp)
// starts the real program on the image.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "coupures/images.h"

namespace velk::coupures {

// What the program had promised once lines [0, coupure) happened.
struct Promesses {
    std::set<std::string> acquittes;  // Meta's message ids answered 200
    std::set<long long> acceptes;     // our messages Meta took
};
Promesses promesses(const std::vector<Ligne>& journal, std::size_t coupure);

// The faults found in the database `base` (none: empty).
std::vector<std::string> verifier_niveau1(const std::filesystem::path& base,
                                          const Promesses& promis);

}  // namespace velk::coupures
