// Conversations, messages and the event journal.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/texte.h"
#include "store/attentes.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Columns named one by one: an upgraded database has `canal` last, and
// lire_conversation reads them by position.
constexpr std::string_view SELECT_CONVERSATION =
    "SELECT c.id, c.telephone, c.prenom, c.etat, c.motif, c.resume, c.urgence, c.attribue_a, "
    "c.boutique_id, c.non_lus, c.canal, c.maj, u.nom, b.nom, c.user_id, c.username "
    "FROM conversations c "
    "LEFT JOIN utilisateurs u ON u.id = c.attribue_a "
    "LEFT JOIN boutiques b ON b.id = c.boutique_id ";

// Stored bytes are kept as written; what leaves the store is valid UTF-8.
std::string texte_valide(const Instruction& st, int col) {
    // The text is copied into a string of its own, so the result stays usable once the statement
    // moves to another row. Valid UTF-8 is copied as it stands; the repair runs on the rest.
    auto v = st.vue(col);
    return utf8_valide(v) ? std::string(v) : velk::texte::valide_utf8(v);
}

// An empty string and NULL stay apart: "" comes back as a present value, NULL as no value.
std::optional<std::string> texte_ou_nul(const Instruction& st, int col) {
    if (st.est_nul(col)) return std::nullopt;
    return texte_valide(st, col);
}

std::optional<long long> entier_ou_nul(const Instruction& st, int col) {
    // Tested first because SQLite reads a NULL integer as 0, which would turn "assigned to nobody"
    // into user 0.
    if (st.est_nul(col)) return std::nullopt;
    return st.entier(col);
}

// The current row of SELECT_CONVERSATION.
Conversation lire_conversation(const Instruction& st) {
    // Stays empty on NULL, so the conversion never sees a missing value.
    std::optional<Urgence> urgence;
    if (!st.est_nul(6)) urgence = urgence_de(st.vue(6));
    // Filled by position: this list, the columns of SELECT_CONVERSATION and the fields of
    // Conversation must keep one order. Neighbours such as motif and resume share a type, so a
    // swap would compile and mix up the data without an error.
    return {st.entier(0),
            texte_valide(st, 1),
            texte_ou_nul(st, 2),
            etat_conversation_de(st.vue(3)),
            texte_ou_nul(st, 4),
            texte_ou_nul(st, 5),
            urgence,
            entier_ou_nul(st, 7),
            entier_ou_nul(st, 8),
            st.entier(9),
            canal_de(st.vue(10)),
            texte_valide(st, 11),
            texte_ou_nul(st, 12),
            texte_ou_nul(st, 13),
            texte_ou_nul(st, 14),
            texte_ou_nul(st, 15)};
}

// A conversation found by its key: the number, or the customer's user id.
constexpr std::string_view PAR_CLE = "(telephone = ?1 OR user_id = ?1)";

// Fields that callers may set; column names in SQL come only from this list.
constexpr std::array<std::string_view, 9> CHAMPS_CONVERSATION{
    "etat",    "canal",   "motif",      "prenom",     "resume",
    "non_lus", "urgence", "attribue_a", "boutique_id"};

}  // namespace

std::optional<Conversation> Conversations::trouver_conversation(
    const std::string& telephone) const {
    // Declared before the statement, hence destroyed after it: the statement is finished by the
    // time the connection goes.
    auto cx = _cx();
    Instruction lire(*cx, std::string(SELECT_CONVERSATION) + "WHERE " + std::string(PAR_CLE));
    // One binding serves both tests of PAR_CLE, since each names parameter ?1.
    lire.lier(1, telephone);
    if (!lire.ligne_suivante()) return std::nullopt;
    return lire_conversation(lire);
}

Conversation Conversations::conversation(const std::string& telephone) {
    // Most numbers have their row: read without taking the write lock.
    if (auto rec = trouver_conversation(telephone)) return std::move(*rec);
    {
        // The block ends the use of this connection before the read below asks for its own.
        auto cx = _cx();
        _creer_conversation(*cx, telephone);
    }
    // Read again rather than built here, so that column defaults and joined names come from the
    // database. value() throws if the row has gone in between.
    return trouver_conversation(telephone).value();
}

long long Conversations::id_conversation(const std::string& cle) {
    // The temporary from _cx() lives until the end of the full expression, so the connection
    // outlasts the call.
    return _creer_conversation(*_cx(), cle);
}

Client Conversations::client(const std::string& cle) const {
    auto cx = _cx();
    // A NULL user_id becomes "", the form in which an unknown id is handed to the caller.
    Instruction lire(*cx, "SELECT telephone, COALESCE(user_id, '') FROM conversations WHERE " +
                              std::string(PAR_CLE));
    lire.lier(1, cle);
    if (!lire.ligne_suivante()) return Client(cle);
    // Built from the stored telephone, not from `cle`: looked up by user id, a customer whose
    // number is known comes back with that number.
    Client client(lire.texte(0));
    client.user_id = lire.texte(1);
    return client;
}

// Reads first and opens a write when no row is found, so a known key costs no write. It goes
// through _ecrire, which clears _changements: called from inside another _ecrire, it would drop
// the changes recorded there. It records no change itself, so creating a row alone tells followers
// nothing.
long long Base::_creer_conversation(Connexion& cx, const std::string& telephone) {
    const std::string par_cle = "SELECT id FROM conversations WHERE " + std::string(PAR_CLE);
    Instruction lire(cx, par_cle);
    lire.lier(1, telephone);
    if (lire.ligne_suivante()) return lire.entier(0);
    // Ends the read before the write starts; a statement left on its row would keep a read
    // transaction open on `cx`.
    lire.reinitialiser();
    // One transaction across insert and read: two threads seeing a new
    // number at once create one row.
    long long id = 0;
    _ecrire([&](Connexion& ecrivain) {
        // A key that is a user id goes into both columns, telephone and user_id; a number leaves
        // user_id NULL.
        std::optional<std::string> user_id;
        if (est_id_utilisateur(telephone)) user_id = telephone;
        Instruction(
            ecrivain,
            "INSERT OR IGNORE INTO conversations (telephone, user_id, maj) VALUES (?, ?, ?)")
            .lier_tout(telephone, user_id, maintenant())
            .executer();
        // The id is looked up rather than taken from the insert: when another thread created the
        // row first, the insert is ignored and yields no new id.
        Instruction relire(ecrivain, par_cle);
        relire.lier(1, telephone);
        relire.ligne_suivante();
        id = relire.entier(0);
    });
    return id;
}

void Conversations::maj_conversation(const std::string& telephone, const Json& champs) {
    // An unknown number changes nothing (and creates nothing).
    _ecrire([&](Connexion& cx) {
        Instruction lire(cx, "SELECT id FROM conversations WHERE " + std::string(PAR_CLE));
        lire.lier(1, telephone);
        // 0 stands for "no such conversation".
        const long long conv = lire.ligne_suivante() ? lire.entier(0) : 0;
        lire.reinitialiser();
        // Leaves with no change recorded, so nothing is published for an unknown key.
        if (!conv) return;
        _maj_conversation(cx, conv, champs);
        _changement({telephone, 0, {}, false, {}});
    });
}

// Builds one UPDATE from the fields present. With etat and motif given, the text is "SET etat = ?,
// motif = ?, maj = ? WHERE id = ?", bound 1 to 4. A field absent from `champs` keeps its value,
// while a Json null clears it. Runs inside the caller's write.
void Base::_maj_conversation(Connexion& cx, long long conv, const Json& champs) {
    std::string sql = "UPDATE conversations SET ";
    std::vector<const Json*> valeurs;
    for (auto nom : CHAMPS_CONVERSATION) {
        auto it = champs.find(nom);
        if (it == champs.end()) continue;
        sql.append(nom).append(" = ?, ");
        // Points into `champs`, which outlives the statement; nothing is copied.
        valeurs.push_back(&*it);
    }
    // Follows the last ", " and keeps the statement valid when no field was taken: `maj` alone is
    // then set.
    sql += "maj = ? WHERE id = ?";
    Instruction st(cx, sql);
    int i = 0;
    // Same order as the placeholders were appended; the two loops must stay in step.
    for (const Json* v : valeurs) st.lier(++i, *v);
    st.lier(++i, maintenant());
    st.lier(++i, conv);
    st.executer();
}

// Adds the journal row and nothing else: `maj` is untouched and no change is recorded, both being
// left to the caller.
void Base::_inserer_evenement(Connexion& cx, long long conv, const std::string& type,
                              const std::optional<std::string>& motif,
                              std::optional<long long> utilisateur_id) {
    Instruction(cx,
                "INSERT INTO evenements (conversation_id, type, motif, utilisateur_id, cree) "
                "VALUES (?, ?, ?, ?, ?)")
        .lier_tout(conv, type, motif, utilisateur_id, maintenant())
        .executer();
}

void Conversations::_evenement(const std::string& telephone, const std::string& type,
                               std::optional<std::string> motif,
                               std::optional<long long> utilisateur_id) {
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _inserer_evenement(cx, conv, type, motif, utilisateur_id);
        // _ecrire_conversation hands back a number; there is none to give here, and the result is
        // dropped.
        return 0LL;
    });
}

// A hand-off's state, its event and its note commit together: a crash
// between them would leave a conversation with the team and no trace of why.
void Conversations::passer_a_humain(const std::string& telephone, const std::string& motif,
                                    const std::string& resume, Urgence urgence,
                                    std::optional<long long> utilisateur_id,
                                    const std::string& note) {
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _passer_a_humain(cx, conv, telephone, {motif, resume, urgence}, utilisateur_id, note);
        return 0LL;
    });
}

void Base::_passer_a_humain(Connexion& cx, long long conv, const std::string& telephone,
                            const Transfert& t, std::optional<long long> utilisateur_id,
                            const std::string& note) {
    // attribue_a is left out on purpose of this list: without a user, the hand-off keeps the
    // assignment already stored.
    Json champs = {{"etat", en_texte(EtatConversation::humain)},
                   {"motif", t.motif},
                   {"resume", t.resume},
                   {"urgence", en_texte(t.urgence)}};
    if (utilisateur_id) champs["attribue_a"] = *utilisateur_id;
    _maj_conversation(cx, conv, champs);
    // With user 7, attribue_a becomes 7 and the event is "reprise"; with no user, the event is
    // "transfert".
    _inserer_evenement(cx, conv, utilisateur_id ? "reprise" : "transfert", t.motif, utilisateur_id);
    _noter(cx, conv, note);
    // A team member's takeover keeps the customer with that member: no one else is called.
    if (!utilisateur_id) _changement({telephone, 0, {}, true, {}});
}

void Conversations::rendre_a_agent(const std::string& telephone,
                                   std::optional<long long> utilisateur_id,
                                   const std::string& note) {
    // The nulls are needed: leaving these fields out would keep the reason, summary, urgency and
    // assignee of the finished hand-off.
    const Json champs = {{"etat", en_texte(EtatConversation::agent)},
                         {"motif", nullptr},
                         {"resume", nullptr},
                         {"urgence", nullptr},
                         {"attribue_a", nullptr}};
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _maj_conversation(cx, conv, champs);
        _inserer_evenement(cx, conv, "rendu", std::nullopt, utilisateur_id);
        _noter(cx, conv, note);
        return 0LL;
    });
}

void Conversations::attribuer(const std::string& telephone, std::optional<long long> utilisateur_id,
                              const std::string& note) {
    // No user gives a Json null, which clears the assignment. The extra change naming the assignee
    // is recorded for a real user, not when the assignment is removed.
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _maj_conversation(cx, conv,
                          {{"attribue_a", utilisateur_id ? Json(*utilisateur_id) : Json()}});
        _noter(cx, conv, note);
        if (utilisateur_id) _changement({telephone, 0, {}, false, utilisateur_id});
        return 0LL;
    });
}

void Base::_noter(Connexion& cx, long long conv, const std::string& note) {
    // Stored as `systeme`, so a note does not raise non_lus and journals no team reply.
    if (!note.empty()) _inserer(cx, conv, Auteur::systeme, note, std::nullopt);
}

long long Conversations::ajouter(const std::string& telephone, Auteur auteur,
                                 const std::string& texte,
                                 std::optional<long long> utilisateur_id) {
    return _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        return _inserer(cx, conv, auteur, texte, utilisateur_id);
    });
}

// Runs `ecrire` as one write, then tells followers what it recorded. If the write throws, _publier
// is not reached, so followers never hear of changes that were not kept. Calls must not be nested,
// since they share _changements.
void Base::_ecrire(const std::function<void(Connexion&)>& ecrire, bool urgent) {
    std::vector<Changement> faits;
    _ecritures.executer(
        [&](Connexion& cx) {
            // Whatever a refused write recorded before is forgotten here.
            _changements.clear();
            ecrire(cx);
            // Taken out within the write, leaving the shared list empty; followers then work from
            // a local copy.
            faits = std::exchange(_changements, {});
        },
        urgent);
    // After executer has returned, so followers do not run inside the transaction.
    _publier(faits);
}

long long Base::_ecrire_conversation(
    const std::string& telephone, const std::function<long long(Connexion&, long long)>& ecrire) {
    // The look-up commits on its own, so a conversation it created stays
    // even when the write is refused.
    long long conv = _creer_conversation(*_cx(), telephone);
    long long resultat = 0;
    _ecrire([&](Connexion& c) {
        resultat = ecrire(c, conv);
        // _inserer knows the conversation's id but not its key, and records its change with an
        // empty telephone; the key is filled in here, before the changes are taken for publishing.
        for (auto& changement : _changements)
            if (changement.telephone.empty()) changement.telephone = telephone;
        // Added after `ecrire` has succeeded, so each such write announces the conversation at
        // least once. Storing a message thus gives two changes: one with the message id, one with
        // 0.
        _changement({telephone, 0, {}, false, {}});
    });
    return resultat;
}

// `rappel` is given the changes of one committed write together. What it throws does not reach the
// writer, as _publier swallows it.
std::unique_ptr<Base::SuiviChangements> Base::suivre_changements(
    std::function<void(const std::vector<Changement>&)> rappel) {
    return _suivis_changements.ajouter(std::move(rappel));
}

// To be called from within a write run by _ecrire: a change recorded outside one is lost when the
// next write clears the list.
void Base::_changement(Changement c) {
    _changements.push_back(std::move(c));
}

void Base::_publier(const std::vector<Changement>& changements) const {
    if (changements.empty()) return;
    // The write is committed: a follower's failure must not turn it into an error.
    try {
        _suivis_changements.appeler(changements);
    } catch (...) {
    }
}

// Stores the message, then updates its conversation, and journals a technician's reply. The caller
// must already be in a write, or a failure midway could keep the message without its counter.
long long Base::_inserer(Connexion& cx, long long conv, Auteur auteur, const std::string& texte,
                         std::optional<long long> utilisateur_id) {
    // Read once, so the message, the conversation's `maj` and the reply event carry the same time.
    std::string cree = maintenant();
    Instruction(cx,
                "INSERT INTO messages (conversation_id, auteur, utilisateur_id, texte, cree) "
                "VALUES (?, ?, ?, ?, ?)")
        .lier_tout(conv, en_texte(auteur), utilisateur_id, texte, cree)
        .executer();
    // Taken before the event below is inserted, which would replace the last inserted id.
    long long id = cx.dernier_id();
    _changement({"", id, auteur, false, {}});
    // A customer's message adds 1 to the unread count, others add 0; `maj` moves in both cases.
    Instruction(cx, "UPDATE conversations SET non_lus = non_lus + ?, maj = ? WHERE id = ?")
        .lier_tout(auteur == Auteur::client ? 1LL : 0LL, cree, conv)
        .executer();
    if (auteur == Auteur::technicien)
        Instruction(cx,
                    "INSERT INTO evenements (conversation_id, type, motif, utilisateur_id, cree) "
                    "VALUES (?, 'reponse_equipe', NULL, ?, ?)")
            .lier_tout(conv, utilisateur_id, cree)
            .executer();
    return id;
}

// With messages 1 to 10, apres_id 3 and limite 2, the inner query takes 10 then 9 and the outer
// one returns 9, 10. Messages 4 to 8 are left out, so a caller that is far behind gets the newest,
// not the next ones. The LEFT JOINs keep messages with no user or no quote. Order follows the id,
// not the displayed time.
Json Conversations::messages(const std::string& telephone, long long apres_id,
                             long long limite) const {
    auto cx = _cx();
    // Newest `limite` first, then turned oldest first. A negative limit would
    // mean "no limit" to SQLite: the read stays bounded.
    Instruction st(*cx,
                   "SELECT * FROM (SELECT m.id, m.conversation_id, m.auteur, m.utilisateur_id, "
                   "m.texte, COALESCE(m.ecrit, m.cree) AS cree, u.nom AS utilisateur, "
                   "m.cite_id, q.auteur AS cite_auteur, q.texte AS cite_texte, m.original, "
                   "m.modifie, m.supprime, m.position "
                   "FROM conversations c "
                   "JOIN messages m ON m.conversation_id = c.id "
                   "LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
                   "LEFT JOIN messages q ON q.id = m.cite_id "
                   "WHERE c.telephone = ? AND m.id > ? ORDER BY m.id DESC LIMIT ?) ORDER BY id");
    st.lier_tout(telephone, apres_id, std::max(limite, 0LL));
    return st.lignes();
}

void Conversations::marquer_lu(const std::string& telephone) {
    _ecrire([&](Connexion& cx) {
        // Skipping rows already at 0 makes the count of changed rows tell whether something was
        // unread.
        Instruction(cx, "UPDATE conversations SET non_lus = 0 WHERE telephone = ? AND non_lus != 0")
            .lier(1, telephone)
            .executer();
        // Opening a conversation already read therefore wakes no follower.
        if (cx.changements() > 0) _changement({telephone, 0, {}, false, {}});
    });
}

std::map<long long, std::string> Conversations::attentes() const {
    auto cx = _cx();
    Instruction st(*cx, SQL_ATTENTES);
    st.lier(1, MAX_CONVERSATIONS);
    std::map<long long, std::string> res;
    while (st.ligne_suivante()) {
        // Since the hand-off when the team has not replied after it; else
        // since the customer's first message after the later of the team's
        // last reply and its last takeover: a takeover alone leaves nobody
        // waiting.
        const bool reponse = !st.est_nul(3);
        // Times are compared as text, which works because year-to-second with fixed widths sorts
        // in time order. The test is strict: a time equal to the reply's does not count as after
        // it. With no reply, a time that is present is enough, and column 3 is not read.
        auto apres_reponse = [&](int colonne) {
            return !st.est_nul(colonne) && (!reponse || st.vue(3) < st.vue(colonne));
        };
        // With a last reply at 09:50 and a column 1 time of 10:00, column 1 is used. Had the reply
        // come at 10:05, column 2 would be tested next, choosing between columns 5 and 4.
        const int depuis = apres_reponse(1) ? 1 : apres_reponse(2) ? 5 : 4;
        // NULL in the chosen column means nobody is waiting, and the conversation is left out of
        // the map.
        if (!st.est_nul(depuis)) res.emplace(st.entier(0), st.texte(depuis));
    }
    return res;
}

}  // namespace velk::store
