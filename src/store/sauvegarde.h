// Backups of the database: consistent copies taken while the program runs,
// through SQLite's backup API and never by copying the file; the names and
// rotation of the daily copies; putting a copy back in place.
//
// Contract:
// - A copy is read in one snapshot, so it holds exactly what was committed
//   when it began, the part still in the write-ahead log included. Writers
//   go on meanwhile, but the log cannot be folded back into the file past
//   an open snapshot, so the snapshot is always written on the database's
//   disk: for a destination on another one (a USB stick), beside the
//   database, then copied over once the database is released.
// - A copy is one file: it keeps SQLite's rollback journal, not the log,
//   so it needs nothing beside it wherever it is carried.
// - Every copy is written under a temporary name beside its destination,
//   checked with PRAGMA integrity_check, made readable by its owner only and
//   renamed: a destination holds a whole checked copy or what it held before.
// - Failures throw ErreurBase (SQLite's refusal) or std::runtime_error whose
//   what() is a French sentence fit for the user.
// - Any thread; two copies to the same destination at once are not supported.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commun/temps.h"

namespace velk::store {

// Copies the database `base` to the file `destination` (never onto `base`
// itself, nor onto a folder).
void sauvegarder(const std::filesystem::path& base, const std::filesystem::path& destination);

// Throws when `fichier` is not a sound database of this program: not SQLite,
// integrity_check not ok, or without the program's main tables.
void verifier_copie(const std::filesystem::path& fichier);

// Thrown by restaurer when a failure could not be undone; what() says what
// the user must put back.
struct RestaurationInachevee : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts a checked copy of `fichier` in place of the database `base`; the
// current database, with its journal if one is left, is kept as
// `mise_de_cote` (on the same file system). On any failure but
// RestaurationInachevee nothing is changed. No program may have `base` open
// meanwhile: the caller sees to it.
void restaurer(const std::filesystem::path& fichier, const std::filesystem::path& base,
               const std::filesystem::path& mise_de_cote);

// ---- the daily copies of a folder ----

inline constexpr int QUOTIDIENNES_GARDEES = 7;
inline constexpr int HEBDOMADAIRES_GARDEES = 4;

// `prefixe` followed by the time and ".db": "whatsapp-2025-03-10-140509.db".
std::string nom_horodate(std::string_view prefixe, Instant quand);
// The name of the daily copy taken at `quand`, as above with "whatsapp-".
std::string nom_quotidienne(Instant quand);
// When the daily copy of that name was taken; nothing for any other name.
std::optional<Instant> date_quotidienne(std::string_view nom);

// Among the names of a folder, the daily copies to delete. Kept: the newest
// copy of each of the 7 latest days that have one, and the newest of each of
// the 4 latest weeks (Monday to Sunday) that have one. Other names are never
// listed.
std::vector<std::string> a_supprimer(const std::vector<std::string>& noms);

// When the daily copies among `noms` dated at or before `maintenant` will
// all have been rotated out, one new copy being taken a day after the
// latest from then on: the time of the copy whose rotation deletes the last
// of them. Nothing when there is none. What an erasure tells: until then a
// backup still holds what it erased.
std::optional<Instant> fin_des_copies(const std::vector<std::string>& noms, Instant maintenant);

// Whether a daily copy is due, `derniere` being the latest copy dated at or
// before `maintenant`: none, or a day old or more.
bool quotidienne_due(std::optional<Instant> derniere, Instant maintenant);

// The latest daily copy in `dossier`; nothing when there is none.
std::optional<std::filesystem::path> derniere_quotidienne(const std::filesystem::path& dossier);

// Takes the daily copy of `base` into `dossier` (created, owner-only, when
// missing) when one is due at `maintenant`, then deletes the copies the
// rotation leaves out, and the temporary files of copies cut short. Copies
// dated after `maintenant` (the clock was put back) are neither counted nor
// deleted. Returns the copy made, if any. With `meme_si_pas_due` the copy is
// taken whatever the latest one's age (a person asked for it, or the
// installation has just filled the base).
std::optional<std::filesystem::path> quotidienne(const std::filesystem::path& base,
                                                 const std::filesystem::path& dossier,
                                                 Instant maintenant, bool meme_si_pas_due = false);

}  // namespace velk::store
