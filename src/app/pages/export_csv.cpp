// The CSV export of the last 90 days of messages, streamed as it is read so a
// large shop's export never sits whole in memory.
#include <string>
#include <string_view>

#include "app/pages/tableau.h"
#include "app/server/web.h"
#include "store/store.h"

namespace velk::app {

namespace {

constexpr int JOURS_EXPORT = 90;
constexpr std::size_t TAILLE_MORCEAU = 64 * 1024;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view EN_TETE = "date;telephone;prenom;auteur;employe;texte\r\n";

// The download was abandoned by the browser: stop reading.
struct Abandon {};

std::string texte_de(const Json& rec, const char* cle) {
    auto it = rec.find(cle);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Customers write these fields; one that a spreadsheet would take for a
// formula is kept as text by a leading apostrophe.
std::string neutraliser(std::string s) {
    if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos)
        s.insert(s.begin(), '\'');
    return s;
}

void ajouter_champ(std::string& sortie, std::string_view champ) {
    if (champ.find_first_of(";\"\r\n") == std::string_view::npos) {
        sortie += champ;
        return;
    }
    sortie += '"';
    for (char c : champ) {
        if (c == '"') sortie += '"';
        sortie += c;
    }
    sortie += '"';
}

void ajouter_ligne(std::string& sortie, const Json& rec) {
    ajouter_champ(sortie, texte_de(rec, "date"));
    sortie += ';';
    ajouter_champ(sortie, texte_de(rec, "telephone"));
    sortie += ';';
    ajouter_champ(sortie, neutraliser(texte_de(rec, "prenom")));
    sortie += ';';
    ajouter_champ(sortie, texte_de(rec, "auteur"));
    sortie += ';';
    ajouter_champ(sortie, texte_de(rec, "employe"));
    sortie += ';';
    ajouter_champ(sortie, neutraliser(texte_de(rec, "texte")));
    sortie += "\r\n";
}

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
        std::string morceau;
        morceau.reserve(TAILLE_MORCEAU + 4096);
        morceau += BOM;
        morceau += EN_TETE;
        try {
            store->export_messages(JOURS_EXPORT, [&](const Json& rec) {
                ajouter_ligne(morceau, rec);
                if (morceau.size() < TAILLE_MORCEAU) return;
                if (!ecrire(morceau)) throw Abandon{};
                morceau.clear();
            });
            ecrire(morceau);
        } catch (const Abandon&) {
        }
    });
}

}  // namespace velk::app
