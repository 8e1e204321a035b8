/*
 * Screens JSON text by length and bracket depth before the library parses it, and measures a built
 * value's depth before writing it out. The two readers apply the same limits and differ only in
 * how they report a refusal. Both depth checks use loops, so hostile nesting costs no call stack.
 * The member readers accept a value of any type, so their calls can be nested on unchecked input.
 */
#include "commun/json_borne.h"

#include "commun/erreurs.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velk {

namespace {

// Where the text first opens more than `limite` arrays or objects, counting
// brackets outside strings: exact for any valid JSON, and a text that is not
// JSON fails to parse whatever this says.
std::optional<std::size_t> trop_profond(std::string_view texte, std::size_t limite) {
    // With a limit of 2, "[[[" returns offset 2, while "[1,[2]]" peaks at 2 and passes.
    std::size_t profondeur = 0;
    bool chaine = false, echappe = false;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const char c = texte[i];
        // An escape covers exactly one character: in "a\"[" the quote after the backslash keeps
        // the string open, so the bracket is not counted.
        if (chaine) {
            if (echappe)
                echappe = false;
            else if (c == '\\')
                echappe = true;
            else if (c == '"')
                chaine = false;
            continue;
        }
        switch (c) {
            case '"':
                chaine = true;
                break;
            case '[':
            case '{':
                if (++profondeur > limite) return i;
                break;
            case ']':
            case '}':
                // A stray closer, as in "][", must not wrap the unsigned counter.
                if (profondeur > 0) --profondeur;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

Json lire_json(std::string_view texte, std::size_t taille_max) {
    if (texte.size() > taille_max || trop_profond(texte, PROFONDEUR_MAX_JSON))
        return Json(Json::value_t::discarded);
    return Json::parse(texte, nullptr, false);
}

Json lire_json_ou_lever(std::string_view texte, std::size_t taille_max) {
    if (texte.size() > taille_max)
        throw Json::parse_error::create(101, taille_max, "texte JSON trop long", nullptr);
    // The optional is tested for presence, and the offset it holds is that of the bracket opening
    // level 65.
    if (auto ou = trop_profond(texte, PROFONDEUR_MAX_JSON))
        throw Json::parse_error::create(101, *ou, "JSON imbriqué trop profondément", nullptr);
    return Json::parse(texte);
}

std::size_t profondeur_json(const Json& valeur) {
    std::size_t plus_profonde = 0;
    // Each entry pairs a value with the number of containers around it: {"a":[1]} visits the
    // object at 0, the array at 1, skips the scalar and gives 2.
    std::vector<std::pair<const Json*, std::size_t>> a_voir{{&valeur, 0}};
    while (!a_voir.empty()) {
        // The pair is copied out, since pop_back destroys the entry.
        auto [v, profondeur] = a_voir.back();
        a_voir.pop_back();
        if (!v->is_structured()) continue;
        plus_profonde = std::max(plus_profonde, profondeur + 1);
        for (const auto& enfant : *v) a_voir.emplace_back(&enfant, profondeur + 1);
    }
    return plus_profonde;
}

std::string texte_json(const Json& valeur) {
    if (profondeur_json(valeur) > PROFONDEUR_MAX_JSON)
        throw Erreur(TypeErreur::invalide, "Valeur JSON imbriquée trop profondément.");
    return valeur.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json& membre(const Json& objet, std::string_view cle) {
    // One shared null gives the returned reference something lasting to point to; a member found
    // is instead a reference into `objet`, valid only as long as that is.
    static const Json nul;
    if (!objet.is_object()) return nul;
    auto it = objet.find(cle);
    return it == objet.end() ? nul : *it;
}

std::string texte_membre(const Json& objet, std::string_view cle) {
    const Json& v = membre(objet, cle);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string texte_ou_nombre(const Json& valeur) {
    if (valeur.is_string()) return valeur.get<std::string>();
    // Unsigned comes first because is_number_integer() is true for it too: 18446744073709551615
    // read as signed would print -1.
    if (valeur.is_number_unsigned()) return std::to_string(valeur.get<unsigned long long>());
    if (valeur.is_number_integer()) return std::to_string(valeur.get<long long>());
    return {};
}

}  // namespace velk
