/*
 * Describes the HTTP routes as rows of a table and hands them to the router, once for the console
 * and once for the listener that carries only the webhook. Both public functions go through
 * enregistrer(), which binds each row's action to the shared context and copies its session flag
 * and body limit onto the route. Rows needed by both listeners come from small functions, so the
 * two tables cannot drift apart. The registered handlers keep a reference to the context, which
 * must therefore outlive the router's use of them.
 */
#include "app/routes.h"

#include "pages/acces.h"
#include "pages/actions_sensibles.h"
#include "pages/adresse_publique.h"
#include "pages/comptes.h"
#include "pages/console.h"
#include "pages/direct.h"
#include "pages/donnees_clients.h"
#include "pages/fichiers.h"
#include "pages/reglages.h"
#include "pages/reparations.h"
#include "pages/simulateur.h"
#include "pages/tableau.h"
#include "pages/webhook.h"
#include "pages/whatsapp.h"
#include "web/routeur.h"
#include "web/web.h"

namespace velk::app {

// The table is the one place that names every page's handler.
using namespace velk::pages;
using web::Echange;
using web::Routeur;

namespace {

// Rows are filled by position, so the order of the fields is part of every table entry: a new
// field belongs at the end with a default, or the existing rows would shift or stop compiling.
struct Ligne {
    std::vector<std::string> methodes;
    // Angle brackets mark the variable parts, some with a kind in front, as in <int:fid> or
    // <path:fichier>. The name inside is the one a handler uses to ask for the value, so both must
    // change together.
    const char* motif;
    // A name for the route, which need not be unique: the webhook listener registers two rows as
    // "introuvable".
    const char* endpoint;
    // Holds the page's function itself or one wrapped by admin_requis or reglages_traces;
    // enregistrer() calls it the same way in either case.
    Action action;
    // False unless a row says otherwise, so forgetting it on a new page leaves the page on the
    // session side. Meta's calls and the static files set it, since they must be answered without
    // a console login.
    bool sans_session = false;
    std::size_t max_corps = 0;  // the frame's bound when 0
};

// Meta's two calls, the same on the console's port and on the webhook's own.
Ligne verification_webhook() {
    // The final true is sans_session: Meta's servers call this address and have no console session
    // to present.
    return {{"GET"}, "/webhook/meta", "webhook_meta_verif", webhook_meta_verif, true};
}
Ligne notification_webhook() {
    // Same path as the verification but another method, hence a row and a handler of its own. It
    // carries its own body limit, and since fields are filled by position, the session flag has to
    // be written out to reach it.
    return {{"POST"}, "/webhook/meta", "webhook_meta", webhook_meta, true, MAX_CORPS_WEBHOOK};
}

// Static files need only their own cache, not the pages' context.
void fichier_statique(Contexte& ctx, Echange& e) {
    // "fichier" is the placeholder of the /static/<path:fichier> row; renaming one without the
    // other would leave this lookup without its value.
    ctx.statiques.servir(e, e.parametre("fichier"));
}

Ligne joignable_webhook() {
    // Built here like Meta's two rows so that both listeners give the same reachability answer,
    // also without a session.
    return {{"GET"}, "/webhook/joignable", "webhook_joignable", webhook_joignable, true};
}

// Every method the HTTP library reads.
const std::vector<std::string> TOUTES_METHODES = {"GET",     "POST",    "PUT",   "DELETE", "PATCH",
                                                  "OPTIONS", "CONNECT", "TRACE", "PRI"};

// Works row by row in table order. The table may be a temporary, as it is for the webhook
// listener, so nothing registered may keep a reference to a row.
void enregistrer(Routeur& routeur, Contexte& ctx, const std::vector<Ligne>& table) {
    for (const auto& ligne : table) {
        // The lambda takes its own copy of the action because the row is gone once registration
        // ends, while requests arrive later. The context is captured by reference instead, so
        // every handler works on the same one.
        auto& route =
            routeur.ajouter(ligne.methodes, ligne.motif, ligne.endpoint,
                            [&ctx, action = ligne.action](Echange& e) { action(ctx, e); });
        route.sans_session = ligne.sans_session;
        // Passed on even when it is 0, which leaves the route under the frame's general limit;
        // only a row that names a limit, such as Meta's notification, departs from it.
        route.max_corps = ligne.max_corps;
    }
}

}  // namespace

// Access is decided in the rows: admin_requis is the outermost wrapper wherever it appears, so it
// receives the request before reglages_traces and the page do. A path whose methods differ in
// effect gets one row per method: GET /c/<tel>/effacer runs page_effacer_client and POST on the
// same path runs effacer_client. Pages that handle both themselves, such as /connexion, list the
// two methods in one row.
void enregistrer_routes(Routeur& routeur, Contexte& ctx) {
    // clang-format off
    const std::vector<Ligne> table = {
        {{"GET", "POST"}, "/installation", "installation", installation},
        {{"GET", "POST"}, "/connexion", "connexion", connexion},
        {{"POST"}, "/deconnexion", "deconnexion", deconnexion},
        verification_webhook(),
        notification_webhook(),
        joignable_webhook(),
        {{"GET"}, "/", "tableau", tableau},
        {{"GET"}, "/export.csv", "export_csv", admin_requis(export_csv)},
        {{"GET"}, "/export.xlsx", "export_xlsx", admin_requis(export_xlsx)},
        {{"GET"}, "/conversations", "conversations", conversations},
        {{"GET"}, "/c/<tel>", "conversation", conversation},
        {{"GET"}, "/api/conversations", "api_conversations", api_conversations},
        {{"GET"}, "/api/conversations/ligne/<tel>", "api_ligne_conversation", api_ligne_conversation},
        {{"GET"}, "/api/etat", "api_etat", api_etat},
        {{"GET"}, "/api/flux", "api_flux", api_flux},
        {{"GET"}, "/api/c/<tel>/messages", "api_messages", api_messages},
        {{"GET"}, "/api/c/<tel>/reparations", "api_reparations", api_reparations},
        {{"POST"}, "/c/<tel>/repondre", "repondre", repondre},
        {{"POST"}, "/c/<tel>/modele", "envoyer_modele", envoyer_modele},
        {{"POST"}, "/c/<tel>/proposer", "proposer_reponse", proposer_reponse},
        {{"POST"}, "/c/<tel>/prevenir", "prevenir_client", prevenir_client},
        {{"POST"}, "/c/<tel>/fichier", "envoyer_fichier", envoyer_fichier},
        {{"GET"}, "/fichiers/<int:fid>", "fichier", fichier},
        {{"POST"}, "/fichiers/<int:fid>/reessayer", "reessayer_fichier", reessayer_fichier},
        {{"POST"}, "/c/<tel>/reessayer/<int:mid>", "reessayer", reessayer},
        {{"POST"}, "/c/<tel>/reagir/<int:mid>", "reagir", reagir},
        {{"POST"}, "/c/<tel>/reprendre", "reprendre", reprendre},
        {{"POST"}, "/c/<tel>/rendre", "rendre", rendre},
        {{"POST"}, "/c/<tel>/attribuer", "attribuer", attribuer},
        {{"POST"}, "/c/<tel>/boutique", "boutique_conv", boutique_conv},
        {{"GET"}, "/c/<tel>/effacer", "page_effacer_client", admin_requis(page_effacer_client)},
        {{"POST"}, "/c/<tel>/effacer", "effacer_client", admin_requis(effacer_client)},
        {{"GET"}, "/c/<tel>/donnees", "donnees_client", admin_requis(donnees_client)},
        {{"GET"}, "/simulateur", "simulateur", simulateur},
        {{"POST"}, "/api/simulateur/message", "api_simulateur", api_simulateur},
        {{"GET"}, "/reponses", "reponses", reponses},
        {{"POST"}, "/reponses", "reponses_enregistrer", reponses_enregistrer},
        {{"POST"}, "/reponses/<int:rid>/supprimer", "reponses_supprimer", reponses_supprimer},
        {{"GET"}, "/reglages", "reglages", reglages},
        {{"POST"}, "/reglages/entreprise", "reglages_entreprise", admin_requis(reglages_traces(reglages_entreprise))},
        {{"GET"}, "/reglages/sauvegarde", "telecharger_sauvegarde", admin_requis(telecharger_sauvegarde)},
        {{"POST"}, "/reglages/sauvegarde", "sauvegarde_immediate", admin_requis(sauvegarde_immediate)},
        {{"POST"}, "/reglages/assistant", "reglages_assistant", admin_requis(reglages_traces(reglages_assistant))},
        {{"POST"}, "/reglages/horaires", "reglages_horaires", admin_requis(reglages_traces(reglages_horaires))},
        {{"POST"}, "/reglages/connaissances", "reglages_connaissances", admin_requis(reglages_traces(reglages_connaissances))},
        {{"POST"}, "/reglages/cle", "reglages_cle", admin_requis(reglages_traces(reglages_cle))},
        {{"POST"}, "/reglages/whatsapp", "reglages_whatsapp", admin_requis(reglages_traces(reglages_whatsapp))},
        {{"POST"}, "/reglages/whatsapp/activer", "reglages_whatsapp_activer",
         admin_requis(reglages_traces(reglages_whatsapp_activer))},
        {{"POST"}, "/reglages/whatsapp/modeles", "reglages_whatsapp_modeles",
         admin_requis(reglages_traces(reglages_whatsapp_modeles))},
        {{"POST"}, "/reglages/whatsapp/modele_pret", "reglages_whatsapp_modele_pret",
         admin_requis(reglages_traces(reglages_whatsapp_modele_pret))},
        {{"POST"}, "/reglages/whatsapp/lecture", "reglages_whatsapp_lecture",
         admin_requis(reglages_traces(reglages_whatsapp_lecture))},
        {{"POST"}, "/reglages/whatsapp/fichiers", "reglages_whatsapp_fichiers",
         admin_requis(reglages_traces(reglages_whatsapp_fichiers))},
        {{"POST"}, "/reglages/whatsapp/adresse", "reglages_whatsapp_adresse",
         admin_requis(reglages_traces(reglages_whatsapp_adresse))},
        {{"POST"}, "/reglages/whatsapp/tester", "reglages_whatsapp_tester",
         admin_requis(reglages_whatsapp_tester)},
        {{"POST"}, "/reglages/conservation", "reglages_conservation",
         admin_requis(reglages_traces(reglages_conservation))},
        {{"GET"}, "/api/reglages/conservation", "api_conservation", admin_requis(api_conservation)},
        {{"POST"}, "/reglages/atelier", "reglages_atelier", admin_requis(reglages_traces(reglages_atelier))},
        {{"POST"}, "/reglages/equipe", "reglages_equipe", admin_requis(reglages_equipe)},
        {{"POST"}, "/reglages/equipe/<int:uid>", "reglages_equipe_maj", admin_requis(reglages_equipe_maj)},
        {{"POST"}, "/reglages/boutiques", "reglages_boutiques", admin_requis(reglages_boutiques)},
        {{"POST"}, "/reglages/reinitialiser", "reglages_reinitialiser", admin_requis(reglages_reinitialiser)},
        {{"POST"}, "/reglages/compte", "reglages_compte", reglages_compte},
        {{"POST"}, "/reglages/alertes", "reglages_alertes", reglages_alertes},
        {{"GET"}, "/static/<path:fichier>", "static", fichier_statique, true},
    };
    // clang-format on
    enregistrer(routeur, ctx, table);
}

// The last two rows catch what the first three do not: "/" covers the root and "/<path:reste>"
// everything below it. A GET on /conversations, a page on the console's port, therefore ends in
// introuvable here. They also skip the session, so a stranger gets the 404 itself and not the
// login side of the console.
void enregistrer_routes_webhook(Routeur& routeur, Contexte& ctx) {
    // No session, no page: what is not Meta's gets a bare 404, whatever the method.
    enregistrer(routeur, ctx,
                {verification_webhook(),
                 notification_webhook(),
                 joignable_webhook(),
                 {TOUTES_METHODES, "/", "introuvable", introuvable, true},
                 {TOUTES_METHODES, "/<path:reste>", "introuvable", introuvable, true}});
}

}  // namespace velk::app
