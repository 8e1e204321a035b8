// Linking the shop's WhatsApp number.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

void reglages_whatsapp(Contexte& ctx, Echange& e);
void reglages_whatsapp_activer(Contexte& ctx, Echange& e);
// Reads the business account's templates from Meta into the setting meta_modeles.
void reglages_whatsapp_modeles(Contexte& ctx, Echange& e);
// The approved template for "réparation prête" (nom, langue) and the repair
// file's field of each parameter (c1..cN), kept as modele_pret; retirer=1
// clears the choice.
void reglages_whatsapp_modele_pret(Contexte& ctx, Echange& e);
// Turns read receipts and the typing indicator on or off (accuses_lecture).
void reglages_whatsapp_lecture(Contexte& ctx, Echange& e);
// Customers' files in the console (fichiers_clients) and how many days
// they are kept (fichiers_jours, 1 to 3650).
void reglages_whatsapp_fichiers(Contexte& ctx, Echange& e);
// A template's status as the settings show it.
std::string libelle_statut_modele(const std::string& statut);

}  // namespace velk::pages
