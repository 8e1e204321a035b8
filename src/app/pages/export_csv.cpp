// The CSV export of the last 90 days of messages, streamed as it is read so a
// large shop's export never sits whole in memory.
#include <string>

#include "app/pages/csv_export.h"
#include "app/pages/tableau.h"
#include "app/server/web.h"
#include "store/store.h"

namespace velk::app {

namespace {

constexpr int JOURS_EXPORT = 90;

// The download was abandoned by the browser: stop reading.
struct Abandon {};

std::string nom_fichier(const Horloge& horloge) {
    std::string date = temps::formater_date(horloge());
    std::erase(date, '-');
    return "velk-whatsapp-" + date + ".csv";
}

}  // namespace

void export_csv(Contexte& ctx, Echange& e) {
    e.en_tete("Content-Disposition", "attachment; filename=" + nom_fichier(ctx.horloge));
    // A store error while streaming propagates to the frame, which cuts the
    // transfer short so the browser never takes a partial file for a whole one.
    e.flux("text/csv; charset=utf-8", [store = ctx.store](const auto& ecrire) {
        // Rows are formatted while a page is read, which must not wait; the
        // page goes to the browser after, with no database lock held.
        std::string morceau(csv_export::DEBUT);
        try {
            store->export_lignes(
                JOURS_EXPORT,
                [&](const store::LigneExport& l) { csv_export::ajouter_ligne(morceau, l); },
                [&] {
                    if (!ecrire(morceau)) throw Abandon{};
                    morceau.clear();
                });
        } catch (const Abandon&) {
        }
    });
}

}  // namespace velk::app
