/*
 * Answers each page of this group with status 501 and the same short notice; the context goes
 * unused, so no handler reads or changes a setting or a stored message.
 */
#include "app/pages/tableau.h"

#include "app/server/web.h"

namespace velk::app {

void tableau(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void export_csv(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reponses(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reponses_enregistrer(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reponses_supprimer(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
