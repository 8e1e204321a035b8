// The simulator page and its send endpoint.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

void simulateur(Contexte& ctx, Echange& e);
void api_simulateur(Contexte& ctx, Echange& e);

}  // namespace velk::pages
