// The backups in the settings: the latest one's date, and its download.
#include <fstream>
#include <memory>
#include <vector>

#include "commun/dossiers.h"
#include "pages/actions_sensibles.h"
#include "pages/reglages.h"
#include "pages/reglages_outils.h"
#include "store/sauvegarde.h"
#include "web/web.h"

namespace velk::app {

namespace {
constexpr std::size_t MORCEAU = 256 * 1024;
}  // namespace

Json vue_sauvegarde(const std::filesystem::path& donnees) {
    auto copie = store::derniere_quotidienne(dossier_sauvegardes(donnees));
    auto quand = copie ? store::date_quotidienne(copie->filename().string()) : std::nullopt;
    if (!quand) return {{"presente", false}};
    return {{"presente", true}, {"date", temps::formater(*quand).substr(0, 16)}};
}

void telecharger_sauvegarde(Contexte& ctx, Echange& e) {
    auto copie = store::derniere_quotidienne(dossier_sauvegardes(ctx.dossier_donnees));
    // Opened now: a rotation that deletes it meanwhile leaves this download whole.
    auto fichier = copie ? std::make_shared<std::ifstream>(*copie, std::ios::binary) : nullptr;
    if (!fichier || !*fichier)
        throw Erreur(TypeErreur::introuvable, "Aucune sauvegarde pour l'instant.");
    tracer(ctx, e, "sauvegarde_telechargee", copie->filename().string());
    e.en_tete("Content-Disposition", "attachment; filename=velk-" + copie->filename().string());
    e.en_tete("Cache-Control", "no-store");
    e.flux("application/vnd.sqlite3", [fichier](const auto& ecrire) {
        std::vector<char> tampon(MORCEAU);
        while (fichier->read(tampon.data(), static_cast<std::streamsize>(tampon.size())) ||
               fichier->gcount() > 0)
            if (!ecrire(
                    std::string_view(tampon.data(), static_cast<std::size_t>(fichier->gcount()))))
                return;
    });
}

}  // namespace velk::app
