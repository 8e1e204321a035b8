// Who may use the console: the request guard that runs before every route
// with a session, and the administrator check of some routes.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

// The guard: lasting session, form token, token check on every POST, current
// user read afresh, installation redirect, login redirect (401 under /api/).
void _avant(Contexte& ctx, Echange& e);

// Wraps an administrator route: 403 unless the current user is an administrator.
Action admin_requis(Action action);

// The page values every template receives.
Json _globales(Contexte& ctx, Echange& e);

}  // namespace velk::pages
