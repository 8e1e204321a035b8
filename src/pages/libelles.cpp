#include "pages/libelles.h"

namespace velk::app {

std::string libelle_motif(std::string_view code) {
    for (const auto& [c, libelle] : LIBELLES_MOTIFS)
        if (c == code) return std::string(libelle);
    return std::string(code);
}

Json motifs_pour_gabarit() {
    Json liste = Json::array();
    for (const auto& [code, libelle] : LIBELLES_MOTIFS)
        liste.push_back({{"code", code}, {"libelle", libelle}});
    return liste;
}

}  // namespace velk::app
