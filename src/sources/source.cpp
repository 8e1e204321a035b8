#include "sources/source.h"

#include <spdlog/logger.h>

#include <exception>

#include "commun/journal.h"
#include "commun/texte.h"

namespace velk::sources {

std::string chiffres(std::string_view numero) {
    return texte::chiffres(numero);
}

Json lire_suivi(const Source* source, const std::string& telephone,
                const std::optional<std::string>& reference) {
    Json fiche;
    // Sources promise never to throw; a broken one must still not cost the
    // reader its answer, so its failure becomes an ordinary error record.
    try {
        if (source) fiche = source->suivi(telephone, reference);
    } catch (const std::exception& e) {
        journal("velk-whatsapp.sources")->error("Suivi impossible : {}", e.what());
        fiche = Json();
    }
    if (!fiche.is_object()) fiche = {{"erreur", INDISPONIBLE}};
    return fiche;
}

}  // namespace velk::sources
