// The repair file beside an opened conversation: the customer's repairs from
// the current repair-status source, read for the conversation's number only,
// the way the agent's tool reads them.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

// GET /api/c/<tel>/reparations: {"source", "client_connu", "prenom",
// "reparations": [{reference, appareil, statut, devis, devis_jusqu_au,
// boutique}]} with every value as text ready to show, or {"source",
// "erreur"} with a French sentence when the source cannot answer.
void api_reparations(Contexte& ctx, Echange& e);

}  // namespace velk::pages
