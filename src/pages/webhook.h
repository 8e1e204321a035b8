// WhatsApp webhook endpoints: Meta's verification and its notifications.
// Both stand outside the request guard: the verify token and the signature
// with the app secret are what admit a request.
#pragma once

#include <cstddef>

#include "commun/json.h"
#include "pages/contexte.h"

namespace velk::pages {

// Meta's notifications are a few KiB, a batch of them tens: a body past this
// is refused before it is read, unsigned or not.
inline constexpr std::size_t MAX_CORPS_WEBHOOK = 1024 * 1024;

void webhook_meta_verif(Contexte& ctx, Echange& e);
void webhook_meta(Contexte& ctx, Echange& e);
// A small answer that tells a person the webhook's address reaches the program.
void webhook_joignable(Contexte& ctx, Echange& e);
// 404 with an empty body: what the webhook-only listener answers to any other path.
void introuvable(Contexte& ctx, Echange& e);

}  // namespace velk::pages
