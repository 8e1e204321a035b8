/*
 * Answers the settings page and its forms with status 501 and one fixed sentence. No submitted
 * field is read and no parameter is saved, so the settings in the store stay as they were.
 */
#include "app/pages/reglages.h"

#include "app/server/web.h"

namespace velk::app {

void reglages(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_entreprise(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_assistant(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_horaires(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_connaissances(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_cle(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_atelier(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_boutiques(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
