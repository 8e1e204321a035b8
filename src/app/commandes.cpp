/*
 * Runs the backup and restore commands and turns exceptions into a French message and an exit
 * status, 0 for success and 1 for failure. A backup takes no lock, so it can run beside the
 * program. A restoration takes the data folder's lock in exclusive mode, which conflicts with the
 * shared one each Application holds.
 */
#include "app/commandes.h"

#include <ostream>

#include "app/config.h"
#include "app/verrou_donnees.h"
#include "commun/dossiers.h"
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
        // The folder is created first, so a restoration also works where no data folder exists
        // yet, and the lock has a place to be taken.
        creer_dossier_prive(donnees);
        // Held until the end, so the program cannot start meanwhile.
        auto verrou = VerrouDonnees::prendre(donnees, VerrouDonnees::Mode::exclusif);
        if (!verrou) {
            erreurs << NOM_PRODUIT << " est lancé sur " << donnees.string()
                    << " : arrêtez-le avant de restaurer. Rien n'a été changé.\n";
            return 1;
        }
        fs::path mise_de_cote =
            dossier_sauvegardes(donnees) / store::nom_horodate("avant-restauration-", horloge());
        // Must be asked before restaurer, which puts a database at this very path; afterwards the
        // answer would no longer tell whether an old one was set aside.
        bool avait_une_base = fs::exists(chemin_base(donnees));
        store::restaurer(fichier, chemin_base(donnees), mise_de_cote);
        sortie << "Base restaurée depuis " << fichier.string() << ".\n";
        if (avait_une_base)
            sortie << "L'ancienne base est gardée dans " << mise_de_cote.string() << ".\n";
        return 0;
    } catch (const store::RestaurationInachevee& e) {
        // This handler must stay ahead of the std::exception one, since the first match wins. An
        // interrupted restoration may have changed files, so its message does not claim that
        // nothing was changed.
        erreurs << "Restauration interrompue : " << e.what() << ".\n";
        return 1;
    } catch (const std::exception& e) {
        erreurs << "Restauration refusée : " << e.what() << ". Rien n'a été changé.\n";
        return 1;
    }
}

}  // namespace velk::app
