// The one place where the kinds of failure become HTTP answers. A database
// that cannot write answers 503 with a French page saying what is wrong and
// what to do (plain text under /api/, for the pages' scripts).
#pragma once

#include "commun/erreurs.h"

namespace velk::app {

class Echange;

int statut_http(TypeErreur type);

// Answers the request for `erreur` and logs it.
void repondre_erreur(Echange& e, const Erreur& erreur);

}  // namespace velk::app
