// The one place where the kinds of failure become HTTP answers. A database
// that cannot write answers 503 with a French page saying what is wrong and
// what to do (plain text under /api/, for the pages' scripts).
#pragma once

#include <string>

#include "commun/erreurs.h"
#include "commun/json.h"

namespace velk::web {

class Echange;

int statut_http(TypeErreur type);

// True for the kinds the team must look into (indisponible, delai, interne),
// logged as errors; the others are the user's doing and logged as information.
bool erreur_du_programme(TypeErreur type);

// What every page's header tells of writes stopped for `cause` (the store's
// arret_ecritures.h): titre, probleme, remede.
Json vue_arret_ecritures(const std::string& cause);

// Answers the request for `erreur` and logs it.
void repondre_erreur(Echange& e, const Erreur& erreur);

}  // namespace velk::web
