/*
 * Turns enum values into their stored text and back. Three enums share one table for both
 * directions, so the two cannot drift apart. Urgence has no table because reading it back accepts
 * any text.
 */
#include "commun/etats.h"

#include <array>
#include <string>
#include <utility>

#include "commun/erreurs.h"

namespace velk {

namespace {

template <typename E, std::size_t N>
using Noms = std::array<std::pair<E, std::string_view>, N>;

// The count is written by hand: one too large leaves a zeroed row, pairing the first enumerator
// with an empty text that valeur() would accept.
constexpr Noms<EtatConversation, 2> ETATS{
    {{EtatConversation::agent, "agent"}, {EtatConversation::humain, "humain"}}};
constexpr Noms<Canal, 2> CANAUX{{{Canal::whatsapp, "whatsapp"}, {Canal::simulateur, "simulateur"}}};
constexpr Noms<Auteur, 5> AUTEURS{{{Auteur::client, "client"},
                                   {Auteur::agent, "agent"},
                                   {Auteur::automatique, "auto"},
                                   {Auteur::technicien, "technicien"},
                                   {Auteur::systeme, "systeme"}}};

template <typename E, std::size_t N>
std::string_view nom(const Noms<E, N>& noms, E valeur) {
    for (const auto& [v, n] : noms)
        if (v == valeur) return n;
    // An enumerator without a row still compiles and comes out as empty text, which valeur()
    // refuses on reading back.
    return {};
}

template <typename E, std::size_t N>
E valeur(const Noms<E, N>& noms, std::string_view texte, const char* quoi) {
    for (const auto& [v, n] : noms)
        if (n == texte) return v;
    // The match is exact, so "Agent" or "automatique" ends here; `quoi` serves only the message.
    throw Erreur(TypeErreur::interne, std::string(quoi) + " inconnu : " + std::string(texte));
}

}  // namespace

std::string_view en_texte(EtatConversation etat) {
    return nom(ETATS, etat);
}
std::string_view en_texte(Canal canal) {
    return nom(CANAUX, canal);
}
std::string_view en_texte(Auteur auteur) {
    return nom(AUTEURS, auteur);
}
std::string_view en_texte(Urgence urgence) {
    return urgence == Urgence::haute ? "haute" : "normale";
}

EtatConversation etat_conversation_de(std::string_view t) {
    return valeur(ETATS, t, "état de conversation");
}
Canal canal_de(std::string_view t) {
    return valeur(CANAUX, t, "canal");
}
Auteur auteur_de(std::string_view t) {
    return valeur(AUTEURS, t, "auteur");
}
Urgence urgence_de(std::string_view t) {
    // "Haute" or an empty text gives normale, without an error.
    return t == "haute" ? Urgence::haute : Urgence::normale;
}

}  // namespace velk
