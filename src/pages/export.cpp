// The CSV export of the last 90 days of messages, streamed as it is read so a
// large shop's export never sits whole in memory.
#include <exception>
#include <string>
#include <thread>

#include "pages/actions_sensibles.h"
#include "pages/format_csv.h"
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

std::string nom_fichier(const Horloge& horloge) {
    std::string date = temps::formater_date(horloge());
    std::erase(date, '-');
    return "velk-whatsapp-" + date + ".csv";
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
    e.en_tete("Content-Disposition", "attachment; filename=" + nom_fichier(ctx.horloge));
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

}  // namespace velk::pages
