// The workshop system's answer: read into the repair record the agent's tool
// gives back to the model as text.
#include <spdlog/logger.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commun/journal.h"
#include "commun/json_borne.h"
#include "sources/source.h"

using namespace velk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each refused answer is logged: quiet here, or the log is all the run does.
    journal("velk-whatsapp.sources")->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view corps(reinterpret_cast<const char*>(donnees), taille);
    const sources::Suivi suivi = sources::AtelierSource::lire_reponse(corps);
    if (const Erreur* echec = suivi.echec()) {
        texte_json(Json{{"erreur", echec->what()}});
        return 0;
    }
    const Json& fiche = *suivi.fiche();
    if (!fiche.is_object()) std::abort();  // the tool always gets a record
    texte_json(fiche);
    if (auto prenom = fiche.find("prenom"); prenom != fiche.end() && prenom->is_string())
        (void)prenom->get_ref<const std::string&>().size();
    return 0;
}
