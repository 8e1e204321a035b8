#include "app/principal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <spdlog/logger.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "app/application.h"
#include "app/commandes.h"
#include "app/config.h"
#include "commun/journal.h"
#include "commun/texte.h"

extern char** environ;

namespace velk::app {

bool _port_occupe(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool occupe = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
        occupe = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, 500) == 1) {
            int erreur = 0;
            socklen_t taille = sizeof erreur;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &erreur, &taille);
            occupe = erreur == 0;
        }
    }
    ::close(s);
    return occupe;
}

bool ouvrir_navigateur(const std::string& adresse) {
#if defined(__APPLE__)
    const char* commande = "open";
#else
    const char* commande = "xdg-open";
#endif
    // No shell: the address is passed as one argument.
    char* args[] = {const_cast<char*>(commande), const_cast<char*>(adresse.c_str()), nullptr};
    // Its own messages (each browser it tried and missed) go nowhere: when
    // none opens, the caller says where the console is in one line.
    struct Sorties {
        posix_spawn_file_actions_t actions;
        Sorties() {
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        ~Sorties() { posix_spawn_file_actions_destroy(&actions); }
    } sorties;
    pid_t pid = 0;
    if (posix_spawnp(&pid, commande, &sorties.actions, nullptr, args, environ) != 0) return false;
    int statut = 0;
    if (::waitpid(pid, &statut, 0) != pid) return false;
    return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

namespace {

void ouvrir_ou_indiquer(const std::string& adresse) {
    if (!ouvrir_navigateur(adresse))
        journal("velk-whatsapp")
            ->warn("Aucun navigateur n'a pu s'ouvrir : ouvrez {} dans un navigateur.", adresse);
}

// How long a stop waits for the agent's turns running.
constexpr std::chrono::seconds DELAI_ARRET{10};

struct Options {
    std::string hote;
    int port = PORT_DEFAUT;
    bool sans_navigateur = false;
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
void definir_ligne_de_commande(CLI::App& cli, Options& options) {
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
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                long long port = 0;
                if (texte::entier(v, port) && port >= 0 && port <= 65535) return "";
                return "le port est un nombre entier de 0 à 65535, pas « " + v + " »";
            },
            "0 à 65535"))
        ->type_name("PORT");
    cli.add_flag("--sans-navigateur", options.sans_navigateur, "ne pas ouvrir le navigateur");
    auto commande = [&](const char* nom, const char* description, const char* fichier) {
        auto* sous = cli.add_subcommand(nom, description)->group("Commandes");
        sous->add_option("FICHIER", options.fichier, fichier)->required()->type_name("");
    };
    commande("sauvegarder", "copier la base dans FICHIER, même pendant que le programme tourne",
             "la copie à écrire");
    commande("restaurer",
             "remettre en place la copie FICHIER (programme arrêté) ; la base actuelle est "
             "gardée dans sauvegardes/",
             "la copie à remettre en place");
    cli.require_subcommand(0, 1);
    // After the commands, which would inherit it.
    cli.footer(
        "Sans commande, le programme sert la console. Données : VELK_WA_DATA, sinon le "
        "dossier de l'utilisateur ; copies dans son sous-dossier sauvegardes/.");
}

// The commands that do something else than serving; nothing when none was given.
std::optional<int> executer_commande(const CLI::App& cli, const Options& options,
                                     const Environnement& env) {
    if (cli.got_subcommand("sauvegarder"))
        return commande_sauvegarder(_dossier_donnees(env), options.fichier, std::cout, std::cerr);
    if (cli.got_subcommand("restaurer"))
        return commande_restaurer(_dossier_donnees(env), options.fichier, temps::horloge_systeme(),
                                  std::cout, std::cerr);
    return std::nullopt;
}

OptionsApp options_du_programme(Environnement env) {
    OptionsApp options;
    options.environnement = std::move(env);
    options.sauvegardes_quotidiennes = true;
    return options;
}

sigset_t signaux_d_arret() {
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    return signaux;
}

// Blocked before any thread starts, so that every thread inherits the mask
// and none of them dies of a stop signal meant for the whole program.
void bloquer_signaux_d_arret() {
    sigset_t signaux = signaux_d_arret();
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
}

// Ctrl+C and SIGTERM are taken by one thread that stops the server, so the
// program leaves servir() and ends normally.
std::thread attendre_interruption(Application& app) {
    return std::thread([&app, signaux = signaux_d_arret()] {
        int recu = 0;
        sigwait(&signaux, &recu);
        journal("velk-whatsapp")->info("Arrêt demandé, au revoir.");
        app.arreter();
    });
}

int servir(const Options& options, const std::string& adresse, Environnement env) {
    bloquer_signaux_d_arret();
    auto app = creer_app(options_du_programme(std::move(env)));
    app->lier(options.hote, options.port);
    journal("velk-whatsapp")->info("{} {} : console sur {}", NOM_PRODUIT, VERSION, adresse);
    std::thread navigateur;
    if (!options.sans_navigateur)
        navigateur = std::thread([adresse] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            ouvrir_ou_indiquer(adresse);
        });
    auto interruption = attendre_interruption(*app);
    interruption.detach();
    app->servir();
    if (navigateur.joinable()) navigateur.join();
    // Requests are answered; turns still running get a bounded time.
    if (!app->terminer(DELAI_ARRET)) {
        journal("velk-whatsapp")
            ->warn("Réponses de l'agent interrompues : elles reprendront au prochain démarrage.");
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
    Options options;
    try {
        options.hote = hote_configure(env);
        options.port = port_configure(env);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    CLI::App cli{"VELK WhatsApp — agent de service client", "velk-whatsapp"};
    definir_ligne_de_commande(cli, options);
    CLI11_PARSE(cli, argc, argv);
    if (auto statut = executer_commande(cli, options, env)) return *statut;

    std::string adresse = "http://127.0.0.1:" + std::to_string(options.port);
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
        return 1;
    }
}

}  // namespace velk::app
