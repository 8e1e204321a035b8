// The application factory: everything the routes share, the route table, the
// request guard and the HTTP server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commun/environnement.h"
#include "commun/json.h"
#include "pages/contexte.h"

namespace velk::agent {
class Agent;
}
namespace velk::sources {
class Source;
}

namespace velk::web {
class Routeur;
class Serveur;
class Gabarits;
}  // namespace velk::web

namespace velk::app {

class SauvegardesQuotidiennes;
class VerrouDonnees;
class EcouteWebhook;

struct OptionsApp {
    // Read once by the program at start (Environnement::systeme()); default:
    // no variable set.
    Environnement environnement;
    std::shared_ptr<store::Store> store;            // default: whatsapp.db in the data folder
    std::shared_ptr<agent::Agent> agent;            // default: a new one on the configured key
    std::shared_ptr<const sources::Source> source;  // imposed for the application's whole life
    Horloge horloge;                                // default: the local clock
    std::optional<std::filesystem::path>
        dossier_donnees;                      // default: _dossier_donnees(environnement)
    std::function<long long()> horloge_unix;  // default: the system clock
    bool sauvegardes_quotidiennes = false;    // the daily backup thread (the program's start)
    // Told when a customer starts waiting for a person (Direct::SurAttente).
    std::function<void(const std::string& nom, bool urgent)> sur_attente;
};

class Application {
  public:
    explicit Application(OptionsApp options);
    ~Application();

    // The pipeline entry, for callers that hold the application.
    pipeline::BilanTour recevoir(const std::string& tel, const std::string& texte,
                                 Canal canal = Canal::simulateur, const std::string& prenom = "");
    std::shared_ptr<agent::Agent> agent() const;

    pages::Contexte& contexte() { return *contexte_; }
    web::Routeur& routeur() { return *routeur_; }

    // Binds (port 0: a free one) and returns the port; servir() blocks until arreter().
    int lier(const std::string& hote, int port);
    // Binds the webhook-only listener, served with the console from servir().
    // Its port, or nothing when it cannot be bound: the console still
    // starts, the webhook stays on its port, the log and the WhatsApp tab say why.
    std::optional<int> lier_webhook(const std::string& hote, int port);
    void servir();
    void arreter();
    // After servir() has returned: waits up to `delai` for the agent's turns
    // running, drops those queued (the next start takes them up). True when
    // all ended in time.
    bool terminer(std::chrono::milliseconds delai);

  private:
    std::unique_ptr<VerrouDonnees> verrou_;  // shared: no restoration while it runs
    std::unique_ptr<pages::Contexte> contexte_;
    std::unique_ptr<SauvegardesQuotidiennes> sauvegardes_;
    std::unique_ptr<web::Routeur> routeur_;
    std::unique_ptr<web::Gabarits> gabarits_;
    std::unique_ptr<web::Serveur> serveur_;
    std::unique_ptr<EcouteWebhook> webhook_;  // once bound
};

std::unique_ptr<Application> creer_app(OptionsApp options = {});

}  // namespace velk::app
