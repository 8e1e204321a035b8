// A stand-in for the disk under SQLite: while it lives it is the default
// file layer of every new database connection, passing everything to the
// real one until told to refuse writes as a full disk or a read-only file
// does, or syncs as a disk that lost the data does. It counts the syncs that
// reach it. Connections opened before it keep the real layer.
#pragma once

#include <string>

namespace velk::fakes {

class DisqueDefaillant {
  public:
    enum class Panne { aucune, plein, lecture_seule, synchro };

    DisqueDefaillant();
    ~DisqueDefaillant();  // connections opened through it must be closed first
    DisqueDefaillant(const DisqueDefaillant&) = delete;
    DisqueDefaillant& operator=(const DisqueDefaillant&) = delete;

    // From now on every write of every file fails as `panne` says.
    void panne(Panne panne);
    // Syncs asked so far of files whose name ends with `suffixe` ("-wal").
    int synchros(const std::string& suffixe) const;
};

}  // namespace velk::fakes
