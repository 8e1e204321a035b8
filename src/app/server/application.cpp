/*
 * Assembles the application in its constructor, in order of need: data folder, clocks, store,
 * pipeline, templates, routes, server. All share one Contexte, which the closures given to the
 * templates, the router and the server hold by reference. The caller can supply its own folder,
 * clocks and store through OptionsApp; what is left out is created here. The remaining methods
 * pass their calls on to the pipeline or the server.
 */
#include "app/server/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/logger.h>

#include "agent/agent.h"
#include "app/server/acces.h"
#include "app/server/config.h"
#include "app/server/routes.h"
#include "app/server/serveur.h"
#include "app/server/web.h"
#include "commun/crypto.h"
#include "commun/journal.h"
#include "store/store.h"

namespace velk::app {

namespace fs = std::filesystem;

namespace {

// The settings hold the shop's keys and tokens: the folder is its owner's
// only. One found open to others is closed at start, unless it belongs to
// another account or is shared (sticky, as /tmp): changing those would reach
// beyond this program, so the log says so instead.
void creer_dossier_prive(const fs::path& dossier) {
    // Noted before the creation, since afterwards a new folder could not be told from an old one,
    // which needs the checks below.
    bool existait = fs::exists(dossier);
    fs::create_directories(dossier);
    if (!existait) {
        ::chmod(dossier.c_str(), 0700);
        return;
    }
    struct stat etat {};
    // 077 covers the rights of the group and of others: 0700 gives 0 and returns, while 0755 gives
    // 055 and goes on.
    if (::stat(dossier.c_str(), &etat) != 0 || (etat.st_mode & 077) == 0) return;
    // Keeps the special bits too, so a shared folder is logged as 1777 and not 777.
    const unsigned droits = etat.st_mode & 07777;
    auto log = journal("velk-whatsapp");
    if (etat.st_uid != ::geteuid() || (etat.st_mode & S_ISVTX)) {
        log->warn(
            "Dossier de données {} ouvert aux autres comptes (droits {:o}), laissé tel quel : "
            "il n'appartient pas à ce compte ou il est partagé.",
            dossier.string(), droits);
        return;
    }
    if (::chmod(dossier.c_str(), 0700) != 0) {
        log->warn("Dossier de données {} : droits {:o} non modifiables ({}).", dossier.string(),
                  droits, std::strerror(errno));
        return;
    }
    log->info("Dossier de données {} : droits {:o} ramenés à 700 (propriétaire seul).",
              dossier.string(), droits);
}

// Creates the key at the first start and keeps it in the store, so later starts on the same
// database reuse it. A stored value that is empty or not a string is replaced.
std::string cle_session(store::Store& store) {
    auto cle = store.param("cle_session", "");
    if (cle.is_string() && !cle.get<std::string>().empty()) return cle.get<std::string>();
    std::string nouvelle = crypto::hasard_hex(32);
    store.set_param("cle_session", nouvelle);
    return nouvelle;
}

}  // namespace

Application::Application(OptionsApp options) : contexte_(std::make_unique<Contexte>()) {
    auto& ctx = *contexte_;
    ctx.dossier_donnees = options.dossier_donnees ? *options.dossier_donnees : _dossier_donnees();
    // Must come before the store, whose database file is opened in this folder. It also runs when
    // the caller supplies a store.
    creer_dossier_prive(ctx.dossier_donnees);
    ctx.horloge = options.horloge ? options.horloge : temps::horloge_systeme();
    ctx.horloge_unix =
        options.horloge_unix ? options.horloge_unix : [] { return temps::secondes_unix(); };
    ctx.store =
        options.store
            ? options.store
            : std::make_shared<store::Store>((ctx.dossier_donnees / "whatsapp.db").string());
    std::string cle = cle_session(*ctx.store);
    ctx.pipeline =
        std::make_unique<Pipeline>(ctx.store, ctx.horloge, options.source, options.agent);

    gabarits_ = std::make_unique<Gabarits>();
    // ctx refers to the object owned by contexte_, not to a local, so the closure stays valid
    // after the constructor.
    gabarits_->definir_globales([&ctx](Echange& e) { return _globales(ctx, e); });
    routeur_ = std::make_unique<Routeur>();
    enregistrer_routes(*routeur_, ctx);
    // Takes the router and the templates by reference, so both are built first.
    serveur_ = std::make_unique<Serveur>(*routeur_, *gabarits_, cle, ctx.horloge_unix);
    serveur_->definir_avant([&ctx](Echange& e) { _avant(ctx, e); });
}

Application::~Application() {
    // Stops the server before the members its closures use are destroyed.
    if (serveur_) serveur_->arreter();
}

Json Application::recevoir(const std::string& tel, const std::string& texte,
                           const std::string& canal, const std::string& prenom) {
    return contexte_->pipeline->recevoir(tel, texte, canal, prenom);
}

std::shared_ptr<agent::Agent> Application::agent() const {
    return contexte_->pipeline->agent();
}

int Application::lier(const std::string& hote, int port) {
    return serveur_->lier(hote, port);
}
void Application::servir() {
    serveur_->servir();
}
void Application::arreter() {
    serveur_->arreter();
}

std::unique_ptr<Application> creer_app(OptionsApp options) {
    return std::make_unique<Application>(std::move(options));
}

}  // namespace velk::app
