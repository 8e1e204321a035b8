/*
 * Runs the backup, restore and stop commands from outside the running program. The data folder's
 * lock links them to it: restoring needs the lock exclusively, and stopping detects the program's
 * end by managing to take it. Exceptions from the work become a line on the error stream and a
 * failure status. A plain backup takes no lock here.
 */
#include "app/commandes.h"

#include <ostream>
#include <thread>

#include "app/config.h"
#include "app/verrou_donnees.h"
#include "commun/dossiers.h"
#include "commun/plateforme.h"
#include "store/donnees_clients.h"
#include "store/sauvegarde.h"

namespace velk::app {

namespace fs = std::filesystem;

int commande_sauvegarder(const fs::path& donnees, const fs::path& fichier, std::ostream& sortie,
                         std::ostream& erreurs) {
    try {
        store::sauvegarder(chemin_base(donnees), fichier);
    } catch (const std::exception& e) {
        erreurs << "Sauvegarde impossible : " << e.what() << ".\n";
        return 1;
    }
    sortie << "Sauvegarde écrite : " << fichier.string() << "\n";
    return 0;
}

int commande_restaurer(const fs::path& donnees, const fs::path& fichier, const Horloge& horloge,
                       std::ostream& sortie, std::ostream& erreurs) {
    try {
        // A restoration may come before any start on this folder, so it is created before the lock
        // is asked for.
        creer_dossier_prive(donnees);
        // Held until the end, so the program cannot start meanwhile.
        auto verrou = VerrouDonnees::prendre(donnees, VerrouDonnees::Mode::exclusif);
        // No lock means that someone else holds the folder; leaving here comes before any change
        // to the database.
        if (!verrou) {
            erreurs << NOM_PRODUIT << " est lancé sur " << donnees.string()
                    << " : arrêtez-le avant de restaurer. Rien n'a été changé.\n";
            return 1;
        }
        fs::path mise_de_cote =
            dossier_sauvegardes(donnees) / store::nom_horodate("avant-restauration-", horloge());
        // Read before the restoration, after which a database is there in every case; it decides
        // whether an old copy is announced.
        bool avait_une_base = fs::exists(chemin_base(donnees));
        store::restaurer(fichier, chemin_base(donnees), mise_de_cote);
        sortie << "Base restaurée depuis " << fichier.string() << ".\n";
        // Into the database put in place: it is the one the team reads next.
        try {
            // The database is already in place by now, so a failure to record it has its own
            // handler: it is reported, yet the command still returns 0.
            store::journaliser_hors_programme(chemin_base(donnees), temps::formater(horloge()),
                                              {"restauration", fichier.filename().string(),
                                               std::nullopt, "Ligne de commande", ""});
        } catch (const std::exception& e) {
            erreurs << "Restauration non inscrite au journal : " << e.what() << ".\n";
        }
        if (avait_une_base)
            sortie << "L'ancienne base est gardée dans " << mise_de_cote.string() << ".\n";
        return 0;
    } catch (const store::RestaurationInachevee& e) {
        // Kept apart from the general handler below, whose message says that nothing was changed;
        // an interrupted restoration makes no such promise.
        erreurs << "Restauration interrompue : " << e.what() << ".\n";
        return 1;
    } catch (const std::exception& e) {
        erreurs << "Restauration refusée : " << e.what() << ". Rien n'a été changé.\n";
        return 1;
    }
}

Arret commande_arreter(const fs::path& donnees, std::chrono::milliseconds delai,
                       std::ostream& sortie, std::ostream& erreurs) {
    // The running program holds the folder's lock shared: taking it alone
    // means none runs there.
    auto libre = [&donnees] {
        // The lock taken for this test is a temporary, released as soon as it is compared, so
        // asking does not keep the folder from a program that starts next.
        return fs::exists(donnees) &&
               VerrouDonnees::prendre(donnees, VerrouDonnees::Mode::exclusif) != nullptr;
    };
    try {
        // A missing folder counts as not running and is tested first, so no lock is attempted on
        // it.
        if (!fs::exists(donnees) || libre()) {
            sortie << NOM_PRODUIT << " n'est pas lancé.\n";
            return Arret::pas_lance;
        }
        if (!plateforme::demander_arret_externe(donnees)) {
            erreurs << NOM_PRODUIT << " tourne sur " << donnees.string()
                    << " mais ne répond pas à la demande d'arrêt.\n";
            return Arret::echec;
        }
        // The steady clock keeps the wait right if the system time is changed meanwhile.
        const auto fin = std::chrono::steady_clock::now() + delai;
        // The lock is tried before the deadline is checked, so even a zero delay gets one test.
        // With 250 ms, tests fall at about 0, 100, 200 and 300 ms, and the last one gives up.
        while (!libre()) {
            if (std::chrono::steady_clock::now() >= fin) {
                erreurs << NOM_PRODUIT << " ne s'est pas arrêté à temps.\n";
                return Arret::echec;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (const std::exception& e) {
        erreurs << "Arrêt impossible : " << e.what() << ".\n";
        return Arret::echec;
    }
    sortie << NOM_PRODUIT << " est arrêté.\n";
    return Arret::arrete;
}

}  // namespace velk::app
