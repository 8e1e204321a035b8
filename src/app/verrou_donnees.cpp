/*
 * Maps the caller's mode onto the platform lock's and wraps the lock obtained in an object that
 * owns it for its lifetime.
 */
#include "app/verrou_donnees.h"

namespace velk::app {

std::unique_ptr<VerrouDonnees> VerrouDonnees::prendre(const std::filesystem::path& dossier,
                                                      Mode mode) {
    auto verrou =
        plateforme::Verrou::prendre(dossier / "velk-whatsapp.verrou",
                                    mode == Mode::exclusif ? plateforme::Verrou::Mode::exclusif
                                                           : plateforme::Verrou::Mode::partage);
    if (!verrou) return nullptr;
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<VerrouDonnees>(new VerrouDonnees(std::move(verrou)));
}

VerrouDonnees::~VerrouDonnees() = default;

}  // namespace velk::app
