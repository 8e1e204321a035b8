// The route table of the console, registered in one place and in one order.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

class Routeur;

void enregistrer_routes(Routeur& routeur, Contexte& ctx);
// The webhook-only listener's: Meta's two calls and a reachability answer;
// every other path and method is a 404 with an empty body.
void enregistrer_routes_webhook(Routeur& routeur, Contexte& ctx);

}  // namespace velk::app
