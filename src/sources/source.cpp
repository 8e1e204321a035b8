#include "sources/source.h"

#include <spdlog/logger.h>

#include <exception>

#include "commun/journal.h"
#include "commun/texte.h"

namespace velk::sources {

std::string chiffres(std::string_view numero) {
    return texte::chiffres(numero);
}

Erreur indisponible(const std::string& phrase) {
    return Erreur(TypeErreur::indisponible, phrase);
}

Suivi lire_suivi(const Source* source, const std::string& telephone,
                 const std::optional<std::string>& reference) {
    if (!source) return indisponible(INDISPONIBLE);
    // Sources promise never to throw; a broken one must still not cost the
    // reader its answer, so its failure becomes an ordinary one.
    try {
        Suivi suivi = source->suivi(telephone, reference);
        if (const Json* fiche = suivi.fiche(); fiche && !fiche->is_object())
            return indisponible(INDISPONIBLE);
        return suivi;
    } catch (const std::exception& e) {
        journal("velk-whatsapp.sources")->error("Suivi impossible : {}", e.what());
    }
    return indisponible(INDISPONIBLE);
}

}  // namespace velk::sources
