// Whether the store still takes writes. After a failed sync the database is
// not sure to match the disk: the kernel may have dropped the pages it could
// not write and call a later sync a success. After a full disk a write may
// have been cut short. From the first of either on, every write is refused
// until the program starts again and reads the disk afresh.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velk::store {

class ArretEcritures {
  public:
    struct Raison {
        // "arret_synchro" (a sync or a write failed) or "arret_disque_plein":
        // the cause a refused write's ErreurBase names.
        std::string cause;
        std::string detail;  // SQLite's or the system's words, for the log
        int code = 0;        // SQLite's extended result code
    };

    // Stops the writes for the failure of SQLite's `code`; the first reason stays.
    void arreter(int code, const std::string& detail);
    std::optional<Raison> raison() const;
    // Throws the refusal (ErreurBase) once the writes are stopped.
    void verifier() const;

    // Whether a failure of SQLite's `code` on the writer stops the writes.
    static bool arrete(int code);

  private:
    mutable std::mutex _mutex;
    std::optional<Raison> _raison;
};

}  // namespace velk::store
