// The settings in force: the environment read once at start, and the settings
// the store keeps, read again after each settings write (Store::suivre_params)
// so that a change is in force without a restart. A variable of the
// environment that is set and not empty wins over the setting it stands for.
//
// Readers get a consistent copy taken from the store's memory: none of them
// ever waits on the database file (the webhook reads the WhatsApp link here).
// Safe to use from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/agent.h"
#include "commun/abonnes.h"
#include "commun/environnement.h"
#include "commun/json.h"
#include "store/store.h"

namespace velk::pipeline {

// The WhatsApp link.
struct ReglagesMeta {
    std::string phone_id, jeton, secret, verif;
    std::string waba;             // the business account, whose templates are read
    bool accuses_lecture = true;  // customers see "read" and "typing..."

    // Graph calls need both the number and the token.
    bool peut_envoyer() const { return !phone_id.empty() && !jeton.empty(); }
    bool operator==(const ReglagesMeta&) const = default;
};

// Where repair status is read.
struct ReglagesSource {
    std::string mode;        // "atelier"; anything else means the demonstration
    std::string url, jeton;  // the workshop system's address and token

    bool operator==(const ReglagesSource&) const = default;
};

// Customers' files shown in the console.
struct ReglagesFichiers {
    bool actifs = false;  // fetched from Meta and shown to the team
    int jours = 90;       // kept this many days

    bool operator==(const ReglagesFichiers&) const = default;
};

class Configuration {
  public:
    // Reads the settings now and after each settings write of `store`.
    Configuration(std::shared_ptr<store::Store> store, Environnement env);
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // ---- the environment only, fixed at start ----
    // VELK_WA_MODEL, VELK_WA_EFFORT, ANTHROPIC_BASE_URL.
    const agent::ReglagesModele& modele() const { return modele_; }
    // VELK_WA_GRAPH_URL; empty: Meta's public address.
    const std::string& url_graph() const { return url_graph_; }
    // Whether ANTHROPIC_API_KEY gives the key.
    bool cle_api_de_l_environnement() const { return env_("ANTHROPIC_API_KEY").has_value(); }

    // ---- the settings, as last read ----
    // ANTHROPIC_API_KEY, else the setting cle_api.
    std::string cle_api() const;
    // VELK_WA_SOURCE, VELK_ATELIER_URL, VELK_AGENT_TOKEN, each else its setting.
    ReglagesSource source() const;
    agent::Profil profil() const;
    ReglagesMeta meta() const;
    ReglagesFichiers fichiers() const;
    // The opening hours, normalised (horaires::normaliser).
    Json horaires() const;

    // Calls `rappel` after each reading of the settings, once the new values
    // are in force, one call at a time, until the handle is destroyed (which
    // waits for a call under way). The one way a reader learns of a change:
    // nobody reconfigures by hand. `rappel` must not write settings.
    using Lecteur = Abonnes<>::Abonnement;
    [[nodiscard]] std::unique_ptr<Lecteur> suivre(std::function<void()> rappel) const;

  private:
    struct Valeurs {
        std::string cle_api;
        ReglagesSource source;
        agent::Profil profil;
        ReglagesMeta meta;
        ReglagesFichiers fichiers;
        Json horaires;
    };
    std::shared_ptr<const Valeurs> valeurs() const;
    void rafraichir();
    std::string env_ou_param(const char* variable, const char* cle) const;

    std::shared_ptr<store::Store> store_;
    const Environnement env_;
    const agent::ReglagesModele modele_;
    const std::string url_graph_;
    mutable std::mutex verrou_;  // guards the three below
    std::shared_ptr<const Valeurs> valeurs_;
    // Readings of the settings, numbered as they start: one that started
    // before the reading already published is dropped, so the values kept
    // are always those of the latest write.
    long long lectures_ = 0, publiee_ = 0;
    mutable Abonnes<> lecteurs_;
    std::unique_ptr<store::Store::Suivi> suivi_;  // last: gone before the members it uses
};

}  // namespace velk::pipeline
