// Installation, login, logout, team accounts and own password.
#pragma once

#include "pages/contexte.h"

namespace velk::store {
class Store;
}

namespace velk::pages {

void installation(Contexte& ctx, Echange& e);
void connexion(Contexte& ctx, Echange& e);
void deconnexion(Contexte& ctx, Echange& e);
void reglages_equipe(Contexte& ctx, Echange& e);
void reglages_equipe_maj(Contexte& ctx, Echange& e);
void reglages_compte(Contexte& ctx, Echange& e);
// POST /reglages/alertes: the user's own alerts, the boxes `son` and
// `notifications` (ticked: on).
void reglages_alertes(Contexte& ctx, Echange& e);
// A user's alerts, {"son", "notifications"}: both on until changed.
Json alertes_utilisateur(const store::Store& store, long long uid);

}  // namespace velk::pages
