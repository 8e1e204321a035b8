// The settings page and its handlers.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

void reglages(Contexte& ctx, Echange& e);
void reglages_entreprise(Contexte& ctx, Echange& e);
void reglages_assistant(Contexte& ctx, Echange& e);
void reglages_horaires(Contexte& ctx, Echange& e);
void reglages_connaissances(Contexte& ctx, Echange& e);
void reglages_cle(Contexte& ctx, Echange& e);
void reglages_atelier(Contexte& ctx, Echange& e);
void reglages_boutiques(Contexte& ctx, Echange& e);
// Deletes a settings row that does not read (field `cle`), so that its
// default applies; a row that reads is left alone.
void reglages_reinitialiser(Contexte& ctx, Echange& e);
// The latest daily backup, as a download (administrators only: it holds every secret).
void telecharger_sauvegarde(Contexte& ctx, Echange& e);
// POST /reglages/sauvegarde: a copy now; for a script, the backups' view as JSON.
void sauvegarde_immediate(Contexte& ctx, Echange& e);

}  // namespace velk::pages
