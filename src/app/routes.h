// The route table of the console, registered in one place and in one order.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

class Routeur;

void enregistrer_routes(Routeur& routeur, Contexte& ctx);

}  // namespace velk::app
