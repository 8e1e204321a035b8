/*
 * Assembles the pipeline, keeps its source and agent in step with the settings, and winds down its
 * background work. The constructor picks a source, takes or creates the agent, and subscribes to
 * configuration changes before resuming what an earlier run left. Each change runs reconfigurer(),
 * which swaps source_ under its mutex, then passes source and profile to the agent. Stopping
 * starts with pauses_, then involves both the scheduler and the customers' queues.
 */
#include "pipeline/pipeline.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <utility>

#include "agent/agent.h"
#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/ressources.h"
#include "commun/texte.h"
#include "pipeline/fichiers.h"
#include "sources/source.h"

namespace velk::pipeline {

namespace {

std::shared_ptr<const sources::DemoSource> charger_demo() {
    auto contenu = ressources::lire("data/demo.json");
    if (!contenu)
        throw Erreur(TypeErreur::interne, "Fichier de démonstration introuvable : data/demo.json");
    return std::make_shared<const sources::DemoSource>(*contenu);
}

}  // namespace

std::string _tel(std::string_view texte) {
    std::string numero = texte::chiffres(texte);
    if (numero.size() < 8 || numero.size() > 15)
        throw Erreur(TypeErreur::invalide, "Numéro invalide");
    return numero;
}

// The user id is tested first: _tel would keep only its digits.
std::string _cle(std::string_view texte) {
    if (est_id_utilisateur(texte)) return std::string(texte);
    return _tel(texte);
}

Pipeline::Pipeline(std::shared_ptr<store::Store> store,
                   std::shared_ptr<const Configuration> configuration, Horloge horloge,
                   std::shared_ptr<const sources::Source> source_imposee,
                   std::shared_ptr<agent::Agent> agent)
    : store_(std::move(store)),
      configuration_(std::move(configuration)),
      graph_(configuration_->url_graph()),
      horloge_(std::move(horloge)),
      source_imposee_(std::move(source_imposee)),
      demo_(charger_demo()),
      source_(construire_source()),
      agent_(creer_agent(std::move(agent))),
      moyens_{*store_,
              *configuration_,
              graph_,
              horloge_,
              files_,
              pauses_,
              pipeline::dossier_fichiers(std::filesystem::path(store_->chemin()).parent_path())} {
    // Needed for an agent supplied by the caller too, which creer_agent returns untouched; done
    // before waiting turns are taken up.
    reconfigurer();
    lecteur_ = configuration_->suivre([this] { reconfigurer(); });
    tours_.reprendre();
    ordonnanceur_.signaler();
    fichiers_recus_.reprendre_en_attente();
    envois_.interrompus();
}

std::shared_ptr<agent::Agent> Pipeline::creer_agent(std::shared_ptr<agent::Agent> agent) const {
    if (agent) return agent;
    return std::make_shared<agent::Agent>(source_, configuration_->profil(), nullptr,
                                          configuration_->cle_api(), configuration_->modele(),
                                          horloge_);
}

Pipeline::~Pipeline() {
    pauses_.arreter();
    attendre_arriere_plan();
}

void Pipeline::attendre_arriere_plan() {
    // Turns first: they use the queues, so a queue found empty earlier could fill again.
    ordonnanceur_.attendre();
    files_.attendre();
}

bool Pipeline::arreter(std::chrono::milliseconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    pauses_.arreter();
    // No turn is taken any more; those running end with the queues they hold.
    ordonnanceur_.arreter(std::chrono::milliseconds(0));
    const bool files = files_.arreter(delai);
    // Both waits share one deadline: with 5000 ms allowed and 1200.4 ms spent on the queues,
    // 3799.6 ms remain, rounded up to 3800. Past the deadline, the remainder is zero, not
    // negative.
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(fin - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
    // The scheduler's wait stands on the left of && so that it runs even when the queues ran out
    // of time.
    return ordonnanceur_.arreter(reste) && files;
}

std::shared_ptr<const sources::Source> Pipeline::construire_source() const {
    if (source_imposee_) return source_imposee_;
    auto reglages = configuration_->source();
    if (reglages.mode == "atelier" && !reglages.url.empty() && !reglages.jeton.empty())
        return std::make_shared<const sources::AtelierSource>(reglages.url, reglages.jeton);
    return demo_;
}

void Pipeline::reconfigurer() {
    auto nouvelle = construire_source();
    {
        // The lock covers only the swap; building the source and calling the agent stay outside
        // it.
        std::lock_guard<std::mutex> verrou(source_mutex_);
        source_ = nouvelle;
    }
    agent_->definir_source(nouvelle);
    agent_->configurer(configuration_->profil());
}

std::shared_ptr<const sources::Source> Pipeline::source() const {
    std::lock_guard<std::mutex> verrou(source_mutex_);
    // Returns a copy of the pointer, so a caller's source outlives a later reconfiguration.
    return source_;
}

bool Pipeline::agent_actif() const {
    return agent_->actif();
}
std::string Pipeline::source_nom() const {
    return source()->nom();
}

Json Pipeline::horaires_actuels() const {
    return configuration_->horaires();
}

}  // namespace velk::pipeline
