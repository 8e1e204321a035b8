// The quick replies that the conversation page offers: list, save, delete.
#include "commun/texte.h"
#include "pages/tableau.h"
#include "store/store.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr std::size_t MAX_TITRE = 60;
constexpr std::size_t MAX_TEXTE = 2000;

}  // namespace

void reponses(Contexte& ctx, Echange& e) {
    Json liste = ctx.store->reponses_rapides();
    const bool vide = liste.empty();
    e.page("reponses.html", {{"titre", "Réponses rapides"},
                             {"section", "reponses"},
                             {"classe_page", "page-reponses"},
                             {"reponses", std::move(liste)},
                             {"aucune", vide}});
}

void reponses_enregistrer(Contexte& ctx, Echange& e) {
    const std::string titre = texte::couper(texte::rogner(e.champ("titre")), MAX_TITRE);
    const std::string contenu = texte::couper(texte::rogner(e.champ("texte")), MAX_TEXTE);
    if (!titre.empty() && !contenu.empty()) {
        ctx.store->enregistrer_reponse_rapide(titre, contenu, e.champ_entier("id"));
        e.session().flash("ok", "Réponse rapide enregistrée.");
    }
    e.rediriger("/reponses");
}

void reponses_supprimer(Contexte& ctx, Echange& e) {
    // The route admits digits only; a number too long to read matches no reply.
    long long rid = 0;
    if (texte::entier(e.parametre("rid"), rid)) ctx.store->supprimer_reponse_rapide(rid);
    e.session().flash("ok", "Réponse rapide supprimée.");
    e.rediriger("/reponses");
}

}  // namespace velk::pages
