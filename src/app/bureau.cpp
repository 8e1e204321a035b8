/*
 * Ties the notification area icon to the program: each menu entry runs a callback that opens
 * something, makes a backup or asks for the stop. Bureau keeps the address, data folder and clock
 * these callbacks read, and zone_ carries the notifications back to the team. Failures of a backup
 * or of an opening end in the log.
 */
#include "app/bureau.h"

#include <spdlog/logger.h>

#include "app/config.h"
#include "commun/dossiers.h"
#include "commun/journal.h"
#include "commun/plateforme.h"
#include "commun/plateforme_zone.h"
#include "store/sauvegarde.h"

namespace velk::app {

namespace fs = std::filesystem;

void journal_du_bureau(const fs::path& donnees) {
    if (plateforme_courante() == Plateforme::windows)
        journal_dans_fichier(donnees / FICHIER_JOURNAL, TAILLE_JOURNAL, 3);
}

Bureau::Bureau(std::string adresse, fs::path donnees, Horloge horloge)
    : adresse_(std::move(adresse)), donnees_(std::move(donnees)), horloge_(std::move(horloge)) {
    // The callbacks capture this, so the object must stay at one address while zone_ lives; the
    // deleted copy operations guarantee it.
    std::vector<plateforme::ZoneNotification::Entree> menu = {
        {"Ouvrir la console", [this] { plateforme::ouvrir_navigateur(adresse_); }},
        {"Sauvegarder maintenant", [this] { sauvegarder(); }},
        {"Ouvrir le dossier des sauvegardes",
         [this] {
             // Created first, since no backup may have been made yet and there would be no folder
             // to open.
             creer_dossier_prive(dossier_sauvegardes(donnees_));
             ouvrir(dossier_sauvegardes(donnees_));
         }},
        {"Voir le journal", [this] { ouvrir(donnees_ / FICHIER_JOURNAL); }},
        {"Quitter", [] { plateforme::demander_arret(); }},
    };
    zone_ = std::make_unique<plateforme::ZoneNotification>(
        std::string(NOM_PRODUIT) + " : console sur " + adresse_, std::move(menu),
        [] { plateforme::demander_arret(); });
    if (zone_->affichee())
        journal("velk-whatsapp")->info("Icône affichée dans la zone de notification.");
}

// Defined here, where ZoneNotification is a complete type, as unique_ptr needs to delete it; the
// header only declares it.
Bureau::~Bureau() = default;

void Bureau::client_en_attente(const std::string& nom, bool urgent) {
    zone_->notifier(urgent ? "Client urgent en attente" : "Client en attente",
                    nom + " attend une réponse de l'équipe.");
}

void Bureau::sauvegarder() {
    const fs::path dossier = dossier_sauvegardes(donnees_);
    const fs::path copie = dossier / store::nom_horodate("manuelle-", horloge_());
    // A failed copy is logged and notified, so its exception does not leave the menu callback.
    try {
        creer_dossier_prive(dossier);
        store::sauvegarder(chemin_base(donnees_), copie);
        journal("velk-whatsapp")->info("Sauvegarde écrite : {}", copie.string());
        zone_->notifier("Sauvegarde écrite", copie.filename().string());
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Sauvegarde impossible : {}", e.what());
        zone_->notifier("Sauvegarde impossible", e.what());
    }
}

void Bureau::ouvrir(const fs::path& chemin) {
    if (!plateforme::ouvrir_fichier(chemin))
        journal("velk-whatsapp")->warn("Impossible d'ouvrir {}", chemin.string());
}

}  // namespace velk::app
