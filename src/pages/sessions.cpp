#include "pages/sessions.h"

#include "commun/crypto.h"
#include "pages/direct.h"
#include "store/store.h"
#include "web/cookie_session.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr std::size_t OCTETS_JETON = 24;
constexpr std::size_t OCTETS_ID = 32;
// How stale the record's expiry may get before it is written again.
constexpr long long PAS_PROLONGATION_S = 300;

}  // namespace

bool ouvrir_session(Contexte& ctx, Echange& e, long long uid) {
    const long long maintenant = ctx.horloge_unix();
    const std::string id = crypto::hasard_url(OCTETS_ID);
    // The browser's previous record goes with it: a copy of the old cookie
    // must not stay open.
    const std::string ancienne = id_session(e);
    const bool enregistree = ctx.store->creer_session(
        id, uid, maintenant + web::cookie_session::DUREE_S, maintenant, ancienne);
    if (!ancienne.empty()) sessions_terminees(ctx);
    e.session().vider();
    e.session().definir("uid", uid);
    e.session().definir("sid", id);
    e.session().definir("jeton", crypto::hasard_url(OCTETS_JETON));
    return enregistree;
}

std::optional<long long> utilisateur_de_session(Contexte& ctx, Echange& e) {
    const Json* uid = e.session().trouver("uid");
    if (!uid) return std::nullopt;
    const std::string id = id_session(e);
    const long long maintenant = ctx.horloge_unix();
    std::optional<store::Store::SessionConsole> fiche;
    if (!id.empty() && uid->is_number_integer()) fiche = ctx.store->session(id, maintenant);
    if (!fiche || fiche->utilisateur_id != uid->get<long long>()) {
        e.session().retirer("uid");
        e.session().retirer("sid");
        return std::nullopt;
    }
    const long long expire = maintenant + web::cookie_session::DUREE_S;
    if (expire - fiche->expire >= PAS_PROLONGATION_S) {
        try {
            ctx.store->prolonger_session(id, expire);
        } catch (const Erreur& err) {
            // Reading goes on; the session then ends 12 hours after the last write.
            if (err.type() != TypeErreur::indisponible) throw;
        }
    }
    return fiche->utilisateur_id;
}

void fermer_session(Contexte& ctx, Echange& e) {
    // The record first: if it cannot go, the session must not look closed.
    const std::string id = id_session(e);
    if (!id.empty()) ctx.store->fermer_session(id);
    e.session().vider();
    sessions_terminees(ctx);
}

void renouveler_session(Contexte& ctx, Echange& e) {
    const Json* uid = e.session().trouver("uid");
    if (!uid || !uid->is_number_integer()) return;
    ouvrir_session(ctx, e, uid->get<long long>());
}

void sessions_terminees(Contexte& ctx) {
    if (ctx.direct) ctx.direct->flux().reverifier();
}

std::string id_session(const Echange& e) {
    return e.session().texte("sid");
}

}  // namespace velk::pages
