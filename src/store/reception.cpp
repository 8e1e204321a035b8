// Customers' messages as they arrive: stored once, each delivery whole, and
// the agent's turns they wait for, kept until answered.
#include <optional>
#include <utility>
#include <vector>

#include "store/retouches.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

// Gives back the arrivals alone, one for each message of `livraison` and in its order; the
// notification's `relances` are dropped.
std::vector<Store::Arrivee> Reception::recevoir(const Livraison& livraison,
                                                const std::vector<StatutEnvoi>& statuts) {
    return recevoir_notification(livraison, statuts, 0).arrivees;
}

// One urgent write holds the messages and the statuses, so a failure that leaves it stores none of
// them. Statuses come second: one naming both ids can then link a conversation that a message of
// the same notification has just created, as it creates none itself.
Reception::Notification Reception::recevoir_notification(const Livraison& livraison,
                                                         const std::vector<StatutEnvoi>& statuts,
                                                         int relances_max) {
    Notification n;
    const bool urgent = true;
    _ecrire(
        [&](Connexion& cx) {
            // Reset inside the write, so that running it again would not add to an earlier run's
            // results.
            n = {};
            for (const auto& recu : livraison) n.arrivees.push_back(_recevoir(cx, recu));
            for (const auto& statut : statuts) {
                // A status naming both ids links them as a message does.
                if (!statut.telephone.empty() && !statut.user_id.empty())
                    _identifier(cx, statut.telephone, statut.user_id, maintenant(), false);
                if (auto r = _appliquer_statut(cx, statut, relances_max))
                    n.relances.push_back(std::move(*r));
            }
        },
        urgent);
    return n;
}

Store::Arrivee Reception::recevoir(const Recu& recu) {
    return recevoir(Livraison{recu}).front();
}

Store::Arrivee Reception::recevoir(const std::string& telephone, const std::string& texte,
                                   bool whatsapp, const std::string& prenom) {
    return recevoir(Recu{telephone, texte, prenom, whatsapp, "", false});
}

// Works inside the caller's transaction: the Meta id, the message, its file and its turn are kept
// or undone together. A failure after the id is noted thus undoes the note too, and a new delivery
// is taken as the first.
Store::Arrivee Reception::_recevoir(Connexion& cx, const Recu& recu) {
    std::string maj = maintenant();
    if (!recu.meta_id.empty()) {
        // An id already in the table makes the insert do nothing, so the change count is 0 and the
        // message is not stored twice. Without a Meta id there is no such check: each call stores
        // its message.
        Instruction(cx, "INSERT OR IGNORE INTO recus_meta (meta_id, cree) VALUES (?, ?)")
            .lier_tout(recu.meta_id, maj)
            .executer();
        if (cx.changements() == 0) return _deja_recu(cx, recu.meta_id);
    }
    // This may create, link or merge conversations, so what follows uses the id and client it
    // returns, not those received. When the number and the user id belong to two conversations
    // that cannot be merged, the number's is used, with the ids it already had.
    const Identite qui = _identifier(cx, recu.telephone, recu.user_id, maj, true);
    const long long conv = qui.conversation;
    // IS NOT also matches a NULL channel, which <> would miss; a conversation already on WhatsApp
    // keeps its `maj`.
    if (recu.whatsapp)
        Instruction(cx,
                    "UPDATE conversations SET canal = 'whatsapp', maj = ? "
                    "WHERE id = ? AND canal IS NOT 'whatsapp'")
            .lier_tout(maj, conv)
            .executer();
    // Only fills a missing first name: one already stored is never replaced here.
    if (!recu.prenom.empty())
        Instruction(cx,
                    "UPDATE conversations SET prenom = ?, maj = ? "
                    "WHERE id = ? AND (prenom IS NULL OR prenom = '')")
            .lier_tout(recu.prenom, maj, conv)
            .executer();
    // A username may change: the latest one is shown.
    if (!recu.username.empty())
        Instruction(cx, "UPDATE conversations SET username = ? WHERE id = ?")
            .lier_tout(recu.username, conv)
            .executer();
    // Read after the identification, since a merge can bring in the 'humain' state of the other
    // conversation, and after the channel update. The row exists: _identifier has just found or
    // created it.
    Instruction lire(cx, "SELECT etat, canal FROM conversations WHERE id = ?");
    lire.lier(1, conv);
    lire.ligne_suivante();
    Arrivee arrivee{0, etat_conversation_de(lire.vue(0)), canal_de(lire.vue(1))};
    arrivee.client = qui.client;
    lire.reinitialiser();
    // Anything but a new message ends in this branch, so it queues no turn. _retoucher may change
    // the client's key, hence the copy in `avant`: when the two differ, a change is recorded under
    // each. `deja` marks where this branch's own changes begin.
    if (recu.evenement != Evenement::message) {
        const std::size_t deja = _changements.size();
        const std::string avant = arrivee.client.cle();
        arrivee.id = _retoucher(cx, conv, recu, arrivee.client);
        for (const auto& note : recu.notes) _noter(cx, conv, note);
        _nommer_changements(deja, arrivee.client.cle());
        _changement({arrivee.client.cle(), 0, {}, false, {}});
        if (avant != arrivee.client.cle()) _changement({avant, 0, {}, false, {}});
        return arrivee;
    }

    arrivee.id = _inserer(cx, conv, Auteur::client, recu.texte, std::nullopt);
    // A result of 0 means no quoted message was found and is stored as NULL. An empty `ecrit`
    // becomes NULL too, which lets prochain_tour fall back on the message's `cree`.
    const long long cite = message_de_meta(cx, conv, recu.cible);
    Instruction(cx, "UPDATE messages SET ecrit = ?, cite_id = ?, position = ? WHERE id = ?")
        .lier_tout(recu.ecrit.empty() ? std::nullopt : std::optional(recu.ecrit),
                   cite ? std::optional(cite) : std::nullopt,
                   recu.position.empty() ? std::nullopt : std::optional(recu.position), arrivee.id)
        .executer();
    // Ties the Meta id to the stored message; _deja_recu goes through this row to find the turn of
    // a message delivered again.
    if (!recu.meta_id.empty())
        Instruction(cx, "INSERT INTO lectures_meta (message_id, meta_id) VALUES (?, ?)")
            .lier_tout(arrivee.id, recu.meta_id)
            .executer();
    if (recu.fichier) {
        const auto& f = *recu.fichier;
        Instruction(
            cx,
            "INSERT INTO fichiers (message_id, conversation_id, sens, media_id, type, "
            "mime, nom, etat, cree, maj) VALUES (?, ?, 'recu', ?, ?, ?, ?, 'attente', ?, ?)")
            .lier_tout(arrivee.id, conv, f.media_id, f.type, f.mime, f.nom, maj, maj)
            .executer();
        arrivee.fichier_id = cx.dernier_id();
    }
    // Completes the last change recorded so far, so it must come before the _changement and the
    // notes below, which add their own.
    _changements.back().telephone = qui.client.cle();
    _changements.back().attend_equipe = arrivee.etat == EtatConversation::humain;
    _changement({qui.client.cle(), 0, {}, false, {}});
    const std::size_t deja = _changements.size();
    for (const auto& note : recu.notes) _noter(cx, conv, note);
    _nommer_changements(deja, qui.client.cle());
    // The state is the one read above, before the insert: a conversation held by the team gets no
    // turn. The turn's row commits with the message, so a stop of the program just afterwards does
    // not lose it.
    arrivee.tour = recu.tour && arrivee.etat == EtatConversation::agent;
    if (arrivee.tour)
        Instruction(cx, "INSERT INTO tours_en_attente (message_id) VALUES (?)")
            .lier(1, arrivee.id)
            .executer();
    return arrivee;
}

// Few messages wait for their turn: the look-up starts from them (CROSS
// JOIN keeps that order), never from every Meta id of the last weeks.
Store::Arrivee Reception::_deja_recu(Connexion& cx, const std::string& meta_id) {
    // Finds a row only while the message still waits for its answer; the caller then gets the turn
    // to take up again. Once the turn has ended, or for an event that never had one, the arrival
    // comes back with its default values.
    Instruction st(cx,
                   "SELECT t.message_id, c.telephone, COALESCE(c.user_id, '') "
                   "FROM tours_en_attente t "
                   "CROSS JOIN lectures_meta l ON l.message_id = t.message_id "
                   "JOIN messages m ON m.id = t.message_id "
                   "JOIN conversations c ON c.id = m.conversation_id WHERE l.meta_id = ?");
    st.lier(1, meta_id);
    Arrivee arrivee;
    if (st.ligne_suivante()) {
        arrivee.tour_a_reprendre = st.entier(0);
        arrivee.client = Client(st.texte(1));
        arrivee.client.user_id = st.texte(2);
    }
    return arrivee;
}

// The row is the whole state of a turn: it is there from the message's arrival until
// _terminer_tours deletes it.
bool Reception::tour_attendu(long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT 1 FROM tours_en_attente WHERE message_id = ?");
    st.lier(1, message_id);
    return st.ligne_suivante();
}

std::vector<Store::TourEnAttente> Reception::tours_en_attente() const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT t.message_id, c.telephone, m.cree FROM tours_en_attente t "
                   "JOIN messages m ON m.id = t.message_id "
                   "JOIN conversations c ON c.id = m.conversation_id ORDER BY t.message_id");
    std::vector<TourEnAttente> tours;
    while (st.ligne_suivante()) tours.push_back({st.entier(0), st.texte(1), st.texte(2)});
    return tours;
}

namespace {

// Lets one bound parameter carry a list of any length to json_each. An empty list gives "[]", so
// its NOT IN excludes nothing.
Json liste(const std::vector<long long>& ids) {
    Json l = Json::array();
    for (long long id : ids) l.push_back(id);
    return l;
}

}  // namespace

// From the waiting turns, oldest first (CROSS JOIN keeps that order): the
// ones skipped are those of the few conversations under way.
std::optional<Store::TourDu> Reception::prochain_tour(const std::vector<long long>& occupees,
                                                      const std::vector<long long>& ecartes) const {
    auto cx = _cx();
    // `occupees` holds conversation ids and `ecartes` message ids. With turns 5 and 7 in
    // conversation 1 and turn 6 in conversation 2, `occupees` {1} gives 6; adding 6 to `ecartes`
    // gives nothing. The turn is only read here and stays in the table, so the caller has to
    // exclude it while it is being handled.
    Instruction st(*cx,
                   "SELECT t.message_id, m.conversation_id, c.telephone, COALESCE(c.user_id, ''), "
                   "COALESCE(m.ecrit, m.cree) FROM tours_en_attente t "
                   "CROSS JOIN messages m ON m.id = t.message_id "
                   "CROSS JOIN conversations c ON c.id = m.conversation_id "
                   "WHERE m.conversation_id NOT IN (SELECT value FROM json_each(?1)) "
                   "AND t.message_id NOT IN (SELECT value FROM json_each(?2)) "
                   "ORDER BY t.message_id LIMIT 1");
    st.lier_tout(liste(occupees).dump(), liste(ecartes).dump());
    if (!st.ligne_suivante()) return std::nullopt;
    TourDu t{st.entier(0), st.entier(1), Client(st.texte(2)), st.texte(4)};
    t.client.user_id = st.texte(3);
    return t;
}

// Ends the conversation's turns up to `jusqu_a` included, so one answer can cover several
// messages. With turns 10, 12 and 15 and `jusqu_a` 12, turn 15 stays for a later answer; a turn 11
// of another conversation is untouched.
void Reception::_terminer_tours(Connexion& cx, long long conv, long long jusqu_a) {
    Instruction(cx,
                "DELETE FROM tours_en_attente WHERE message_id <= ? AND "
                "(SELECT conversation_id FROM messages WHERE id = message_id) = ?")
        .lier_tout(jusqu_a, conv)
        .executer();
}

void Reception::terminer_tours(const std::string& telephone, long long jusqu_a) {
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _terminer_tours(cx, conv, jusqu_a);
        return 0LL;
    });
}

// Takes the highest message and event ids as a mark in time: a higher id seen later by _devancee
// came after it. A conversation without messages or events gives 0 for them.
Store::Repere Reception::repere(const std::string& telephone) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT (SELECT coalesce(max(m.id), 0) FROM messages m "
                   "WHERE m.conversation_id = c.id), "
                   "(SELECT coalesce(max(e.id), 0) FROM evenements e "
                   "WHERE e.conversation_id = c.id) "
                   "FROM conversations c WHERE c.telephone = ?");
    st.lier(1, telephone);
    if (!st.ligne_suivante()) return {};
    return {st.entier(0), st.entier(1)};
}

// The state alone would not do: after a mark at event 7, a 'reprise' at 8 and a 'rendu' at 9 leave
// it at 'agent', yet the team stepped in. New messages from the customer do not count.
bool Reception::_devancee(Connexion& cx, long long conv, const Repere& r) {
    Instruction st(cx,
                   "SELECT EXISTS (SELECT 1 FROM messages WHERE conversation_id = ?1 "
                   "AND id > ?2 AND auteur = 'technicien') "
                   "OR EXISTS (SELECT 1 FROM evenements WHERE conversation_id = ?1 "
                   "AND id > ?3 AND type IN ('reprise', 'rendu')) "
                   "OR (SELECT etat FROM conversations WHERE id = ?1) <> 'agent'");
    st.lier_tout(conv, r.message, r.evenement);
    return st.ligne_suivante() && st.entier(0) != 0;
}

// The check and the reply share one write, so nothing the team writes can slip in between them.
// The turns end and the first name is kept even when the reply is dropped.
Store::IssueTour Reception::conclure_tour(const std::string& telephone, long long jusqu_a,
                                          const ConclusionAgent& c) {
    IssueTour issue;
    _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        _terminer_tours(cx, conv, jusqu_a);
        if (c.prenom) _maj_conversation(cx, conv, {{"prenom", *c.prenom}});
        // Must come before the hand-over below: any state other than 'agent' counts as overtaken.
        issue.devancee = _devancee(cx, conv, c.depuis);
        if (issue.devancee) {
            // The note takes the place of the reply and the hand-over, and `issue.reponse` keeps
            // its default value.
            _noter(cx, conv, c.note_si_devancee);
            return 0LL;
        }
        if (c.transfert) _passer_a_humain(cx, conv, telephone, *c.transfert, std::nullopt);
        // A conclusion may be a hand-over alone: with no text, no message is stored or sent.
        if (c.texte.empty()) return 0LL;
        issue.reponse = _inserer(cx, conv, c.auteur, c.texte, std::nullopt);
        if (c.a_envoyer) _envoi_en_cours(cx, issue.reponse, conv, "");
        return 0LL;
    });
    return issue;
}

// Once its id is deleted from recus_meta, a message delivered again would count as new, so `avant`
// must lie further back than any repeat still expected. Rows dated exactly `avant` are kept.
void Reception::oublier_recus_meta(const std::string& avant) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM recus_meta WHERE cree < ?").lier(1, avant).executer();
        // Walks the few ids still kept, not every message older than `avant`.
        Instruction(cx,
                    "DELETE FROM lectures_meta WHERE "
                    "(SELECT cree FROM messages WHERE id = message_id) < ?")
            .lier(1, avant)
            .executer();
    });
}

}  // namespace velk::store
