// Dashboard, CSV export and quick replies.
#pragma once

#include "pages/contexte.h"

namespace velk::pages {

void tableau(Contexte& ctx, Echange& e);
void export_csv(Contexte& ctx, Echange& e);
void export_xlsx(Contexte& ctx, Echange& e);
void reponses(Contexte& ctx, Echange& e);
void reponses_enregistrer(Contexte& ctx, Echange& e);
void reponses_supprimer(Contexte& ctx, Echange& e);

}  // namespace velk::pages
