#include "sources/source.h"

#include "commun/texte.h"

namespace velk::sources {

std::string chiffres(std::string_view numero) {
    return texte::chiffres(numero);
}

}  // namespace velk::sources
