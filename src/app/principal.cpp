/*
 * Settles the options from the environment and then the command line, runs a one-off command when
 * one is asked for, and otherwise serves until a stop is requested. principal() turns the outcome
 * into an exit status, while servir() owns the desktop part, the application and the helper
 * threads, so its order of declarations is also their order of life. The main thread blocks in
 * app->servir() while a second thread waits for the stop request and calls app.arreter() to
 * release it. Turns still running then get a bounded time before the process ends without them.
 */
#include "app/principal.h"

#include <spdlog/logger.h>
#include <CLI/CLI.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "app/application.h"
#include "app/bureau.h"
#include "app/commandes.h"
#include "app/config.h"
#include "commun/dossiers.h"
#include "commun/journal.h"
#include "commun/plateforme.h"
#include "commun/texte.h"

namespace velk::app {

bool _port_occupe(int port) {
    return plateforme::port_occupe(port);
}

bool ouvrir_navigateur(const std::string& adresse) {
    return plateforme::ouvrir_navigateur(adresse);
}

namespace {

// Runs on the browser thread of servir(), where no caller is left to take a result, so a failure
// ends as a warning that gives the user the address.
void ouvrir_ou_indiquer(const std::string& adresse) {
    if (!ouvrir_navigateur(adresse))
        journal("velk-whatsapp")
            ->warn("Aucun navigateur n'a pu s'ouvrir : ouvrez {} dans un navigateur.", adresse);
}

// How long a stop waits for the agent's turns running.
constexpr std::chrono::seconds DELAI_ARRET{10};
// How long --arreter waits for the program to have stopped: its turns, the
// server's last answers, the store's closing.
constexpr std::chrono::seconds DELAI_COMMANDE_ARRETER{30};

// CLI11 holds references to these fields and writes them while parsing, so the object must outlive
// the parse. What they contain when the options are declared is what the help shows as defaults.
struct Options {
    std::string hote;
    int port = PORT_DEFAUT;
    bool sans_navigateur = false;
    bool arreter = false;
    std::string hote_webhook;
    int port_webhook = PORT_WEBHOOK_DEFAUT;
    std::string fichier;  // of the sauvegarder and restaurer commands
};

// CLI11's own words in the help it writes.
constexpr std::pair<const char*, const char*> LIBELLES_CLI[] = {
    {"Usage", "Utilisation"},     {"SUBCOMMAND", "COMMANDE"},  {"SUBCOMMANDS", "COMMANDES"},
    {"Positionals", "Arguments"}, {"REQUIRED", "obligatoire"}, {"Env", "Variable"},
    {"Needs", "Demande"},         {"Excludes", "Exclut"},
};

// The command line, in French: CLI11's labels and its help and version flags
// with their usual names.
CLI::Validator valider_port() {
    // CLI11 reads the returned string as the verdict: empty accepts the value, anything else is
    // the error shown to the user.
    return CLI::Validator(
        [](std::string& v) -> std::string {
            long long port = 0;
            // The range is checked on the wide integer, before CLI11 converts the text to the int
            // of Options: "70000" parses but is refused as above 65535, and "0" passes.
            if (texte::entier(v, port) && port >= 0 && port <= 65535) return "";
            return "le port est un nombre entier de 0 à 65535, pas « " + v + " »";
        },
        "0 à 65535");
}

void definir_ligne_de_commande(CLI::App& cli, Options& options) {
    // Labels, help flag and failure message are set before the commands are added because a CLI11
    // subcommand copies them from its parent when it is created; set later, they would leave the
    // commands' own help in English.
    auto format = cli.get_formatter();
    for (const auto& [cle, libelle] : LIBELLES_CLI) format->label(cle, libelle);
    cli.set_help_flag("-h,--help", "afficher cette aide et quitter");
    cli.set_version_flag("--version", std::string(NOM_PRODUIT) + " " + VERSION,
                         "afficher la version et quitter");
    cli.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "Erreur : " + std::string(e.what()) +
               "\nLancez avec --help pour plus d'informations.\n";
    });
    cli.add_option("--host", options.hote, "adresse d'écoute")
        ->capture_default_str()
        ->type_name("ADRESSE");
    cli.add_option("--port", options.port, "port d'écoute")
        ->capture_default_str()
        ->check(valider_port())
        ->type_name("PORT");
    cli.add_option("--host-webhook", options.hote_webhook, "adresse d'écoute du webhook seul")
        ->capture_default_str()
        ->type_name("ADRESSE");
    cli.add_option("--port-webhook", options.port_webhook,
                   "port du webhook seul, le seul à exposer à Internet (0 : un port libre)")
        ->capture_default_str()
        ->check(valider_port())
        ->type_name("PORT");
    cli.add_flag("--sans-navigateur", options.sans_navigateur, "ne pas ouvrir le navigateur");
    cli.add_flag("--arreter", options.arreter,
                 "arrêter le programme lancé sur ce dossier de données et attendre qu'il le soit "
                 "(code de sortie 0 : arrêté, 3 : il n'était pas lancé, 1 : échec)");
    // Captures by reference, which is enough because it is called only inside this function. Both
    // commands write their argument to the same options.fichier, without conflict since at most
    // one command is accepted per run.
    auto commande = [&](const char* nom, const char* description, const char* fichier) {
        auto* sous = cli.add_subcommand(nom, description)->group("Commandes");
        // A name without dashes makes FICHIER positional, and the empty type name keeps CLI11 from
        // printing its own type word beside it in the help.
        sous->add_option("FICHIER", options.fichier, fichier)->required()->type_name("");
    };
    commande("sauvegarder", "copier la base dans FICHIER, même pendant que le programme tourne",
             "la copie à écrire");
    commande("restaurer",
             "remettre en place la copie FICHIER (programme arrêté) ; la base actuelle est "
             "gardée dans sauvegardes/",
             "la copie à remettre en place");
    // Zero commands must stay allowed: that is the plain start, which serves the console.
    cli.require_subcommand(0, 1);
    // After the commands, which would inherit it.
    cli.footer(
        "Sans commande, le programme sert la console. Données : VELK_WA_DATA, sinon le "
        "dossier de l'utilisateur ; copies dans son sous-dossier sauvegardes/.");
}

// The commands that do something else than serving; nothing when none was given.
std::optional<int> executer_commande(const CLI::App& cli, const Options& options,
                                     const Environnement& env) {
    // Tested first, so --arreter wins if a command is given with it. The cast hands the result on
    // as the exit status, whose values the option's help text promises.
    if (options.arreter)
        return static_cast<int>(
            commande_arreter(_dossier_donnees(env), DELAI_COMMANDE_ARRETER, std::cout, std::cerr));
    if (cli.got_subcommand("sauvegarder"))
        return commande_sauvegarder(_dossier_donnees(env), options.fichier, std::cout, std::cerr);
    if (cli.got_subcommand("restaurer"))
        return commande_restaurer(_dossier_donnees(env), options.fichier, temps::horloge_systeme(),
                                  std::cout, std::cerr);
    // An empty optional rather than a number, because 0 is already the status of a command that
    // succeeded.
    return std::nullopt;
}

// Settings that hold for the real program whatever the command line says; servir() adds the data
// folder and the callback for waiting customers.
OptionsApp options_du_programme(Environnement env) {
    OptionsApp options;
    options.environnement = std::move(env);
    options.sauvegardes_quotidiennes = true;
    return options;
}

// Ctrl+C, SIGTERM, the console closing, the icon's "Quitter" or --arreter
// are taken by one thread that stops the server, so the program leaves
// servir() and ends normally.
std::thread attendre_interruption(Application& app) {
    // The thread keeps only a reference to the application, which must still exist when the stop
    // request arrives and arreter() is called.
    return std::thread([&app] {
        plateforme::attendre_arret();
        journal("velk-whatsapp")->info("Arrêt demandé, au revoir.");
        app.arreter();
    });
}

int servir(const Options& options, const std::string& adresse, Environnement env) {
    plateforme::preparer_arret();
    plateforme::borner_tas();
    // Read before env is moved into the application's options below; the same path then serves the
    // log, the desktop part, the application and the external stop, so all of them work on one
    // folder.
    const std::filesystem::path donnees = _dossier_donnees(env);
    // Comes before the calls that are handed this folder, so that it exists by the time they use
    // it.
    creer_dossier_prive(donnees);
    journal_du_bureau(donnees);
    // Before the application, which tells it of the customers waiting, and
    // gone after it.
    Bureau bureau(adresse, donnees, temps::horloge_systeme());
    auto options_app = options_du_programme(std::move(env));
    options_app.dossier_donnees = donnees;
    options_app.sur_attente = [&bureau](const std::string& nom, bool urgent) {
        bureau.client_en_attente(nom, urgent);
    };
    auto app = creer_app(std::move(options_app));
    // Binding comes before the address is logged and before the browser thread starts, so neither
    // announces a port that is not yet held.
    app->lier(options.hote, options.port);
    plateforme::ecouter_arret_externe(donnees);
    journal("velk-whatsapp")->info("{} {} : console sur {}", NOM_PRODUIT, VERSION, adresse);
    // The result is empty when there is no separate webhook listener. Otherwise it carries the
    // port to log, which can differ from the option: asking for 0 means any free port.
    if (auto port = app->lier_webhook(options.hote_webhook, options.port_webhook))
        journal("velk-whatsapp")
            ->info("Webhook seul sur http://{}:{}/webhook/meta : le port à exposer à Internet",
                   options.hote_webhook, *port);
    std::thread navigateur;
    // The thread has its own copy of the address and waits 1.2 s, which leaves the main thread
    // time to reach servir() before the browser sends its first request.
    if (!options.sans_navigateur)
        navigateur = std::thread([adresse] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            ouvrir_ou_indiquer(adresse);
        });
    auto interruption = attendre_interruption(*app);
    // Detached because its wait lasts until a stop is requested; joining it could hold the exit
    // for that long.
    interruption.detach();
    app->servir();
    // A std::thread destroyed while joinable terminates the process, so it is joined here; with
    // --sans-navigateur it was never started and there is nothing to join.
    if (navigateur.joinable()) navigateur.join();
    // Requests are answered; turns still running get a bounded time.
    if (!app->terminer(DELAI_ARRET)) {
        journal("velk-whatsapp")
            ->warn("Réponses de l'agent interrompues : elles reprendront au prochain démarrage.");
        // _Exit runs no destructors and no exit handlers, so the log is flushed and closed by hand
        // first; otherwise the warning above could be lost.
        spdlog::shutdown();
        std::_Exit(0);  // the database is consistent; the turns' threads are not ours to wait for
    }
    return 0;
}

}  // namespace

int principal(int argc, char** argv) {
    return principal(argc, argv, Environnement::systeme());
}

int principal(int argc, char** argv, Environnement env) {
    plateforme::console_utf8();
    Options options;
    try {
        // Filled before the command line is declared, so an option typed by the user overrides the
        // environment: with 6000 configured there and --port 7000 given, options.port ends at
        // 7000.
        options.hote = hote_configure(env);
        options.port = port_configure(env);
        options.hote_webhook = hote_webhook_configure(env);
        options.port_webhook = port_webhook_configure(env);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        // Status 2 sets a bad configuration apart from the 1 of a start that failed. The message
        // goes to the error stream and also through the platform's alert.
        plateforme::alerter(NOM_PRODUIT, e.what());
        return 2;
    }
    CLI::App cli{"VELK WhatsApp — agent de service client", "velk-whatsapp"};
    definir_ligne_de_commande(cli, options);
    // The macro returns from this function by itself on a parse error, and also after --help or
    // --version, so nothing below runs in those cases.
    CLI11_PARSE(cli, argc, argv);
    // Comes before the port check because --arreter and sauvegarder are meant for a program that
    // is already running, and that check would end the run first.
    if (auto statut = executer_commande(cli, options, env)) return *statut;

    std::string adresse = "http://127.0.0.1:" + std::to_string(options.port);
    // A second start only leads the user to the running console and counts as success. It returns
    // before servir(), so it opens neither the log nor the application on the data folder.
    if (_port_occupe(options.port)) {
        std::cout << NOM_PRODUIT << " est déjà lancé : " << adresse << std::endl;
        if (!options.sans_navigateur && !ouvrir_navigateur(adresse))
            std::cout << "Ouvrez " << adresse << " dans un navigateur." << std::endl;
        return 0;
    }
    try {
        return servir(options, adresse, std::move(env));
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("{}", e.what());
        plateforme::alerter(NOM_PRODUIT,
                            std::string(NOM_PRODUIT) + " n'a pas pu démarrer : " + e.what());
        return 1;
    }
}

}  // namespace velk::app
