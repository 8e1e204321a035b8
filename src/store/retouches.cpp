// Reactions, edits, deletions and quotes of stored messages, and the number
// changes Meta reports: events that touch what is there and add no message
// of the customer's.
#include "store/retouches.h"

#include <map>
#include <utility>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// The conversation that has `colonne` = `valeur`, other than `conv`; 0 when none.
long long autre_conversation(Connexion& cx, const char* colonne, const std::string& valeur,
                             long long conv) {
    // A column name cannot be bound as a parameter, so it is joined into the SQL: `colonne` must
    // be a literal from this code, never received text. The callers here pass "telephone" and
    // "user_id".
    Instruction st(
        cx, "SELECT id FROM conversations WHERE " + std::string(colonne) + " = ? AND id <> ?");
    st.lier_tout(valeur, conv);
    return st.ligne_suivante() ? st.entier(0) : 0;
}

// Numbers are kept and compared without the plus sign; it is added only for the notes people read,
// so 2250102030405 shows as +2250102030405.
std::string numero(const std::string& tel) {
    return "+" + tel;
}

}  // namespace

long long message_de_meta(Connexion& cx, long long conv, std::string_view meta_id) {
    // An event that names no message gets the same answer as an unknown id, without a query.
    if (meta_id.empty()) return 0;
    // The id is looked up among received and sent messages alike, then held to this conversation:
    // an id known only in another one gives 0.
    Instruction st(cx,
                   "SELECT m.id FROM messages m WHERE m.conversation_id = ?1 AND m.id IN "
                   "(SELECT message_id FROM lectures_meta WHERE meta_id = ?2 "
                   "UNION ALL SELECT message_id FROM envois_meta WHERE meta_id = ?2) LIMIT 1");
    st.lier_tout(conv, meta_id);
    return st.ligne_suivante() ? st.entier(0) : 0;
}

// Gives `cle` to the changes recorded from index `depuis` on that have no telephone yet. With
// `depuis` at 2 and five entries, only 2, 3 and 4 are looked at, and one already named keeps its
// name.
void Reception::_nommer_changements(std::size_t depuis, const std::string& cle) {
    for (std::size_t i = depuis; i < _changements.size(); ++i)
        if (_changements[i].telephone.empty()) _changements[i].telephone = cle;
}

// Applies one event and returns the message it touched, or the result of inserting a system note
// when there is no such message to touch; 0 means nothing was written. `qui` changes only on a
// number change.
long long Reception::_retoucher(Connexion& cx, long long conv, const Recu& recu, Client& qui) {
    if (recu.evenement == Evenement::changement_numero) return _changer_numero(cx, conv, recu, qui);
    if (recu.evenement == Evenement::notes) return 0;
    // Read after the number change has been dealt with, since that event concerns the conversation
    // and not one message. 0 here means the target is unknown, and each case below must handle it.
    const long long cible = message_de_meta(cx, conv, recu.cible);
    const std::string maj = maintenant();
    if (recu.evenement == Evenement::reaction) {
        if (!cible) {
            // Taking back a reaction from a message that cannot be found leaves nothing to tell; a
            // new reaction still gets a note, so the team sees it.
            if (recu.texte.empty()) return 0;
            return _inserer(cx, conv, Auteur::systeme,
                            "Le client a réagi par " + recu.texte +
                                " à un message que la console ne retrouve pas.",
                            std::nullopt);
        }
        // An empty text is a reaction taken back. Otherwise the row is keyed by message and
        // author: a second emoji from the customer replaces the first, and the team's own reaction
        // stays.
        if (recu.texte.empty())
            Instruction(cx, "DELETE FROM reactions WHERE message_id = ? AND auteur = 'client'")
                .lier(1, cible)
                .executer();
        else
            Instruction(cx,
                        "INSERT INTO reactions (message_id, auteur, emoji, cree) "
                        "VALUES (?, 'client', ?, ?) ON CONFLICT (message_id, auteur) "
                        "DO UPDATE SET emoji = excluded.emoji, cree = excluded.cree")
                .lier_tout(cible, recu.texte, maj)
                .executer();
        return cible;
    }
    // An edit without text stops here, before the update could blank the stored message.
    if (recu.evenement == Evenement::modification && recu.texte.empty()) return 0;
    // Only the customer's own messages: an id of ours is no edit of theirs.
    const char* sql = recu.evenement == Evenement::modification
                          ? "UPDATE messages SET original = COALESCE(original, texte), texte = ?1, "
                            "modifie = ?2 WHERE id = ?3 AND auteur = 'client'"
                          : "UPDATE messages SET supprime = ?2 WHERE id = ?3 AND auteur = 'client'";
    // Both statements number their parameters alike, so one call binds either; the deletion does
    // not use ?1. COALESCE keeps the first wording: a message "A" edited to "B" then "C" ends with
    // original "A" and texte "C".
    Instruction(cx, sql).lier_tout(recu.texte, maj, cible).executer();
    // A target that was found but not changed is not the customer's own message; it ends in a
    // note, as an unknown one does.
    if (cible && cx.changements() > 0) return cible;
    const std::string note =
        recu.evenement == Evenement::modification
            ? "Le client a modifié un message que la console ne retrouve pas. "
              "Nouveau texte : « " +
                  recu.texte + " »"
            : "Le client a supprimé un message que la console ne retrouve pas.";
    return _inserer(cx, conv, Auteur::systeme, note, std::nullopt);
}

// The new number becomes the conversation's key, so that no answer goes to
// the old one; a new user id replaces the old. One that another conversation
// already has stays with it: the team decides.
long long Reception::_changer_numero(Connexion& cx, long long conv, const Recu& recu, Client& qui) {
    // Also tells the later steps whether something was already said: it stays empty until a change
    // is applied or a number is found taken.
    std::string note;
    const std::string& tel = recu.nouveau_tel;
    if (!tel.empty() && tel != qui.telephone) {
        // The number stays with the conversation that has it, and neither this row nor `qui`
        // changes. The user id below is still tried.
        if (autre_conversation(cx, "telephone", tel, conv)) {
            note = "Le client a changé de numéro WhatsApp pour le " + numero(tel) +
                   ", qui a déjà sa propre conversation : celle-ci garde l'ancien numéro.";
        } else {
            Instruction(cx, "UPDATE conversations SET telephone = ? WHERE id = ?")
                .lier_tout(tel, conv)
                .executer();
            note = "Le client a changé de numéro WhatsApp : " +
                   (qui.telephone.empty() ? std::string("désormais ")
                                          : numero(qui.telephone) + " → ") +
                   numero(tel) + ". Les réponses partent vers le nouveau numéro.";
            // Kept equal to the row just written, so the caller goes on with the new key and not
            // the old number.
            qui.telephone = tel;
        }
    }
    const std::string& uid = recu.nouvel_user_id;
    // A user id held by another conversation is passed over without a note of its own.
    if (!uid.empty() && uid != qui.user_id && !autre_conversation(cx, "user_id", uid, conv)) {
        Instruction(cx, "UPDATE conversations SET user_id = ? WHERE id = ?")
            .lier_tout(uid, conv)
            .executer();
        // When number and user id both change, both columns are written but only the number's note
        // is kept.
        if (note.empty())
            note = "L'identifiant WhatsApp du client a changé : " +
                   (qui.user_id.empty() ? std::string("désormais ") : qui.user_id + " → ") + uid +
                   ".";
        qui.user_id = uid;
    }
    // Reached when nothing was applied, for example when the number is absent or is already this
    // conversation's. The event still leaves a trace, with Meta's text if there is one.
    if (note.empty())
        note = "Meta signale un changement de numéro du client, sans nouveau numéro utilisable" +
               (recu.texte.empty() ? std::string(".") : " : " + recu.texte);
    return _inserer(cx, conv, Auteur::systeme, note, std::nullopt);
}

Json Retouches::marques(const std::string& telephone) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT m.id, m.texte, m.original, m.modifie, m.supprime FROM conversations c "
                   "JOIN messages m ON m.conversation_id = c.id WHERE c.telephone = ? AND "
                   "(m.modifie IS NOT NULL OR m.supprime IS NOT NULL OR EXISTS "
                   "(SELECT 1 FROM reactions r WHERE r.message_id = m.id)) "
                   "ORDER BY m.id DESC LIMIT ?");
    // The limit applies after the filter, so messages without marks take no place in it.
    st.lier_tout(telephone, MAX_MESSAGES);
    Json marques = st.lignes();
    // Prepared once and run again for each message. The outer join keeps reactions without a user,
    // such as the customer's, with a null `utilisateur`; "client" sorts before "technicien".
    Instruction r(*cx,
                  "SELECT r.auteur, r.emoji, u.nom AS utilisateur FROM reactions r "
                  "LEFT JOIN utilisateurs u ON u.id = r.utilisateur_id WHERE r.message_id = ? "
                  "ORDER BY r.auteur");
    for (auto& m : marques) {
        r.lier(1, m["id"].get<long long>());
        m["reactions"] = r.lignes();
        // SQLite refuses to bind a statement that has been stepped and not reset, so the next
        // turn's id depends on this.
        r.reinitialiser();
    }
    return marques;
}

std::optional<std::string> Retouches::meta_id_message(const std::string& telephone,
                                                      long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT COALESCE(l.meta_id, e.meta_id) FROM conversations c "
                   "JOIN messages m ON m.conversation_id = c.id "
                   "LEFT JOIN lectures_meta l ON l.message_id = m.id "
                   "LEFT JOIN envois_meta e ON e.message_id = m.id "
                   "WHERE c.telephone = ? AND m.id = ?");
    st.lier_tout(telephone, message_id);
    // No row means the message is not in this conversation; a null means neither table has an id
    // for it. Both answer none.
    if (!st.ligne_suivante() || st.est_nul(0)) return std::nullopt;
    return st.texte(0);
}

std::optional<std::string> Retouches::meta_id_cite(long long message_id) const {
    auto cx = _cx();
    // The joins follow `cite_id`, so the id returned is the quoted message's and not that of
    // `message_id`.
    Instruction st(*cx,
                   "SELECT COALESCE(l.meta_id, e.meta_id) FROM messages m "
                   "LEFT JOIN lectures_meta l ON l.message_id = m.cite_id "
                   "LEFT JOIN envois_meta e ON e.message_id = m.cite_id "
                   "WHERE m.id = ? AND m.cite_id IS NOT NULL");
    st.lier(1, message_id);
    if (!st.ligne_suivante() || st.est_nul(0)) return std::nullopt;
    return st.texte(0);
}

bool Retouches::citable(const std::string& telephone, long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT 1 FROM conversations c JOIN messages m ON m.conversation_id = c.id "
                   "WHERE c.telephone = ? AND m.id = ? AND m.auteur = 'client'");
    st.lier_tout(telephone, message_id);
    return st.ligne_suivante();
}

std::string Retouches::reagir(const std::string& telephone, long long message_id,
                              const std::string& emoji, std::optional<long long> utilisateur_id) {
    // Filled inside the write below. Passing the returned emoji back to this method restores the
    // earlier state: an empty one takes the new reaction away.
    std::string avant;
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        // Read before any write, because both the deletion and the upsert lose the old emoji.
        Instruction lire(cx,
                         "SELECT r.emoji FROM reactions r JOIN messages m ON m.id = r.message_id "
                         "WHERE r.message_id = ? AND r.auteur = 'technicien' "
                         "AND m.conversation_id = ?");
        lire.lier_tout(message_id, conv);
        if (lire.ligne_suivante()) avant = lire.texte(0);
        // Ends the read before the same table is written; `avant` already holds its own copy of
        // the text.
        lire.reinitialiser();
        if (emoji.empty()) {
            Instruction(cx, "DELETE FROM reactions WHERE message_id = ? AND auteur = 'technicien'")
                .lier(1, message_id)
                .executer();
            return 0LL;
        }
        // The row is inserted from a SELECT on the message, so an id outside this conversation
        // inserts nothing and raises no error. SQLite also needs the WHERE there, or it would read
        // ON CONFLICT as a join's ON.
        Instruction(cx,
                    "INSERT INTO reactions (message_id, auteur, emoji, utilisateur_id, cree) "
                    "SELECT id, 'technicien', ?, ?, ? FROM messages WHERE id = ? AND "
                    "conversation_id = ? ON CONFLICT (message_id, auteur) DO UPDATE SET "
                    "emoji = excluded.emoji, utilisateur_id = excluded.utilisateur_id, "
                    "cree = excluded.cree")
            .lier_tout(emoji, utilisateur_id, maintenant(), message_id, conv)
            .executer();
        return 0LL;
    });
    return avant;
}

}  // namespace velk::store
