// The journal of sensitive actions, from the console's side: who is asking
// and from where, the kinds and their French names, the wrapper that
// journals what a settings handler changed, and the settings tab that reads
// the journal (administrators only).
#pragma once

#include <span>
#include <string>

#include "pages/contexte.h"
#include "store/store.h"

namespace velk::pages {

struct TypeAction {
    const char* code;
    const char* libelle;
};
// Every kind, in the order the tab's filter lists them.
std::span<const TypeAction> types_actions();

// The action `type` of the request's user, from the request's address.
store::Store::ActionSensible action_de(const Echange& e, std::string type, std::string detail = "");
void tracer(Contexte& ctx, const Echange& e, std::string type, std::string detail = "");

// A number as the journal shows it: enough to tell which, never whole
// (the journal outlives an erasure by a year).
std::string numero_masque(const std::string& telephone);

// Wraps a settings handler: the names of the settings it changed are
// journalled (type "reglages"), never their values.
Action reglages_traces(Action action);

// The journal tab's view: its rows (filters "personne" and "type" of the
// query), the people and kinds to filter by.
Json vue_journal(const store::Store& store, const Echange& e);

}  // namespace velk::pages
