// The message exports: the CSV of the last 90 days, streamed as it is read so
// a large shop's export never sits whole in memory, and the workbook of the
// months asked, written to a private scratch file row by row, then sent.
#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/erreurs.h"
#include "pages/actions_sensibles.h"
#include "pages/format_csv.h"
#include "pages/format_xlsx.h"
#include "pages/mois_export.h"
#include "pages/relais.h"
#include "pages/tableau.h"
#include "store/store.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr int JOURS_EXPORT = 90;
// Pages go to the browser in pieces of about this size, at most a few
// waiting: fewer, larger writes, and memory still flat.
constexpr std::size_t TAILLE_MORCEAU = 512 * 1024;
constexpr std::size_t MORCEAUX_EN_ATTENTE = 4;

// The download was abandoned by the browser: stop reading.
struct Abandon {};

constexpr std::size_t TAILLE_LECTURE = 256 * 1024;
// Months in one workbook: two years, more than any shop keeps asking for.
constexpr std::size_t MAX_MOIS = 24;
constexpr int MOIS_PAR_DEFAUT = 3;

std::string nom_fichier(const Horloge& horloge, std::string_view extension) {
    std::string date = temps::formater_date(horloge());
    std::erase(date, '-');
    return "velk-whatsapp-" + date + "." + std::string(extension);
}

// The months asked (`mois`, repeated), oldest first, each once; the last
// three when none is.
std::vector<MoisExport> mois_demandes(const Echange& e, Instant maintenant) {
    std::vector<MoisExport> liste;
    for (const auto& code : e.requetes("mois")) {
        auto m = lire_mois(code);
        if (!m) throw Erreur(TypeErreur::invalide, "Mois invalide : " + code.substr(0, 20) + ".");
        liste.push_back(std::move(*m));
    }
    if (liste.empty()) liste = derniers_mois(maintenant, MOIS_PAR_DEFAUT);
    auto avant = [](const MoisExport& a, const MoisExport& b) { return a.code < b.code; };
    std::sort(liste.begin(), liste.end(), avant);
    liste.erase(std::unique(liste.begin(), liste.end(),
                            [](const auto& a, const auto& b) { return a.code == b.code; }),
                liste.end());
    if (liste.size() > MAX_MOIS) throw Erreur(TypeErreur::invalide, "Au plus 24 mois par export.");
    return liste;
}

// A row kept past the store's call, written once the page is read.
struct LigneGardee {
    std::string date, telephone;
    std::optional<std::string> prenom;
    std::string auteur, employe, texte;

    explicit LigneGardee(const store::LigneExport& l)
        : date(l.date),
          telephone(l.telephone),
          auteur(l.auteur),
          employe(l.employe),
          texte(l.texte) {
        if (l.prenom) prenom = std::string(*l.prenom);
    }
    store::LigneExport vue() const {
        store::LigneExport l{date, telephone, std::nullopt, auteur, employe, texte};
        if (prenom) l.prenom = *prenom;
        return l;
    }
};

// The scratch file, deleted once sent or given up.
struct Brouillon {
    std::filesystem::path chemin;
    ~Brouillon() {
        std::error_code ignore;
        std::filesystem::remove(chemin, ignore);
    }
};

// Scratch files a stop in the middle of an export left behind: the folder
// keeps no customer's messages longer than that.
void oublier_anciens(const std::filesystem::path& dossier) {
    const auto limite = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code ignore;
    for (const auto& f : std::filesystem::directory_iterator(dossier, ignore))
        if (f.last_write_time(ignore) < limite) std::filesystem::remove(f.path(), ignore);
}

void ecrire_classeur(const store::Store& store, const std::vector<MoisExport>& mois,
                     const std::filesystem::path& fichier) {
    format_xlsx::Classeur classeur(fichier, fichier.parent_path());
    std::vector<LigneGardee> page;
    for (const auto& m : mois) {
        classeur.feuille(m.nom);
        // Rows are copied while a page is read, which must not wait, and
        // written to disk between pages, with no database lock held.
        store.export_lignes(
            m.periode, [&](const store::LigneExport& l) { page.emplace_back(l); },
            [&] {
                for (const auto& l : page) classeur.ajouter_ligne(l.vue());
                page.clear();
            });
    }
    classeur.fermer();
}

// Reads and formats the export into `relais`, and ends it whatever happens.
void lire(const store::Store& store, Relais& relais) {
    try {
        std::string morceau;
        morceau.reserve(TAILLE_MORCEAU + TAILLE_MORCEAU / 4);
        morceau = format_csv::DEBUT;
        // Rows are formatted while a page is read, which must not wait; the
        // pieces are handed over between pages, with no database lock held.
        store.export_lignes(
            JOURS_EXPORT,
            [&](const store::LigneExport& l) { format_csv::ajouter_ligne(morceau, l); },
            [&] {
                if (morceau.size() < TAILLE_MORCEAU) return;
                if (!relais.deposer(morceau)) throw Abandon{};
            });
        relais.deposer(morceau);
        relais.finir();
    } catch (const Abandon&) {
        relais.finir();
    } catch (...) {
        relais.finir(std::current_exception());
    }
}

}  // namespace

void export_csv(Contexte& ctx, Echange& e) {
    tracer(ctx, e, "export_csv",
           "Messages des " + std::to_string(JOURS_EXPORT) + " derniers jours");
    e.en_tete("Content-Disposition", "attachment; filename=" + nom_fichier(ctx.horloge, "csv"));
    // Reading runs on a thread of its own while this one sends. A store error
    // while streaming reaches the frame, which cuts the transfer short so the
    // browser never takes a partial file for a whole one.
    e.flux("text/csv; charset=utf-8", [store = ctx.store](const auto& ecrire) {
        Relais relais(MORCEAUX_EN_ATTENTE);
        std::jthread lecteur([&] { lire(*store, relais); });
        while (auto morceau = relais.prendre()) {
            if (!ecrire(*morceau)) {
                relais.abandonner();
                return;
            }
            relais.rendre(std::move(*morceau));
        }
    });
}

void export_xlsx(Contexte& ctx, Echange& e) {
    if (!format_xlsx::disponible())
        throw Erreur(TypeErreur::indisponible,
                     "L'export tableur (.xlsx) n'existe pas dans la version Windows : "
                     "utilisez l'export CSV.");
    const auto mois = mois_demandes(e, ctx.horloge());
    tracer(ctx, e, "export_xlsx",
           "Messages de " + mois.front().nom +
               (mois.size() > 1 ? " à " + mois.back().nom : std::string()));
    // In the data folder, which only this account reads: the file holds the
    // customers' messages.
    const auto dossier = ctx.dossier_donnees / "exports";
    creer_dossier_prive(dossier);
    oublier_anciens(dossier);
    auto brouillon = std::make_shared<Brouillon>(
        Brouillon{dossier / ("export-" + crypto::hasard_hex(8) + ".xlsx")});
    ecrire_classeur(*ctx.store, mois, brouillon->chemin);
    auto fichier = std::make_shared<std::ifstream>(brouillon->chemin, std::ios::binary);
    if (!*fichier) throw Erreur(TypeErreur::indisponible, "Export tableur illisible.");
    e.en_tete("Content-Disposition", "attachment; filename=" + nom_fichier(ctx.horloge, "xlsx"));
    e.en_tete("Cache-Control", "no-store");
    e.flux("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
           [brouillon, fichier](const auto& ecrire) {
               std::string tampon(TAILLE_LECTURE, '\0');
               while (fichier->read(tampon.data(), static_cast<std::streamsize>(tampon.size())) ||
                      fichier->gcount() > 0)
                   if (!ecrire(std::string_view(tampon.data(),
                                                static_cast<std::size_t>(fichier->gcount()))))
                       return;
           });
}

}  // namespace velk::pages
