// The shop's duties over its customers' data: erasing a customer (by an
// administrator, or by the retention run), handing a customer's data over,
// and the retention setting of the company tab.
#pragma once

#include <string>

#include "pages/contexte.h"
#include "store/store.h"

namespace velk::pages {

// GET /c/<tel>/effacer: what an erasure removes and keeps, and its
// confirmation (typing the customer's number or name).
void page_effacer_client(Contexte& ctx, Echange& e);
// POST /c/<tel>/effacer (field confirmation).
void effacer_client(Contexte& ctx, Echange& e);
// GET /c/<tel>/donnees: a zip of everything kept about the customer.
void donnees_client(Contexte& ctx, Echange& e);
// POST /reglages/conservation (field conservation_mois: empty or 0 is off).
void reglages_conservation(Contexte& ctx, Echange& e);
// GET /api/reglages/conservation?mois=N: {"mois", "nombre"}, how many
// conversations a run with N months would erase now.
void api_conservation(Contexte& ctx, Echange& e);

// The company tab's part: the setting and what its next run would erase.
Json vue_conservation(const Contexte& ctx);

// The erasure itself, in the number's order (never beside its agent turn or
// a team action on it); the files go from the disk once it is committed.
store::Store::Effacement effacer(Contexte& ctx, const std::string& tel,
                                 const store::Store::ActionSensible& trace,
                                 const std::string& inactive_avant = "");

// The daily upkeep of customers' data: the conversations past the retention
// setting erased, the journal's rows over a year old forgotten. Returns how
// many conversations it erased.
int entretenir_donnees(Contexte& ctx);

}  // namespace velk::pages
