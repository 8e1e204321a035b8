/*
 * Registers the console's routes with placeholder pages: apart from the static files, each row
 * leads to a_venir and its 501. The guards around the placeholders are real, so admin_requis still
 * answers 403 to a user who is not an administrator before a_venir is reached. The loop wraps each
 * row in a closure that adds the shared context and gives it to the router in table order.
 */
#include "app/server/routes.h"

#include "app/server/acces.h"
#include "app/server/routeur.h"
#include "app/server/statique.h"
#include "app/server/web.h"

namespace velk::app {

namespace {

// Routes whose pages are still being built answer plainly.
void a_venir(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

// Describes one route. The rows rely on the order of these fields, and one that stops after the
// action gets the default of the last field.
struct Ligne {
    std::vector<std::string> methodes;
    const char* motif;
    // _avant compares this name to let the login, installation and static routes through without a
    // user, so it must keep matching the names written there.
    const char* endpoint;
    // Replacing a_venir by a page's own handler is enough to put that page in service; the rest of
    // the row can stay, including the admin_requis wrapper.
    Action action;
    bool sans_session = false;
};

}  // namespace

// Meant to run once per router, since each call adds the full table again. The context is kept by
// reference in the closures and has to live as long as the router.
void enregistrer_routes(Routeur& routeur, Contexte& ctx) {
    const std::vector<Ligne> table = {
        {{"GET", "POST"}, "/installation", "installation", a_venir},
        {{"GET", "POST"}, "/connexion", "connexion", a_venir},
        {{"POST"}, "/deconnexion", "deconnexion", a_venir},
        {{"GET"}, "/webhook/meta", "webhook_meta_verif", a_venir, true},
        {{"POST"}, "/webhook/meta", "webhook_meta", a_venir, true},
        {{"GET"}, "/", "tableau", a_venir},
        {{"GET"}, "/export.csv", "export_csv", admin_requis(a_venir)},
        {{"GET"}, "/conversations", "conversations", a_venir},
        {{"GET"}, "/c/<tel>", "conversation", a_venir},
        {{"GET"}, "/api/conversations", "api_conversations", a_venir},
        {{"GET"}, "/api/etat", "api_etat", a_venir},
        {{"GET"}, "/api/c/<tel>/messages", "api_messages", a_venir},
        {{"POST"}, "/c/<tel>/repondre", "repondre", a_venir},
        {{"POST"}, "/c/<tel>/reprendre", "reprendre", a_venir},
        {{"POST"}, "/c/<tel>/rendre", "rendre", a_venir},
        {{"POST"}, "/c/<tel>/attribuer", "attribuer", a_venir},
        {{"POST"}, "/c/<tel>/boutique", "boutique_conv", a_venir},
        {{"GET"}, "/simulateur", "simulateur", a_venir},
        {{"POST"}, "/api/simulateur/message", "api_simulateur", a_venir},
        {{"GET"}, "/reponses", "reponses", a_venir},
        {{"POST"}, "/reponses", "reponses_enregistrer", a_venir},
        {{"POST"}, "/reponses/<int:rid>/supprimer", "reponses_supprimer", a_venir},
        {{"GET"}, "/reglages", "reglages", a_venir},
        {{"POST"}, "/reglages/entreprise", "reglages_entreprise", admin_requis(a_venir)},
        {{"POST"}, "/reglages/assistant", "reglages_assistant", admin_requis(a_venir)},
        {{"POST"}, "/reglages/horaires", "reglages_horaires", admin_requis(a_venir)},
        {{"POST"}, "/reglages/connaissances", "reglages_connaissances", admin_requis(a_venir)},
        {{"POST"}, "/reglages/cle", "reglages_cle", admin_requis(a_venir)},
        {{"POST"}, "/reglages/whatsapp", "reglages_whatsapp", admin_requis(a_venir)},
        {{"POST"},
         "/reglages/whatsapp/activer",
         "reglages_whatsapp_activer",
         admin_requis(a_venir)},
        {{"POST"}, "/reglages/atelier", "reglages_atelier", admin_requis(a_venir)},
        {{"POST"}, "/reglages/equipe", "reglages_equipe", admin_requis(a_venir)},
        {{"POST"}, "/reglages/equipe/<int:uid>", "reglages_equipe_maj", admin_requis(a_venir)},
        {{"POST"}, "/reglages/boutiques", "reglages_boutiques", admin_requis(a_venir)},
        {{"POST"}, "/reglages/compte", "reglages_compte", a_venir},
        {{"GET"}, "/static/<path:fichier>", "static", statique},
    };
    for (const auto& ligne : table) {
        // The closure owns a copy of the action, as the table disappears at the end of this
        // function.
        auto& route =
            routeur.ajouter(ligne.methodes, ligne.motif, ligne.endpoint,
                            [&ctx, action = ligne.action](Echange& e) { action(ctx, e); });
        // Only the two webhook rows set this to true here.
        route.sans_session = ligne.sans_session;
    }
}

}  // namespace velk::app
