// The summary shown at the top of a conversation the agent handed over: the
// reason, the agent's summary (or why it could not answer), what the
// customer asked and what the agent had already answered.
#pragma once

#include <optional>
#include <string>

#include "commun/json.h"

namespace velk::pages {

// For a conversation record with the team after the agent's hand-off at
// `depuis` (a stored time), from its messages (oldest first): motif_libelle,
// secours (the agent could not answer: the waiting message went out),
// resume_agent (the agent's summary, or its reason when secours; null when empty),
// demande (the customer's messages before the hand-off, joined), deja (the
// agent's latest answers, newest last). Null when there is nothing to sum up.
Json vue_resume_transfert(const Json& conv, const Json& messages,
                          const std::optional<std::string>& depuis);

}  // namespace velk::pages
