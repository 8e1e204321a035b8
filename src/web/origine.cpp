/*
 * Decides from header values whether a host name is served and whether a request comes from the
 * same origin. Names lose their port and capitals both when accepted and when checked, so the two
 * compare directly; the origin test keeps the port, since another port is another origin. The
 * accepted names have no lock and must be added before requests are checked.
 */
#include "web/origine.h"

#include <algorithm>
#include <cctype>

#include "commun/texte.h"

namespace velk::web {

namespace {

// "[::1]:5031" gives "[::1]", "a.b:5031" gives "a.b"; a final dot goes.
std::string sans_port(std::string_view autorite) {
    std::string nom;
    if (!autorite.empty() && autorite.front() == '[') {
        const auto fin = autorite.find(']');
        nom = fin == std::string_view::npos ? "" : std::string(autorite.substr(0, fin + 1));
    } else {
        nom = std::string(autorite.substr(0, autorite.find(':')));
    }
    if (!nom.empty() && nom.back() == '.') nom.pop_back();
    return texte::minuscules_ascii(nom);
}

bool ipv4_litterale(std::string_view nom) {
    int parties = 0;
    for (std::size_t debut = 0; debut <= nom.size(); ++parties) {
        const auto fin = std::min(nom.find('.', debut), nom.size());
        const auto partie = nom.substr(debut, fin - debut);
        // Length and digits are tested before the conversion, so std::stoi cannot throw here.
        if (partie.empty() || partie.size() > 3 ||
            !std::all_of(partie.begin(), partie.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(std::string(partie)) > 255)
            return false;
        debut = fin + 1;
    }
    return parties == 4;
}

bool ipv6_litterale(std::string_view nom) {
    if (nom.size() < 4 || nom.front() != '[' || nom.back() != ']') return false;
    return std::all_of(nom.begin() + 1, nom.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

bool se_termine_par(std::string_view s, std::string_view fin) {
    return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

}  // namespace

std::string autorite_url(std::string_view url) {
    const auto schema = url.find("://");
    if (schema == std::string_view::npos) return {};
    auto reste = url.substr(schema + 3);
    reste = reste.substr(0, reste.find_first_of("/?#"));
    // Credentials in a URL are no part of its origin.
    if (const auto arobase = reste.rfind('@'); arobase != std::string_view::npos)
        reste = reste.substr(arobase + 1);
    return texte::minuscules_ascii(reste);
}

void Origines::accepter(const std::string& nom) {
    std::string n = sans_port(nom);
    if (!n.empty() && n != "0.0.0.0" && n != "[::]" && n != "::") noms_.push_back(std::move(n));
}

bool Origines::hote_servi(std::string_view hote) const {
    const std::string nom = sans_port(hote);
    if (nom.empty()) return false;
    // The leading dot keeps "notlocalhost" out.
    if (nom == "localhost" || se_termine_par(nom, ".localhost")) return true;
    if (ipv4_litterale(nom) || ipv6_litterale(nom)) return true;
    return std::find(noms_.begin(), noms_.end(), nom) != noms_.end();
}

bool Origines::meme_origine(std::string_view hote, std::string_view origine,
                            std::string_view referent) {
    if (origine.empty() && referent.empty()) return true;
    // Origin wins when present: "null" gives an empty source and is refused, whatever the Referer
    // says.
    const std::string source = autorite_url(origine.empty() ? referent : origine);
    return !source.empty() && source == texte::minuscules_ascii(hote);
}

}  // namespace velk::web
