// The data folder's lock file. The running program holds it shared for its
// whole life and a restoration holds it alone, so that neither starts while
// the other runs. An advisory lock: the system lets it go when its process
// ends, even killed, so a crash never leaves it taken.
#pragma once

#include <filesystem>
#include <memory>

#include "commun/plateforme.h"

namespace velk::app {

class VerrouDonnees {
  public:
    enum class Mode { partage, exclusif };
    // Nothing when another process (or another VerrouDonnees of this one)
    // holds it in a mode that excludes `mode`. Throws filesystem_error when
    // the lock file cannot be opened. The folder must exist.
    static std::unique_ptr<VerrouDonnees> prendre(const std::filesystem::path& dossier, Mode mode);
    ~VerrouDonnees();
    VerrouDonnees(const VerrouDonnees&) = delete;
    VerrouDonnees& operator=(const VerrouDonnees&) = delete;

  private:
    explicit VerrouDonnees(std::unique_ptr<plateforme::Verrou> verrou)
        : verrou_(std::move(verrou)) {}
    std::unique_ptr<plateforme::Verrou> verrou_;
};

}  // namespace velk::app
