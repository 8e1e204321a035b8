// Customers known by a number, a business-scoped user id or both: the
// conversation of each sender, found or created, the two ids linked on it,
// and two conversations merged once Meta shows they are one customer.
#include <optional>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// The kept conversation's row takes what the other one knew and it did not;
// a conversation with the team stays with the team, with its hand-off.
constexpr const char* REUNIR = R"sql(
UPDATE conversations SET
    etat = CASE WHEN (SELECT etat FROM conversations WHERE id = ?2) = 'humain'
        THEN 'humain' ELSE etat END,
    motif = CASE WHEN etat <> 'humain' THEN (SELECT motif FROM conversations WHERE id = ?2)
        ELSE motif END,
    resume = CASE WHEN etat <> 'humain' THEN (SELECT resume FROM conversations WHERE id = ?2)
        ELSE resume END,
    urgence = CASE WHEN etat <> 'humain' THEN (SELECT urgence FROM conversations WHERE id = ?2)
        ELSE urgence END,
    prenom = COALESCE(NULLIF(prenom, ''), (SELECT prenom FROM conversations WHERE id = ?2)),
    attribue_a = COALESCE(attribue_a, (SELECT attribue_a FROM conversations WHERE id = ?2)),
    boutique_id = COALESCE(boutique_id, (SELECT boutique_id FROM conversations WHERE id = ?2)),
    non_lus = non_lus + (SELECT non_lus FROM conversations WHERE id = ?2),
    canal = CASE WHEN (SELECT canal FROM conversations WHERE id = ?2) = 'whatsapp'
        THEN 'whatsapp' ELSE canal END,
    username = COALESCE(username, (SELECT username FROM conversations WHERE id = ?2)),
    maj = max(maj, (SELECT maj FROM conversations WHERE id = ?2))
WHERE id = ?1
)sql";

// What is left of the other one once its rows are moved (TABLES_DE_CONVERSATION):
// its rows of the counters and the list. Moving messages fires their
// triggers, which keep the counters, the list's latest message and the
// team's waits of both conversations right; the search indexes are keyed by
// message and need nothing.
constexpr const char* APRES_DEPLACEMENT[] = {
    "DELETE FROM recherche_derniers WHERE conversation_id = ?2",
    "DELETE FROM stats_clients WHERE conversation_id = ?2",
    "DELETE FROM attentes_equipe WHERE conversation_id = ?2",
    "DELETE FROM conversations WHERE id = ?2",
};

// How the note names a customer: the number, else the user id and username.
std::string affiche(const Client& c, const std::string& username) {
    if (!c.telephone.empty()) return "+" + c.telephone;
    return username.empty() ? c.user_id : c.user_id + " (" + username + ")";
}

}  // namespace

std::optional<Reception::Fiche> Reception::_fiche(Connexion& cx, const char* colonne,
                                                  const std::string& valeur) {
    if (valeur.empty()) return std::nullopt;
    Instruction st(cx,
                   "SELECT id, telephone, COALESCE(user_id, ''), COALESCE(username, '') "
                   "FROM conversations WHERE " +
                       std::string(colonne) + " = ?");
    st.lier(1, valeur);
    if (!st.ligne_suivante()) return std::nullopt;
    Fiche f{st.entier(0), Client(st.texte(1)), st.texte(3)};
    f.client.user_id = st.texte(2);
    return f;
}

long long Reception::_fusionner(Connexion& cx, const Fiche& a, const Fiche& b) {
    // The older conversation is kept: ids only grow.
    const Fiche& garde = a.id < b.id ? a : b;
    const Fiche& autre = a.id < b.id ? b : a;
    const Client client =
        Client::de(a.client.telephone.empty() ? b.client.telephone : a.client.telephone,
                   a.client.user_id.empty() ? b.client.user_id : a.client.user_id);
    Instruction(cx, REUNIR).lier_tout(garde.id, autre.id).executer();
    for (std::string_view table : TABLES_DE_CONVERSATION)
        Instruction(cx, "UPDATE " + std::string(table) +
                            " SET conversation_id = ?1 WHERE conversation_id = ?2")
            .lier_tout(garde.id, autre.id)
            .executer();
    for (const char* sql : APRES_DEPLACEMENT)
        Instruction(cx, sql).lier_tout(garde.id, autre.id).executer();
    // Both keys find it: the number as its key, the user id beside it.
    Instruction(cx, "UPDATE conversations SET telephone = ?, user_id = ? WHERE id = ?")
        .lier_tout(client.telephone, client.user_id, garde.id)
        .executer();
    const Fiche& numero = a.client.telephone.empty() ? b : a;
    const Fiche& id = a.client.telephone.empty() ? a : b;
    _noter(cx, garde.id,
           "Conversations réunies : " + affiche(numero.client, numero.username) + " et " +
               affiche(id.client, id.username) +
               " sont le même client d'après WhatsApp. Les messages des deux sont ici.");
    _changements.back().telephone = client.cle();
    _changement({autre.client.cle(), 0, {}, false, {}});
    _changement({client.cle(), 0, {}, false, {}});
    return garde.id;
}

Reception::Identite Reception::_identifier(Connexion& cx, const std::string& tel,
                                           const std::string& user_id, const std::string& maj,
                                           bool creer) {
    auto du_numero = _fiche(cx, "telephone", tel);
    auto de_l_id = _fiche(cx, "user_id", user_id);
    if (du_numero && de_l_id && du_numero->id != de_l_id->id) {
        // Merged only when each knows one id: a number that already has
        // another user id, or a user id that already has another number,
        // is not this customer's to take.
        if (du_numero->client.user_id.empty() && de_l_id->client.telephone.empty())
            return {_fusionner(cx, *du_numero, *de_l_id), Client::de(tel, user_id)};
        return {du_numero->id, du_numero->client};
    }
    if (du_numero) {
        if (!de_l_id && !user_id.empty()) {
            Instruction(cx, "UPDATE conversations SET user_id = ? WHERE id = ?")
                .lier_tout(user_id, du_numero->id)
                .executer();
            du_numero->client.user_id = user_id;
        }
        return {du_numero->id, du_numero->client};
    }
    if (de_l_id) {
        if (!tel.empty() && de_l_id->client.telephone.empty()) {
            Instruction(cx, "UPDATE conversations SET telephone = ? WHERE id = ?")
                .lier_tout(tel, de_l_id->id)
                .executer();
            de_l_id->client.telephone = tel;
        }
        return {de_l_id->id, de_l_id->client};
    }
    if (!creer) return {};
    Client nouveau = Client::de(tel, user_id);
    std::optional<std::string> uid;
    if (!user_id.empty()) uid = user_id;
    Instruction(cx, "INSERT INTO conversations (telephone, user_id, maj) VALUES (?, ?, ?)")
        .lier_tout(nouveau.cle(), uid, maj)
        .executer();
    return {cx.dernier_id(), nouveau};
}

}  // namespace velk::store
