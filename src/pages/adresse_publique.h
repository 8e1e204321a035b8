// The webhook's public address: where a proxy or a tunnel publishes the
// webhook-only listener on the Internet, the test of that path from the
// console, and the Caddyfile that puts Caddy in front of the listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"
#include "pages/contexte.h"

namespace velk::pages {

// "https://name" or "https://name:port" from what the team typed: a bare
// name, an address, or the webhook's whole address pasted; "" for a blank
// entry. Nothing for anything else (another scheme, an IP address, a name
// with characters no DNS name has): the name goes into a Caddyfile.
std::optional<std::string> normaliser_adresse_publique(std::string_view saisie);

// The Caddyfile for that address (a placeholder name while none is set),
// proxying to `cible` ("host:port" of the webhook-only listener).
std::string caddyfile(const std::string& adresse_publique, const std::string& cible);

// The reachability panel and the guide of the WhatsApp tab.
Json vue_joignabilite(Contexte& ctx, const Echange& e);
// The webhook address to declare at Meta, once a public address is set; else empty.
std::string url_webhook_publique(const store::Store& store);

void reglages_whatsapp_adresse(Contexte& ctx, Echange& e);
// Calls the public address with a verification request carrying a one-time
// token and challenge, and says whether it came back to this program.
void reglages_whatsapp_tester(Contexte& ctx, Echange& e);

}  // namespace velk::pages
