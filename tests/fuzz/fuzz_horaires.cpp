// Opening hours: any stored or typed schedule normalised, then every function
// that reads a normalised one; and the reading of one "HH:MM" text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commun/json_borne.h"
#include "horaires/horaires.h"

using namespace velk;
using namespace std::chrono;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
    horaires::_heure(texte);
    horaires::_h(texte);

    Json brut = lire_json(texte, TAILLE_MAX_JSON);
    Json h = horaires::normaliser(brut.is_discarded() ? Json(nullptr) : brut);
    if (horaires::normaliser(h) != h) std::abort();  // normalising twice changes nothing
    horaires::en_clair(h);
    // A Monday morning, a Saturday evening and a Sunday night.
    const Instant depart = local_days{2026y / January / 5} + 9h;
    const minutes decalages[] = {0min, 129h + 30min, 158h + 59min};
    for (minutes decalage : decalages) {
        const Instant quand = depart + decalage;
        horaires::situation(h, quand);
        const bool ouvert = horaires::ouvert(h, quand);
        if (auto suivante = horaires::prochaine_ouverture(h, quand)) {
            if (*suivante <= quand || !horaires::ouvert(h, *suivante)) std::abort();
        }
        (void)ouvert;
    }
    return 0;
}
