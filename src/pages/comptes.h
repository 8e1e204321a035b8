// Installation, login, logout, team accounts and own password.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

void installation(Contexte& ctx, Echange& e);
void connexion(Contexte& ctx, Echange& e);
void deconnexion(Contexte& ctx, Echange& e);
void reglages_equipe(Contexte& ctx, Echange& e);
void reglages_equipe_maj(Contexte& ctx, Echange& e);
void reglages_compte(Contexte& ctx, Echange& e);

}  // namespace velk::app
