// What every route shares, created once by creer_app.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commun/temps.h"
#include "pages/echecs.h"
#include "pages/joignabilite.h"
#include "pipeline/configuration.h"
#include "pipeline/pipeline.h"
#include "web/statiques.h"

namespace velk::store {
class Store;
}
namespace velk::web {
class Echange;
}

namespace velk::pages {

// Pages are written in the web frame's words and call the pipeline's verbs.
using pipeline::Configuration;
using pipeline::Pipeline;
using web::Echange;

class Direct;

struct Contexte {
    Contexte();
    ~Contexte();
    std::shared_ptr<store::Store> store;
    std::shared_ptr<const Configuration> configuration;
    // Before the pipeline: its threads' writes are published until it is gone.
    std::unique_ptr<Direct> direct;
    std::unique_ptr<Pipeline> pipeline;
    Horloge horloge;                          // time of receipt, export file name
    std::function<long long()> horloge_unix;  // session expiry, login limit
    std::filesystem::path dossier_donnees;
    EchecsConnexion echecs;  // failed logins
    web::FichiersStatiques statiques;
    Joignabilite joignabilite;  // whether Meta reaches the webhook
    std::string autorites;      // VELK_WA_AUTORITES: trusted by the public address test
};

// A route handler: the shared objects and the request being answered.
using Action = std::function<void(Contexte&, Echange&)>;

}  // namespace velk::pages
