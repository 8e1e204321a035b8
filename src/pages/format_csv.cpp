#include "pages/format_csv.h"

#include <cstdint>
#include <cstring>

namespace velk::pages::format_csv {

namespace {

// Whether a field needs quotes, eight bytes at a time: the export is
// mostly message texts, and this test is most of its formatting.
bool a_guillemeter(std::string_view v) {
    constexpr std::uint64_t UNS = 0x0101010101010101ULL, HAUTS = 0x8080808080808080ULL;
    auto contient = [](std::uint64_t mot, unsigned char c) {
        std::uint64_t x = mot ^ (UNS * c);
        return ((x - UNS) & ~x & HAUTS) != 0;
    };
    std::size_t i = 0;
    for (std::uint64_t mot; i + 8 <= v.size(); i += 8) {
        std::memcpy(&mot, v.data() + i, 8);
        if (contient(mot, ';') || contient(mot, '"') || contient(mot, '\r') || contient(mot, '\n'))
            return true;
    }
    return v.substr(i).find_first_of(";\"\r\n") != std::string_view::npos;
}

// Customers and account names fill these fields: one a spreadsheet would
// take for a formula is kept as text.
bool formule(std::string_view v) {
    return !v.empty() && std::string_view("=+-@\t\r").find(v.front()) != std::string_view::npos;
}

void champ(std::string& sortie, std::string_view v, bool garde) {
    const bool apostrophe = garde && formule(v);
    if (!a_guillemeter(v)) {
        if (apostrophe) sortie += '\'';
        sortie += v;
        return;
    }
    sortie += '"';
    if (apostrophe) sortie += '\'';
    for (char c : v) {
        if (c == '"') sortie += '"';
        sortie += c;
    }
    sortie += '"';
}

}  // namespace

void ajouter_ligne(std::string& sortie, const store::LigneExport& l) {
    champ(sortie, l.date, false);
    sortie += ';';
    champ(sortie, l.telephone, false);
    sortie += ';';
    champ(sortie, l.prenom.value_or(std::string_view()), true);
    sortie += ';';
    champ(sortie, l.auteur, false);
    sortie += ';';
    champ(sortie, l.employe, true);
    sortie += ';';
    champ(sortie, l.texte, true);
    sortie += "\r\n";
}

}  // namespace velk::pages::format_csv
