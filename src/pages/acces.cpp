#include "pages/acces.h"

#include <string_view>

#include "agent/agent.h"
#include "commun/crypto.h"
#include "commun/http.h"
#include "commun/produit.h"
#include "pages/comptes.h"
#include "pages/direct.h"
#include "pages/sessions.h"
#include "store/store.h"
#include "web/erreurs_http.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr std::size_t OCTETS_JETON = 24;

bool sans_connexion(const std::string& endpoint) {
    return endpoint == "connexion" || endpoint == "installation";
}

std::string jeton_recu(const Echange& e) {
    std::string entete = e.entete("X-Jeton");
    return entete.empty() ? e.champ("jeton") : entete;
}

void lire_utilisateur_courant(Contexte& ctx, Echange& e) {
    auto uid = utilisateur_de_session(ctx, e);
    if (!uid) return;
    std::optional<Json> moi = ctx.store->utilisateur(*uid);
    if (moi && (*moi)["actif"] == 1) {
        e.definir_moi(std::move(moi));
    } else {
        e.session().retirer("uid");
    }
}

// The badge's failure: the kind, when it last happened ("à 14:07", or
// "le 05/03 à 14:07" when it was not today) and what to do; null while the
// agent answers.
Json panne_agent(Contexte& ctx) {
    auto panne = ctx.pipeline->agent()->panne();
    if (!panne || panne->quand.size() < 16) return nullptr;
    const std::string& q = panne->quand;  // "YYYY-MM-DD HH:MM:SS"
    std::string moment = "à " + q.substr(11, 5);
    if (q.substr(0, 10) != ctx.store->maintenant().substr(0, 10))
        moment = "le " + q.substr(8, 2) + "/" + q.substr(5, 2) + " " + moment;
    return Json{{"genre", panne->genre}, {"moment", moment}, {"conseil", panne->conseil}};
}

// Writes stopped by a disk failure: every page says why and what to do.
Json arret_ecritures(Contexte& ctx) {
    const auto raison = ctx.store->ecritures_arretees();
    return raison ? web::vue_arret_ecritures(raison->cause) : Json(nullptr);
}

}  // namespace

void _avant(Contexte& ctx, Echange& e) {
    if (e.session().texte("jeton").empty())
        e.session().definir("jeton", crypto::hasard_url(OCTETS_JETON));
    if (e.methode() == "POST" && !crypto::egal_constant(jeton_recu(e), e.session().texte("jeton")))
        return e.texte(403, "Jeton de formulaire invalide");
    lire_utilisateur_courant(ctx, e);
    if (sans_connexion(e.endpoint())) return;
    if (e.moi()) return;  // a current user means an account exists: no need to ask the store
    if (ctx.store->utilisateurs().empty()) return e.rediriger("/installation");
    if (e.chemin().rfind("/api/", 0) == 0) return e.texte(401, "Connexion requise");
    e.rediriger("/connexion?suite=" + http::encoder_composant(e.chemin()));
}

Action admin_requis(Action action) {
    return [action = std::move(action)](Contexte& ctx, Echange& e) {
        if (!e.moi() || e.moi()->value("role", "") != "admin")
            return e.texte(403, "Réservé aux administrateurs");
        action(ctx, e);
    };
}

Json _globales(Contexte& ctx, Echange& e) {
    // Pages never need the password hash.
    Json moi = e.moi() ? *e.moi() : Json(nullptr);
    if (moi.is_object()) moi.erase("mot_de_passe");
    return Json{
        {"jeton", e.session().texte("jeton")},
        {"est_admin", moi.is_object() && moi.value("role", "") == "admin"},
        {"moi", std::move(moi)},
        {"version", VERSION},
        // Named in the static files' addresses (web/statiques.h).
        {"statique", ctx.statiques.version()},
        {"agent_actif", ctx.pipeline->agent_actif()},
        {"agent_panne", panne_agent(ctx)},
        {"source_nom", ctx.pipeline->source_nom()},
        {"entreprise", store::texte_param(*ctx.store, "entreprise")},
        // The event a page shows the state of: its stream resumes after it.
        {"evenement", ctx.direct ? ctx.direct->flux().dernier_id() : 0},
        {"arret_ecritures", arret_ecritures(ctx)},
        {"alertes", e.moi() ? alertes_utilisateur(*ctx.store, e.moi()->at("id").get<long long>())
                            : Json(nullptr)}};
}

}  // namespace velk::pages
