// Static files under /static/: the style sheet and the scripts.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

void statique(Contexte& ctx, Echange& e);

}  // namespace velk::app
