/*
 * Stores and reads back the drafts and ready-notices tied to a conversation, and counts them.
 * Writes that may need to create the conversation go through _ecrire_conversation, the update of
 * an existing draft through _ecrire, and reads borrow a connection from _cx(). A draft goes
 * through noter_proposition, proposition_a_envoyer and proposition_envoyee in that order, and its
 * message_id stays NULL until the last step.
 */
#include "store/assistance.h"

#include "store/sqlite.h"

namespace velk::store {

long long Assistance::noter_proposition(const std::string& telephone, long long utilisateur_id,
                                        const std::optional<std::string>& texte) {
    return _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        Instruction st(cx,
                       "INSERT INTO propositions (conversation_id, utilisateur_id, texte, cree) "
                       "VALUES (?, ?, ?, ?)");
        st.lier_tout(conv, utilisateur_id, texte, maintenant()).executer();
        // Read inside the write, on the same connection, before another queued write can insert a
        // row and change it.
        return cx.dernier_id();
    });
}

std::optional<std::string> Assistance::proposition_a_envoyer(long long id,
                                                             const std::string& telephone) const {
    auto cx = _cx();
    // An unknown id, another customer's draft, one without text and one already sent all give no
    // row, so the caller cannot tell them apart. This read reserves nothing.
    Instruction st(*cx,
                   "SELECT p.texte FROM propositions p JOIN conversations c "
                   "ON c.id = p.conversation_id WHERE p.id = ? AND c.telephone = ? "
                   "AND p.texte IS NOT NULL AND p.message_id IS NULL");
    st.lier_tout(id, telephone);
    if (!st.ligne_suivante()) return std::nullopt;
    return st.texte(0);
}

void Assistance::proposition_envoyee(long long id, const std::string& telephone,
                                     long long message_id, bool modifiee) {
    _ecrire([&](Connexion& cx) {
        // The conditions of proposition_a_envoyer are repeated because that read was a separate
        // step. A second call for the same draft matches no row, so the first message_id stays.
        Instruction(cx,
                    "UPDATE propositions SET message_id = ?, modifiee = ? WHERE id = ? "
                    "AND message_id IS NULL AND texte IS NOT NULL AND conversation_id = "
                    "(SELECT id FROM conversations WHERE telephone = ?)")
            .lier_tout(message_id, modifiee ? 1 : 0, id, telephone)
            .executer();
    });
}

void Assistance::noter_avis_pret(const std::string& telephone, const std::string& reference,
                                 long long message_id, long long utilisateur_id) {
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        Instruction(cx,
                    "INSERT INTO avis_prets (conversation_id, reference, message_id, "
                    "utilisateur_id, cree) VALUES (?, ?, ?, ?, ?)")
            .lier_tout(conv, reference, message_id, utilisateur_id, maintenant())
            .executer();
        return cx.dernier_id();
    });
}

std::map<std::string, std::string> Assistance::avis_prets(const std::string& telephone) const {
    auto cx = _cx();
    // MAX finds the latest time because the text form runs from year to second and sorts in time
    // order. GROUP BY gives each reference once, so emplace below meets no duplicate key.
    Instruction st(*cx,
                   "SELECT a.reference, MAX(a.cree) FROM avis_prets a JOIN conversations c "
                   "ON c.id = a.conversation_id WHERE c.telephone = ? GROUP BY a.reference");
    st.lier(1, telephone);
    std::map<std::string, std::string> avis;
    while (st.ligne_suivante()) avis.emplace(st.texte(0), st.texte(1));
    return avis;
}

std::optional<std::string> Assistance::canal(const std::string& cle) const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT canal FROM conversations WHERE telephone = ?1 OR user_id = ?1");
    st.lier(1, cle);
    if (!st.ligne_suivante()) return std::nullopt;
    return st.texte(0);
}

std::optional<std::string> Assistance::dernier_transfert(const std::string& telephone) const {
    auto cx = _cx();
    // An aggregate without GROUP BY returns a row even when no event matches, with NULL in it,
    // hence the est_nul test.
    Instruction st(*cx,
                   "SELECT max(e.cree) FROM evenements e JOIN conversations c "
                   "ON c.id = e.conversation_id WHERE c.telephone = ? AND e.type = 'transfert'");
    st.lier(1, telephone);
    if (!st.ligne_suivante() || st.est_nul(0)) return std::nullopt;
    return st.texte(0);
}

Json Assistance::chiffres_assistance(const std::string& depuis) const {
    auto cx = _cx();
    // Drafts are picked by when they were asked, not sent. Five of them with modifiee 0, 0, 1,
    // NULL and NULL give 5, 2 and 1, as SUM skips NULL; COALESCE turns the NULL sum of an empty
    // period into 0.
    Instruction p(*cx,
                  "SELECT COUNT(*), COALESCE(SUM(modifiee = 0), 0), COALESCE(SUM(modifiee = 1), 0) "
                  "FROM propositions WHERE cree >= ?");
    p.lier(1, depuis);
    p.ligne_suivante();
    Instruction a(*cx, "SELECT COUNT(*) FROM avis_prets WHERE cree >= ?");
    a.lier(1, depuis);
    a.ligne_suivante();
    return {{"propositions", p.entier(0)},
            {"telles_quelles", p.entier(1)},
            {"modifiees", p.entier(2)},
            {"avis_prets", a.entier(0)}};
}

}  // namespace velk::store
