/*
 * Looks up a transfer reason's label by scanning the table in order.
 */
#include "pages/libelles.h"

namespace velk::pages {

std::string libelle_motif(std::string_view code) {
    for (const auto& [c, libelle] : LIBELLES_MOTIFS)
        if (c == code) return std::string(libelle);
    return std::string(code);
}

}  // namespace velk::pages
