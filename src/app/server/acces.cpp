/*
 * Decides whether a request may reach its page. _avant gives the session a form token, checks it
 * on POST, loads the user, and writes an answer only to refuse or redirect. admin_requis adds the
 * role check on single routes and relies on the user set by _avant; _globales hands the token and
 * the user to the templates.
 */
#include "app/server/acces.h"

#include <httplib.h>

#include "app/server/config.h"
#include "app/server/libelles.h"
#include "app/server/web.h"
#include "commun/crypto.h"
#include "store/store.h"

namespace velk::app {

namespace {

constexpr std::size_t OCTETS_JETON = 24;

bool sans_connexion(const std::string& endpoint) {
    return endpoint == "static" || endpoint == "connexion" || endpoint == "installation";
}

std::string jeton_recu(const Echange& e) {
    std::string entete = e.entete("X-Jeton");
    return entete.empty() ? e.champ("jeton") : entete;
}

void lire_utilisateur_courant(Contexte& ctx, Echange& e) {
    Json* uid = e.session().trouver("uid");
    if (!uid) return;
    std::optional<Json> moi;
    if (uid->is_number_integer()) moi = ctx.store->utilisateur(uid->get<long long>());
    // The account is looked up at each request, so one deactivated or deleted loses its login at
    // the next.
    if (moi && (*moi)["actif"] == 1) {
        e.definir_moi(std::move(moi));
    } else {
        e.session().retirer("uid");
    }
}

}  // namespace

void _avant(Contexte& ctx, Echange& e) {
    // Done before the POST check: a POST on a new session meets a fresh random token and gets 403,
    // instead of comparing two empty strings.
    if (e.session().texte("jeton").empty())
        e.session().definir("jeton", crypto::hasard_url(OCTETS_JETON));
    if (e.methode() == "POST" && !crypto::egal_constant(jeton_recu(e), e.session().texte("jeton")))
        return e.texte(403, "Jeton de formulaire invalide");
    lire_utilisateur_courant(ctx, e);
    if (sans_connexion(e.endpoint())) return;
    if (ctx.store->utilisateurs().empty()) return e.rediriger("/installation");
    if (e.moi()) return;
    // Paths under /api/ get a plain 401; other pages are sent to the login form, with the path to
    // come back to.
    if (e.chemin().rfind("/api/", 0) == 0) return e.texte(401, "Connexion requise");
    e.rediriger("/connexion?suite=" + httplib::detail::encode_query_param(e.chemin()));
}

Action admin_requis(Action action) {
    return [action = std::move(action)](Contexte& ctx, Echange& e) {
        if (!e.moi() || (*e.moi())["role"] != "admin")
            return e.texte(403, "Réservé aux administrateurs");
        action(ctx, e);
    };
}

Json _globales(Contexte& ctx, Echange& e) {
    return Json{{"jeton", e.session().texte("jeton")},
                {"moi", e.moi() ? *e.moi() : Json(nullptr)},
                {"version", VERSION},
                {"agent_actif", ctx.pipeline->agent_actif()},
                {"source_nom", ctx.pipeline->source_nom()},
                {"entreprise", ctx.store->param("entreprise", "")},
                {"motifs", motifs_pour_gabarit()}};
}

}  // namespace velk::app
