/*
 * Assembles the program and runs it: the constructor locks the data folder, opens the database,
 * then builds the configuration, the live feed, the message pipeline, the daily copies and the web
 * server, in that order because each step uses earlier ones. All of them share one
 * pages::Contexte, which routes and callbacks hold by reference, so whatever uses it must stop
 * before it is destroyed. The expected sequence is lier, optionally lier_webhook, then servir,
 * which blocks until arreter is called. A webhook port that cannot be opened is reported and does
 * not prevent the console from starting.
 */
#include "app/application.h"

#include <spdlog/logger.h>

#include <cctype>
#include <stdexcept>

#include "agent/agent.h"
#include "app/base_inutilisable.h"
#include "app/config.h"
#include "app/ecoute_webhook.h"
#include "app/routes.h"
#include "app/sauvegardes_quotidiennes.h"
#include "app/verrou_donnees.h"
#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/journal.h"
#include "pages/acces.h"
#include "pages/direct.h"
#include "pages/donnees_clients.h"
#include "store/diagnostic.h"
#include "store/sauvegarde.h"
#include "store/store.h"
#include "web/serveur.h"
#include "web/web.h"

namespace velk::app {

namespace fs = std::filesystem;

namespace {

// The copy taken before a start changes the schema: named after the version
// it comes from, so going back to that version means restoring it.
store::MiseANiveau mise_a_niveau(const fs::path& donnees, const Horloge& horloge) {
    // The folder and the clock are captured by value, so the callback stays valid even if the
    // store keeps it after ouvrir_store has returned.
    return {VERSION, [donnees, horloge](const std::string& precedente) {
                // At most 32 characters are kept, and those other than letters, digits, "." and
                // "-" become "_": "1.4/2" gives "1.4_2", so no separator can lead out of the
                // backup folder. An empty version is written "inconnue".
                std::string version = precedente.empty() ? "inconnue" : precedente.substr(0, 32);
                // It was read from the file: it must stay one short name in the folder.
                for (char& c : version)
                    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                        c = '_';
                // On a first upgrade the folder may not exist yet, and the copy is written into
                // it.
                creer_dossier_prive(dossier_sauvegardes(donnees));
                store::sauvegarder(
                    chemin_base(donnees),
                    dossier_sauvegardes(donnees) /
                        store::nom_horodate("avant-mise-a-niveau-" + version + "-", horloge()));
            }};
}

// The key lives in the database so that each start gives the server the same one. A missing, empty
// or non-text value is replaced by a new random key, stored before it is returned. It is a secret:
// keep it out of the journal.
std::string cle_session(store::Store& store) {
    auto cle = store.param("cle_session", "");
    if (cle.is_string() && !cle.get<std::string>().empty()) return cle.get<std::string>();
    std::string nouvelle = crypto::hasard_hex(32);
    store.set_param("cle_session", nouvelle);
    return nouvelle;
}

// The shop's database; a file there that cannot be used is never taken for
// a new shop.
std::shared_ptr<store::Store> ouvrir_store(const fs::path& donnees, const Horloge& horloge) {
    const fs::path base = chemin_base(donnees);
    // Examined before the store opens it, so an unusable file is reported to the user and left as
    // it is.
    if (auto probleme = store::probleme_base(base))
        throw BaseInutilisable(expliquer_base_inutilisable(donnees, *probleme));
    try {
        return std::make_shared<store::Store>(base.string(), temps::horloge_systeme(),
                                              mise_a_niveau(donnees, horloge));
    } catch (const store::ErreurBase& e) {
        // A sound file held by another program, or on a full disk: nothing to restore.
        if (auto empechee = expliquer_base_empechee(donnees, e.cause()); !empechee.empty())
            throw BaseInutilisable(empechee);
        // Reached when the failure has no passing cause that expliquer_base_empechee can put into
        // words; this message is the one that deals with a damaged database.
        throw BaseInutilisable(expliquer_base_inutilisable(
            donnees, std::string("n'a pas pu être ouverte (SQLite : ") + e.what() + ")"));
    }
}

}  // namespace

// May throw, for instance when a restore is running or the database is unusable; the members
// already built are then released, the lock included.
Application::Application(OptionsApp options) : contexte_(std::make_unique<pages::Contexte>()) {
    // The context sits on the heap and does not move, which lets the lambdas below capture this
    // reference for the life of the application.
    auto& ctx = *contexte_;
    ctx.dossier_donnees = options.dossier_donnees ? *options.dossier_donnees
                                                  : _dossier_donnees(options.environnement);
    creer_dossier_prive(ctx.dossier_donnees);
    // Taken before the database is touched and held in a member for as long as the application
    // lives. The mode is shared, so it bars a restore without claiming the folder for this program
    // alone.
    verrou_ = VerrouDonnees::prendre(ctx.dossier_donnees, VerrouDonnees::Mode::partage);
    if (!verrou_)
        throw std::runtime_error("Une restauration de la base est en cours dans " +
                                 ctx.dossier_donnees.string() + " : relancez " + NOM_PRODUIT +
                                 " quand elle sera finie.");
    ctx.horloge = options.horloge ? options.horloge : temps::horloge_systeme();
    ctx.horloge_unix =
        options.horloge_unix ? options.horloge_unix : [] { return temps::secondes_unix(); };
    // A store passed in is used as it is, without the checks on the file or the copy before an
    // upgrade.
    ctx.store = options.store ? options.store : ouvrir_store(ctx.dossier_donnees, ctx.horloge);
    std::string cle = cle_session(*ctx.store);
    // Read here because the environment is moved into the configuration a few lines below and must
    // not be consulted after that.
    const std::string nom_public = options.environnement.valeur("VELK_WA_NOM_PUBLIC");
    ctx.joignabilite.demarrage(ctx.horloge());
    ctx.autorites = options.environnement.valeur("VELK_WA_AUTORITES");
    ctx.configuration =
        std::make_shared<pipeline::Configuration>(ctx.store, std::move(options.environnement));
    ctx.direct = std::make_unique<pages::Direct>(ctx.store, web::FluxEvenements::Reglages{},
                                                 std::move(options.sur_attente));
    ctx.pipeline = std::make_unique<pipeline::Pipeline>(ctx.store, ctx.configuration, ctx.horloge,
                                                        options.source, options.agent);
    // Its thread stops before the pipeline it sweeps goes (members' order).
    if (options.sauvegardes_quotidiennes)
        sauvegardes_ = std::make_unique<SauvegardesQuotidiennes>(
            ctx.store->chemin(), dossier_sauvegardes(ctx.dossier_donnees), ctx.horloge, [&ctx] {
                // Runs on the thread of the daily copies, alongside requests and incoming
                // messages, so anything added here must tolerate that.
                ctx.pipeline->oublier_ids_meta();
                ctx.pipeline->balayer_fichiers();
                pages::entretenir_donnees(ctx);
            });

    // The templates and the router come before the server, which is handed references to both.
    gabarits_ = std::make_unique<web::Gabarits>();
    gabarits_->definir_globales([&ctx](web::Echange& e) { return pages::_globales(ctx, e); });
    routeur_ = std::make_unique<web::Routeur>();
    enregistrer_routes(*routeur_, ctx);
    serveur_ = std::make_unique<web::Serveur>(*routeur_, *gabarits_, cle, ctx.horloge_unix);
    serveur_->definir_avant([&ctx](web::Echange& e) { pages::_avant(ctx, e); });
    serveur_->accepter_nom(nom_public);
}

Application::~Application() {
    // The server may already have been stopped through arreter(), so its own arreter must accept a
    // second call.
    if (serveur_) serveur_->arreter();
    webhook_.reset();  // before the context its routes use
}

// Feeds a message straight into the pipeline, without going through HTTP or the webhook.
pipeline::BilanTour Application::recevoir(const std::string& tel, const std::string& texte,
                                          Canal canal, const std::string& prenom) {
    return contexte_->pipeline->recevoir(Client(tel), texte, canal, prenom);
}

std::shared_ptr<agent::Agent> Application::agent() const {
    return contexte_->pipeline->agent();
}

int Application::lier(const std::string& hote, int port) {
    return serveur_->lier(hote, port);
}
// To be called before servir, which starts the webhook only if it is already there. On failure it
// returns nullopt and the console goes on serving the webhook on its own port.
std::optional<int> Application::lier_webhook(const std::string& hote, int port) {
    auto& joignabilite = contexte_->joignabilite;
    try {
        auto ecoute = std::make_unique<EcouteWebhook>(*contexte_);
        int lie = ecoute->lier(hote, port);
        // Kept only once the port is bound: if lier throws, webhook_ stays as it was and servir
        // never starts a listener without a port.
        webhook_ = std::move(ecoute);
        // "[::1]:5032": as a proxy's configuration writes an IPv6 address.
        const bool ipv6 = hote.find(':') != std::string::npos;
        // Uses the port that lier returned rather than the one requested, so the address shown is
        // the one really listened on. Only an IPv6 host contains ":", hence the brackets.
        joignabilite.ecoute((ipv6 ? "[" + hote + "]" : hote) + ":" + std::to_string(lie));
        return lie;
    } catch (const std::exception& e) {
        // An empty address with the reason records that the separate port is not listening.
        joignabilite.ecoute("", e.what());
        journal("velk-whatsapp")
            ->warn("{} ; le webhook reste servi sur le port de la console.", e.what());
        return std::nullopt;
    }
}
// Blocks until the console's server stops. The webhook is started first because nothing after
// serveur_->servir() runs before that; it is then stopped and waited for, even when the server
// ended without arreter().
void Application::servir() {
    if (webhook_) webhook_->demarrer();
    serveur_->servir();
    if (webhook_) {
        webhook_->arreter();
        webhook_->attendre();
    }
}
// Meant to be called from another thread, since servir occupies its own. It does not wait: servir
// does, before it returns.
void Application::arreter() {
    serveur_->arreter();
    if (webhook_) webhook_->arreter();
}
// Stops the pipeline, which arreter leaves running, and passes on its answer; `delai` is handed to
// it unchanged.
bool Application::terminer(std::chrono::milliseconds delai) {
    return contexte_->pipeline->arreter(delai);
}

std::unique_ptr<Application> creer_app(OptionsApp options) {
    return std::make_unique<Application>(std::move(options));
}

}  // namespace velk::app
