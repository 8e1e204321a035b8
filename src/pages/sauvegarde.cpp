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

namespace velk::pages {

namespace {

constexpr std::size_t MORCEAU = 256 * 1024;

// What the file holds and when: "velk-conversations-2026-01-04-1815.db".
std::string nom_telechargement(const std::filesystem::path& copie) {
    // A name that gives no date is kept whole behind "velk-".
    auto quand = store::date_quotidienne(copie.filename().string());
    if (!quand) return "velk-" + copie.filename().string();
    const std::string t = temps::formater(*quand);  // "YYYY-MM-DD HH:MM:SS"
    // From "2026-01-04 18:15:00", positions 0, 11 and 14 give "2026-01-04", "18" and "15".
    return "velk-conversations-" + t.substr(0, 10) + "-" + t.substr(11, 2) + t.substr(14, 2) +
           ".db";
}

}  // namespace

std::filesystem::path sauvegarder_maintenant(Contexte& ctx) {
    auto copie = store::quotidienne(chemin_base(ctx.dossier_donnees),
                                    dossier_sauvegardes(ctx.dossier_donnees), ctx.horloge(), true);
    if (!copie) throw Erreur(TypeErreur::indisponible, "La sauvegarde n'a pas été faite.");
    return *copie;
}

void sauvegarde_immediate(Contexte& ctx, Echange& e) {
    // A std::runtime_error leaves here as indisponible, with its cause inside the French sentence.
    try {
        sauvegarder_maintenant(ctx);
    } catch (const std::runtime_error& err) {
        throw Erreur(TypeErreur::indisponible,
                     std::string("Sauvegarde impossible : ") + err.what());
    }
    // Read back from the folder rather than from the path just returned, so the date shown is that
    // of the latest copy there.
    Json vue = vue_sauvegarde(ctx.dossier_donnees);
    if (e.entete("Accept").find("application/json") != std::string::npos) return e.json(vue);
    retour_reglages(e, "entreprise", "ok", "Sauvegarde faite le " + vue.value("date", "") + ".");
}

Json vue_sauvegarde(const std::filesystem::path& donnees) {
    auto copie = store::derniere_quotidienne(dossier_sauvegardes(donnees));
    // The date comes from the copy's name, not from the file system: no copy, or a name without a
    // date, counts as no backup. The cut at 16 characters drops the seconds.
    auto quand = copie ? store::date_quotidienne(copie->filename().string()) : std::nullopt;
    if (!quand) return {{"presente", false}};
    return {{"presente", true}, {"date", temps::formater(*quand).substr(0, 16)}};
}

void telecharger_sauvegarde(Contexte& ctx, Echange& e) {
    auto copie = store::derniere_quotidienne(dossier_sauvegardes(ctx.dossier_donnees));
    // Opened now: a rotation that deletes it meanwhile leaves this download whole.
    auto fichier = copie ? std::make_shared<std::ifstream>(*copie, std::ios::binary) : nullptr;
    // The pointer is set even when opening failed, so the stream's own state is tested as well.
    if (!fichier || !*fichier)
        throw Erreur(TypeErreur::introuvable, "Aucune sauvegarde pour l'instant.");
    // Traced before the file is sent, so a download cut short is on record too.
    tracer(ctx, e, "sauvegarde_telechargee", copie->filename().string());
    e.en_tete("Content-Disposition", "attachment; filename=" + nom_telechargement(*copie));
    e.en_tete("Cache-Control", "no-store");
    // The lambda shares ownership of the stream, which therefore stays open for as long as the
    // lambda exists.
    e.flux("application/vnd.sqlite3", [fichier](const auto& ecrire) {
        std::vector<char> tampon(MORCEAU);
        // The last read falls short and reports failure, yet gcount still tells how much arrived:
        // a 300 KiB file gives 256 KiB, then 44 KiB, then nothing, which ends the loop. When
        // ecrire returns false, reading stops at once.
        while (fichier->read(tampon.data(), static_cast<std::streamsize>(tampon.size())) ||
               fichier->gcount() > 0)
            if (!ecrire(
                    std::string_view(tampon.data(), static_cast<std::size_t>(fichier->gcount()))))
                return;
    });
}

}  // namespace velk::pages
