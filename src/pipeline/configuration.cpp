/*
 * Builds the settings as one snapshot and swaps it in whole. The constructor subscribes to the
 * store, then reads once; rafraichir fills a new Valeurs without holding the lock, publishes it
 * under verrou_ and then calls the subscribers. The getters take the current pointer and copy one
 * part out, so a snapshot replaced meanwhile lives until its last reader lets go.
 */
#include "pipeline/configuration.h"

#include <algorithm>
#include <utility>

#include "horaires/horaires.h"

namespace velk::pipeline {

namespace {

agent::ReglagesModele reglages_modele(const Environnement& env) {
    return {.modele = env.valeur("VELK_WA_MODEL", agent::MODELE),
            .effort = env.valeur("VELK_WA_EFFORT", agent::EFFORT),
            .url = env.valeur("ANTHROPIC_BASE_URL")};
}

}  // namespace

// modele_ and url_graph_ are read from env_, so env_ must stay declared before them: members are
// initialised in declaration order.
Configuration::Configuration(std::shared_ptr<store::Store> store, Environnement env)
    : store_(std::move(store)),
      env_(std::move(env)),
      modele_(reglages_modele(env_)),
      url_graph_(env_.valeur("VELK_WA_GRAPH_URL")) {
    // Followed first, so that no write between the two is missed.
    suivi_ = store_->suivre_params([this] { rafraichir(); });
    rafraichir();
}

Configuration::~Configuration() = default;

std::string Configuration::env_ou_param(const char* variable, const char* cle) const {
    if (auto v = env_(variable)) return *v;
    return store::texte_param(*store_, cle);
}

void Configuration::rafraichir() {
    long long lecture = 0;
    {
        // Numbered before the first read. If reading 1 is slow and reading 2 publishes first,
        // publiee_ is 2: reading 1 finds 1 < 2 and leaves without calling the subscribers, which
        // reading 2 does itself.
        std::lock_guard garde(verrou_);
        lecture = ++lectures_;
    }
    const store::Store& s = *store_;
    const agent::Profil& defaut = agent::PROFIL_DEFAUT;
    auto v = std::make_shared<Valeurs>();
    v->cle_api = env_ou_param("ANTHROPIC_API_KEY", "cle_api");
    v->source = {env_ou_param("VELK_WA_SOURCE", "source"),
                 env_ou_param("VELK_ATELIER_URL", "atelier_url"),
                 env_ou_param("VELK_AGENT_TOKEN", "atelier_jeton")};
    v->horaires = horaires::normaliser(s.param_en_memoire("horaires", horaires::PAR_DEFAUT));
    v->profil = {.entreprise = store::texte_param(s, "entreprise", defaut.entreprise),
                 .ville = store::texte_param(s, "ville", defaut.ville),
                 .assistant = store::texte_param(s, "assistant_nom"),
                 .ton = store::texte_param(s, "assistant_ton", "chaleureux"),
                 .connaissances = store::texte_param(s, "connaissances"),
                 .horaires = horaires::en_clair(v->horaires)};
    // Only a JSON true turns this on, while accuses_lecture below goes off only on a JSON false.
    v->fichiers.actifs = s.param_en_memoire("fichiers_clients", false) == Json(true);
    // Clamped before the narrowing to int: 0 gives 1, 5000 gives 3650. A value that is not an
    // integer leaves the default of 90.
    if (Json j = s.param_en_memoire("fichiers_jours", 90); j.is_number_integer())
        v->fichiers.jours = static_cast<int>(std::clamp<long long>(j.get<long long>(), 1, 3650));
    v->profil.fichiers_visibles = v->fichiers.actifs;
    v->meta = {store::texte_param(s, "meta_phone_id"),
               store::texte_param(s, "meta_jeton"),
               store::texte_param(s, "meta_secret"),
               store::texte_param(s, "meta_verif"),
               store::texte_param(s, "meta_waba"),
               s.param_en_memoire("accuses_lecture", true) != Json(false)};
    {
        std::lock_guard garde(verrou_);
        if (lecture < publiee_) return;
        publiee_ = lecture;
        valeurs_ = std::move(v);
    }
    // Readers read the values afresh: a call that comes after a later one's
    // still sees the latest.
    lecteurs_.appeler();
}

std::unique_ptr<Configuration::Lecteur> Configuration::suivre(std::function<void()> rappel) const {
    return lecteurs_.ajouter(std::move(rappel));
}

// The lock covers only the pointer's copy. Two getter calls may see different snapshots, so values
// that must agree have to come from one call.
std::shared_ptr<const Configuration::Valeurs> Configuration::valeurs() const {
    std::lock_guard garde(verrou_);
    return valeurs_;
}

std::string Configuration::cle_api() const {
    return valeurs()->cle_api;
}
ReglagesSource Configuration::source() const {
    return valeurs()->source;
}
agent::Profil Configuration::profil() const {
    return valeurs()->profil;
}
ReglagesMeta Configuration::meta() const {
    return valeurs()->meta;
}
ReglagesFichiers Configuration::fichiers() const {
    return valeurs()->fichiers;
}
Json Configuration::horaires() const {
    return valeurs()->horaires;
}

}  // namespace velk::pipeline
