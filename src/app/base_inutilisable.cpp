/*
 * Builds the French text shown when the database file stops the start. Both functions return a
 * string and change nothing on disk. expliquer_base_inutilisable lists the backups' folder and
 * ends on the restore command for its newest copy; expliquer_base_empechee reads no folder, as its
 * text depends on the cause alone.
 */
#include "app/base_inutilisable.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "commun/dossiers.h"
#include "commun/produit.h"

namespace velk::app {

namespace fs = std::filesystem;

namespace {

// The copies of the backups' folder, newest first.
std::vector<fs::path> dernieres_sauvegardes(const fs::path& dossier) {
    std::vector<std::pair<fs::file_time_type, fs::path>> copies;
    std::error_code erreur;
    // The error_code overloads throw nothing: a missing folder gives an empty list. A successful
    // increment clears an error left by one entry, so that entry does not end the listing.
    for (fs::directory_iterator it(dossier, erreur), fin; !erreur && it != fin;
         it.increment(erreur)) {
        if (!it->is_regular_file(erreur) || it->path().extension() != ".db") continue;
        copies.emplace_back(it->last_write_time(erreur), it->path());
    }
    // On equal times the greater path comes first, so the order never depends on how the folder is
    // read: b.db precedes a.db.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<fs::path> r;
    for (const auto& [quand, chemin] : copies) {
        // With 7 copies, the 2 oldest are left out here, after the sort.
        if (r.size() == SAUVEGARDES_LISTEES) break;
        r.push_back(chemin);
    }
    return r;
}

}  // namespace

std::string expliquer_base_inutilisable(const fs::path& donnees, const std::string& probleme) {
    const fs::path base = chemin_base(donnees), dossier = dossier_sauvegardes(donnees);
    std::string t = "La base de données " + base.string() + " " + probleme + ".\n" + NOM_PRODUIT +
                    " ne démarre pas sur ce fichier : ce n'est pas une nouvelle installation, "
                    "et rien n'y a été changé.\n";
    const auto copies = dernieres_sauvegardes(dossier);
    if (copies.empty()) {
        t += "Aucune sauvegarde n'a été trouvée dans " + dossier.string() +
             ". Remettez en place une copie de la base avec :\n  velk-whatsapp restaurer "
             "FICHIER\n";
        return t;
    }
    t += "Dernières sauvegardes, de la plus récente à la plus ancienne :\n";
    for (const auto& c : copies) t += "  " + c.string() + "\n";
    // The path is quoted because it may hold spaces; front() exists, the empty case having
    // returned above.
    t += "Pour remettre la plus récente en place :\n  velk-whatsapp restaurer \"" +
         copies.front().string() + "\"\n";
    return t;
}

std::string expliquer_base_empechee(const fs::path& donnees, const std::string& cause) {
    const std::string base = chemin_base(donnees).string();
    // Stays empty for an unlisted cause, which returns before the closing sentence is added.
    std::string t;
    if (cause == "occupee")
        t = "La base de données " + base +
            " est tenue par un autre programme depuis plus de 10 secondes (un outil SQLite "
            "ouvert dessus, une copie en cours ?).\nFermez ce programme, puis relancez ";
    else if (cause == "disque_plein")
        t = "Le disque de la base de données " + base +
            " est plein.\nLibérez de la place sur ce disque, puis relancez ";
    else
        return t;
    return t + NOM_PRODUIT + ". Rien n'a été changé dans la base.\n";
}

}  // namespace velk::app
