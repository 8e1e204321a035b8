// Crash images: the files a power cut would leave, built from the log of the
// recording file layer (vfs_enregistreur.h). A write or truncation is on the
// disk once a sync of its file began after it; a deletion once any sync
// began after it. What is not yet on the disk at the cut is kept, lost or
// torn as a policy says; the -shm index never survives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velk::coupures {

struct Ligne {
    enum class Genre { ouvrir, ecrire, tronquer, synchroniser, supprimer, fermer, promesse };
    Genre genre;
    std::string fichier;  // for a promise: its kind
    long long position = 0, taille = 0, donnees = 0;
    long long debut = 0;  // of a sync: the lines logged when it began
    std::string id;       // of a promise
};

// The log written at `journal` (its data at <journal>.donnees).
std::vector<Ligne> lire_journal(const std::filesystem::path& journal);

enum class Politique { perdre_tout, garder_tout, prefixe, sous_ensemble, dechirer };
inline constexpr Politique POLITIQUES[] = {Politique::perdre_tout, Politique::garder_tout,
                                           Politique::prefixe, Politique::sous_ensemble,
                                           Politique::dechirer};
const char* nom(Politique p);

// Builds images of one recorded run, the cuts in increasing order.
class Images {
  public:
    // `initial`: the folder as it was when the run began.
    Images(const std::filesystem::path& initial, std::vector<Ligne> journal,
           const std::filesystem::path& donnees);

    const std::vector<Ligne>& journal() const { return _journal; }
    // Writes into `cible` (emptied first) the files after a cut once lines
    // [0, coupure) happened. `coupure` never decreases from a call to the
    // next: what is surely on the disk is built once, as the cuts move on.
    void construire(std::size_t coupure, Politique politique, std::uint64_t graine,
                    const std::filesystem::path& cible);

  private:
    struct Fichier {
        std::string contenu;
        bool present = false;
    };
    void appliquer(std::map<std::string, Fichier>& dossier, const Ligne& l) const;

    std::vector<Ligne> _journal;
    std::string _donnees;
    // Line of the sync that put each line on the disk (past the end: none).
    std::vector<std::size_t> _couverte_a;
    // Per file, the indexes of its writes, truncations and deletion, in order.
    std::map<std::string, std::vector<std::size_t>> _operations;
    // What was surely on the disk at the last cut, and per file how many of
    // its operations that holds.
    std::map<std::string, Fichier> _durables;
    std::map<std::string, std::size_t> _faites;
};

}  // namespace velk::coupures
