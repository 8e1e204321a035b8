// The states and kinds that cross modules, as types. Their text is the form
// they are stored and shown in: only the store and the views turn them into
// text and back.
#pragma once

#include <string>
#include <string_view>

namespace velk {

// Who answers a conversation now.
enum class EtatConversation { agent, humain };

// Where a conversation's customer writes from.
enum class Canal { whatsapp, simulateur };

// Who wrote a message: the customer, the agent, an automatic text of the
// shop's (outside hours), a team member, or the program's own note.
enum class Auteur { client, agent, automatique, technicien, systeme };

enum class Urgence { normale, haute };

std::string_view en_texte(EtatConversation etat);
std::string_view en_texte(Canal canal);
std::string_view en_texte(Auteur auteur);
std::string_view en_texte(Urgence urgence);

// The stored text back as its value; Erreur(interne) for a text that the
// schema's checks cannot have let in.
EtatConversation etat_conversation_de(std::string_view texte);
Canal canal_de(std::string_view texte);
Auteur auteur_de(std::string_view texte);
// Anything but "haute" is normal, as the hand-off tool's answer is read.
Urgence urgence_de(std::string_view texte);

// In a view's Json they are their text (not the enum's number).
template <typename J>
void to_json(J& j, EtatConversation v) {
    j = std::string(en_texte(v));
}
template <typename J>
void to_json(J& j, Canal v) {
    j = std::string(en_texte(v));
}
template <typename J>
void to_json(J& j, Auteur v) {
    j = std::string(en_texte(v));
}
template <typename J>
void to_json(J& j, Urgence v) {
    j = std::string(en_texte(v));
}

}  // namespace velk
