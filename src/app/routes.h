// The route table of the console, registered in one place and in one order.
#pragma once

#include "pages/contexte.h"

namespace velk::web {
class Routeur;
}

namespace velk::app {

void enregistrer_routes(web::Routeur& routeur, pages::Contexte& ctx);
// The webhook-only listener's: Meta's two calls and a reachability answer;
// every other path and method is a 404 with an empty body.
void enregistrer_routes_webhook(web::Routeur& routeur, pages::Contexte& ctx);

}  // namespace velk::app
