// Messages sent through Meta: their ids there and their delivery states.
#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "commun/temps.h"
#include "store/promesses.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Appended to an update of envois_meta, for _maj_envois.
constexpr const char* NUMERO_CHANGE =
    " RETURNING (SELECT telephone FROM conversations c WHERE c.id = envois_meta.conversation_id)";

// Order of the states a status may move a message through; echec ranks
// with lu, so a failure reported after "read" changes nothing.
constexpr const char* RANG_ETAT =
    "CASE etat WHEN 'en_cours' THEN 0 WHEN 'envoye' THEN 1 WHEN 'distribue' THEN 2 ELSE 3 END";

// Rank of an incoming status, on the same scale as RANG_ETAT: the two must change together, since
// _appliquer_statut compares one with the other. A stored 'distribue' (2) refuses a late 'envoye'
// (1) because 2 < 1 is false, but accepts 'lu' (3). Any text other than the first two ranks 3.
int rang(const std::string& etat) {
    if (etat == "envoye") return 1;
    if (etat == "distribue") return 2;
    return 3;  // lu, echec
}

// What Meta bills as its four columns, each NULL when the status says nothing.
std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
           std::optional<long long>>
colonnes_tarif(const std::optional<Tarif>& tarif) {
    // Four empty optionals, bound as NULL, so that the COALESCE in _noter_tarif leaves earlier
    // values alone. With a tariff, a message that isn't billable gives 0, not NULL: "not billable"
    // and "not said" stay distinct.
    if (!tarif) return {};
    return {tarif->categorie, tarif->type, tarif->modele, tarif->facturable ? 1 : 0};
}

}  // namespace

// Runs an update that ends with NUMERO_CHANGE and announces a change for each row it touched, the
// phone number being column 0. The count returned tells the caller whether its WHERE clause
// matched.
int Base::_maj_envois(Instruction& maj) {
    int n = 0;
    for (; maj.ligne_suivante(); ++n) _changement({maj.texte(0), 0, {}, false, {}});
    maj.reinitialiser();
    return n;
}

// Applies one delivery status to the send that carries its Meta id. A Relance comes back only when
// a failure for later was turned into a new try; otherwise the state moves forward, the status is
// kept for an id not stored yet, or it is dropped as out of date.
std::optional<Relance> Base::_appliquer_statut(Connexion& cx, const StatutEnvoi& statut,
                                               int relances_max) {
    const bool echec = statut.etat == "echec";
    // Must come before _relancer, which clears meta_id: after that, the tariff update would find
    // no row for this id.
    _noter_tarif(cx, statut);
    // When _relancer refuses (tries used up, or a state already at rank 3), control falls through
    // and the status is treated as an ordinary failure.
    if (echec && statut.plus_tard) {
        if (auto relance = _relancer(cx, statut.meta_id, relances_max)) return relance;
    }
    // A delivery or a read after a failure is what the customer's phone
    // really shows: it wins over the failure.
    Instruction maj(cx, std::string("UPDATE envois_meta SET etat = ?1, raison = ?2, maj = ?3 "
                                    "WHERE meta_id = ?4 AND ((etat <> 'echec' AND ") +
                            RANG_ETAT +
                            " < ?5) OR (etat = 'echec' AND ?1 IN ('distribue', 'lu')))" +
                            NUMERO_CHANGE);
    // The reason is bound only for a failure, so a delivery that overrides an earlier 'echec' also
    // wipes its reason.
    maj.lier_tout(statut.etat, echec ? std::optional<std::string>(statut.raison) : std::nullopt,
                  maintenant(), statut.meta_id, static_cast<long long>(rang(statut.etat)));
    const int n = _maj_envois(maj);
    // No row changed has two meanings: the send is known but already further on, and the status is
    // dropped, or no send has this id yet, and the status waits for envoi_accepte.
    if (n == 0 && !_envoi_connu(cx, statut.meta_id)) _garder_statut(cx, statut);
    // Only a failure that really changed the row goes on to the hand-over, so the same failure
    // delivered twice does not reach _confier_echec twice.
    if (n == 0 || !echec) return std::nullopt;
    Instruction envoi(cx, "SELECT message_id FROM envois_meta WHERE meta_id = ?");
    envoi.lier(1, statut.meta_id);
    while (envoi.ligne_suivante()) _confier_echec(cx, envoi.entier(0), statut.raison);
    return std::nullopt;
}

// Meta's id is cleared: a repeated delivery of the same failure finds no
// send to try once more, and the next attempt brings an id of its own.
std::optional<Relance> Base::_relancer(Connexion& cx, const std::string& meta_id,
                                       int relances_max) {
    // The check and the change are one statement, so the try is counted exactly when it is
    // granted. With relances_max at 2, a send at 0 goes to 1, then to 2, and the third failure
    // matches nothing; with 0 no retry is ever granted. A message already read or failed is
    // excluded too.
    Instruction maj(cx, std::string("UPDATE envois_meta SET etat = 'en_cours', raison = NULL, "
                                    "meta_id = NULL, relances = relances + 1, maj = ?1 "
                                    "WHERE meta_id = ?2 AND relances < ?3 AND etat <> 'echec' "
                                    "AND ") +
                            RANG_ETAT +
                            " < 3 RETURNING (SELECT telephone FROM conversations c WHERE c.id = "
                            "envois_meta.conversation_id), message_id, relances, (SELECT "
                            "COALESCE(user_id, '') FROM conversations c WHERE c.id = "
                            "envois_meta.conversation_id)");
    maj.lier_tout(maintenant(), meta_id, static_cast<long long>(relances_max));
    if (!maj.ligne_suivante()) return std::nullopt;
    // RETURNING gives the values after the update, so relances here already includes this try.
    Relance r{maj.entier(1), static_cast<int>(maj.entier(2)), Client(maj.texte(0))};
    r.client.user_id = maj.texte(3);
    // Column 0 is read from the current row, so this has to stay ahead of the reset.
    _changement({maj.texte(0), 0, {}, false, {}});
    maj.reinitialiser();
    return r;
}

// What Meta bills is kept from any status that says it; a delivery (or a
// read, which implies it) dates the message for the month's bill.
void Base::_noter_tarif(Connexion& cx, const StatutEnvoi& statut) {
    // 'lu' counts as delivered because the 'distribue' status may never come or may come later.
    // The date is written through COALESCE(distribue, now), so the first of the two sets it and
    // the second leaves it.
    const bool distribue = statut.etat == "distribue" || statut.etat == "lu";
    // An 'envoye' or 'echec' without a tariff has nothing to record, so the update is skipped. The
    // state's rank plays no part here: a status too old to move the state still gives its tariff.
    if (!statut.tarif && !distribue) return;
    const auto [categorie, type, modele, facturable] = colonnes_tarif(statut.tarif);
    Instruction(cx,
                "UPDATE envois_meta SET tarif_categorie = COALESCE(?1, tarif_categorie), "
                "tarif_type = COALESCE(?2, tarif_type), tarif_modele = COALESCE(?3, "
                "tarif_modele), tarif_facturable = COALESCE(?4, tarif_facturable), "
                "distribue = CASE WHEN ?5 THEN COALESCE(distribue, ?6) ELSE distribue END "
                "WHERE meta_id = ?7")
        .lier_tout(categorie, type, modele, facturable, static_cast<long long>(distribue),
                   maintenant(), statut.meta_id)
        .executer();
}

// Hands the conversation to the team after a failed message, but only if the agent or an automatic
// reply wrote it and the conversation is still in state 'agent'. For a technician's message, or a
// conversation the agent no longer has, the query finds no row and nothing happens.
void Base::_confier_echec(Connexion& cx, long long message_id, const std::string& raison) {
    Instruction st(cx,
                   "SELECT c.id, c.telephone FROM messages m "
                   "JOIN conversations c ON c.id = m.conversation_id "
                   "WHERE m.id = ? AND m.auteur IN ('agent', 'auto') AND c.etat = 'agent'");
    st.lier(1, message_id);
    if (!st.ligne_suivante()) return;
    // Both values are copied out before the reset, since the row can't be read once the statement
    // is reset and _passer_a_humain needs them afterwards.
    const long long conv = st.entier(0);
    const std::string telephone = st.texte(1);
    st.reinitialiser();
    // No note in the thread: the failed message's own bubble shows the
    // failure and its reason, and the summary says why the team has it.
    _passer_a_humain(cx, conv, telephone,
                     {"autre", "Réponse de l'agent non distribuée : " + raison, Urgence::normale},
                     std::nullopt);
}

// Lets _appliquer_statut tell an outdated status from one whose id isn't stored. An id that
// _relancer cleared counts as unknown again.
bool Base::_envoi_connu(Connexion& cx, const std::string& meta_id) {
    Instruction st(cx, "SELECT 1 FROM envois_meta WHERE meta_id = ?");
    st.lier(1, meta_id);
    return st.ligne_suivante();
}

void Base::_garder_statut(Connexion& cx, const StatutEnvoi& statut) {
    // Statuses whose id never turned up are purged whenever another is kept. The comparison is on
    // text, so temps::formater and maintenant() must give the same sortable form.
    Instruction(cx, "DELETE FROM statuts_en_attente WHERE recu < ?")
        .lier_tout(temps::formater(_horloge() - GARDE_STATUTS_EN_ATTENTE))
        .executer();
    const auto [categorie, type, modele, facturable] = colonnes_tarif(statut.tarif);
    // One row per status, with no merging: several for the same id stay separate, and their rowid
    // keeps the order for the replay.
    Instruction(cx,
                "INSERT INTO statuts_en_attente (meta_id, etat, raison, recu, plus_tard, "
                "tarif_categorie, tarif_type, tarif_modele, tarif_facturable) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .lier_tout(statut.meta_id, statut.etat, statut.raison, maintenant(),
                   static_cast<long long>(statut.plus_tard), categorie, type, modele, facturable)
        .executer();
}

// The statuses that arrived before Meta's id was stored, applied in their
// order of arrival (the rank rule keeps the furthest).
std::vector<Relance> Base::_appliquer_statuts_gardes(Connexion& cx, const std::string& meta_id,
                                                     int relances_max) {
    // Everything is read into memory first, because applying a status writes to the tables,
    // including the one being read.
    std::vector<StatutEnvoi> gardes;
    {
        Instruction st(cx,
                       "SELECT etat, COALESCE(raison, ''), plus_tard, tarif_categorie, "
                       "COALESCE(tarif_type, ''), COALESCE(tarif_modele, ''), "
                       "COALESCE(tarif_facturable, 0) FROM statuts_en_attente "
                       "WHERE meta_id = ? ORDER BY rowid");
        st.lier(1, meta_id);
        while (st.ligne_suivante()) {
            // A NULL category means that the status carried no tariff; testing it keeps the
            // COALESCE defaults of the other columns from being taken for a real one.
            gardes.push_back({meta_id, st.texte(0), st.texte(1), st.entier(2) != 0});
            if (!st.est_nul(3))
                gardes.back().tarif =
                    Tarif{st.texte(3), st.texte(4), st.texte(5), st.entier(6) != 0};
        }
    }
    std::vector<Relance> relances;
    if (gardes.empty()) return relances;
    // Deleted before the replay, not after: _appliquer_statut may put a status back. If two
    // failures for later are waiting, the first clears the Meta id when it is retried, so the
    // second finds no send and is kept again; a later delete would lose it.
    Instruction(cx, "DELETE FROM statuts_en_attente WHERE meta_id = ?")
        .lier_tout(meta_id)
        .executer();
    for (const auto& statut : gardes)
        if (auto r = _appliquer_statut(cx, statut, relances_max)) relances.push_back(std::move(*r));
    return relances;
}

long long Envois::ajouter_a_envoyer(const std::string& telephone, Auteur auteur,
                                    const std::string& texte,
                                    std::optional<long long> utilisateur_id,
                                    const std::string& modele, std::optional<long long> cite) {
    // The message, its quote and its send row are written in one callback, so that no message to
    // send is stored without its 'en_cours' row.
    return _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        long long id = _inserer(cx, conv, auteur, texte, utilisateur_id);
        if (cite)
            Instruction(cx, "UPDATE messages SET cite_id = ? WHERE id = ?")
                .lier_tout(*cite, id)
                .executer();
        _envoi_en_cours(cx, id, conv, modele);
        return id;
    });
}

// Creates the send row of a message that has none yet. An empty `modele` is stored as NULL, which
// a_envoyer turns back into an empty string.
void Base::_envoi_en_cours(Connexion& cx, long long message_id, long long conversation_id,
                           const std::string& modele) {
    Instruction(cx,
                "INSERT INTO envois_meta (message_id, conversation_id, etat, modele, maj) "
                "VALUES (?, ?, 'en_cours', ?, ?)")
        .lier_tout(message_id, conversation_id,
                   modele.empty() ? std::nullopt : std::optional<std::string>(modele), maintenant())
        .executer();
}

void Envois::envoi_commence(long long message_id) {
    // An upsert: a message never sent through Meta gets its row, while an existing row is put back
    // to 'en_cours'. `modele` isn't in the SET list, so a template message keeps its call for the
    // new attempt. An unknown message id selects nothing and writes nothing.
    _ecrire([&](Connexion& cx) {
        // Sent again by the team: the tries for later start anew.
        Instruction maj(cx, std::string("INSERT INTO envois_meta (message_id, conversation_id, "
                                        "etat, maj) SELECT id, conversation_id, 'en_cours', ? "
                                        "FROM messages WHERE id = ? ON CONFLICT(message_id) DO "
                                        "UPDATE SET etat = 'en_cours', meta_id = NULL, "
                                        "raison = NULL, relances = 0, incertain = 0, "
                                        "maj = excluded.maj") +
                                NUMERO_CHANGE);
        // The time is bound once; the conflict branch takes it back through excluded.maj.
        maj.lier_tout(maintenant(), message_id);
        _maj_envois(maj);
    });
}

std::vector<Relance> Envois::envoi_accepte(long long message_id, const std::string& meta_id,
                                           int relances_max) {
    // Meta has it from now on, whatever becomes of this write.
    marquer_promesse("envoi_accepte", std::to_string(message_id));
    std::vector<Relance> relances;
    _ecrire([&](Connexion& cx) {
        // Starts from an empty list, so that a callback run more than once would not return the
        // same retries twice.
        relances.clear();
        // An empty id would match no status: stored as NULL.
        Instruction maj(cx, std::string("UPDATE envois_meta SET meta_id = ?, maj = ?, etat = CASE "
                                        "etat WHEN 'en_cours' THEN 'envoye' ELSE etat END "
                                        "WHERE message_id = ?") +
                                NUMERO_CHANGE);
        // Only 'en_cours' becomes 'envoye'; a send already in another state keeps it and just
        // receives its id.
        maj.lier_tout(meta_id.empty() ? std::nullopt : std::optional<std::string>(meta_id),
                      maintenant(), message_id);
        _maj_envois(maj);
        // The kept statuses are applied after the id is stored, because they look for their send
        // by meta_id; in the other order each would be taken for unknown and put back to wait.
        if (!meta_id.empty()) relances = _appliquer_statuts_gardes(cx, meta_id, relances_max);
    });
    return relances;
}

// Records a failure known by message id, whatever state the send was in. The hand-over shares the
// write, and _confier_echec decides by itself whether the conversation is concerned.
void Envois::envoi_echoue(long long message_id, const std::string& raison) {
    _ecrire([&](Connexion& cx) {
        Instruction maj(cx, std::string("UPDATE envois_meta SET etat = 'echec', raison = ?, "
                                        "maj = ? WHERE message_id = ?") +
                                NUMERO_CHANGE);
        maj.lier_tout(raison, maintenant(), message_id);
        _maj_envois(maj);
        _confier_echec(cx, message_id, raison);
    });
}

int Envois::interrompre_envois(const std::string& raison) {
    int n = 0;
    _ecrire([&](Connexion& cx) {
        // This returns message ids rather than phone numbers, so _maj_envois, which expects a
        // number in column 0, can't be used on it.
        Instruction maj(cx,
                        "UPDATE envois_meta SET etat = 'echec', raison = ?, maj = ?, incertain = 1 "
                        "WHERE etat = 'en_cours' RETURNING message_id");
        maj.lier_tout(raison, maintenant());
        // The ids are gathered and the statement reset before the hand-overs, which write on the
        // same connection.
        std::vector<long long> echoues;
        while (maj.ligne_suivante()) echoues.push_back(maj.entier(0));
        maj.reinitialiser();
        for (long long id : echoues) _confier_echec(cx, id, raison);
        n = static_cast<int>(echoues.size());
    });
    return n;
}

// The inner query takes the latest sends and the outer one puts them back in order: with sends 5,
// 8 and 9 and a limit of 2, it picks 9 and 8 and returns 8, then 9.
std::vector<Store::Envoi> Envois::envois(const std::string& telephone, long long limite) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT * FROM (SELECT e.message_id, e.etat, COALESCE(e.raison, ''), m.auteur, "
                   "e.incertain "
                   "FROM conversations c JOIN envois_meta e ON e.conversation_id = c.id "
                   "JOIN messages m ON m.id = e.message_id "
                   "WHERE c.telephone = ? ORDER BY e.message_id DESC LIMIT ?) ORDER BY 1");
    // SQLite reads a negative LIMIT as no limit at all, so it is brought up to 0, which returns
    // nothing.
    st.lier_tout(telephone, std::max(limite, 0LL));
    std::vector<Envoi> liste;
    while (st.ligne_suivante())
        liste.push_back(
            {st.entier(0), st.texte(1), st.texte(2), auteur_de(st.vue(3)), st.entier(4) != 0});
    return liste;
}

// Only the send with the highest message id counts for a conversation: a failure followed by a
// newer send that didn't fail is no longer listed.
std::vector<long long> Envois::conversations_en_echec() const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT e.conversation_id FROM envois_meta e WHERE e.etat = 'echec' AND "
                   "e.message_id = (SELECT MAX(message_id) FROM envois_meta "
                   "WHERE conversation_id = e.conversation_id)");
    std::vector<long long> ids;
    while (st.ligne_suivante()) ids.push_back(st.entier(0));
    return ids;
}

// The LEFT JOIN keeps messages that have no send row; their e.etat is then NULL, which leaves
// `envoi` empty. Nothing is returned only when the message or its conversation doesn't exist.
std::optional<Store::AEnvoyer> Envois::a_envoyer(long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT c.telephone, m.auteur, m.texte, COALESCE(e.modele, ''), e.etat, "
                   "COALESCE(e.raison, ''), e.incertain FROM messages m "
                   "JOIN conversations c ON c.id = m.conversation_id "
                   "LEFT JOIN envois_meta e ON e.message_id = m.id WHERE m.id = ?");
    st.lier(1, message_id);
    if (!st.ligne_suivante()) return std::nullopt;
    AEnvoyer a{st.texte(0), auteur_de(st.vue(1)), st.texte(2), st.texte(3), std::nullopt};
    if (!st.est_nul(4))
        a.envoi = Envoi{message_id, st.texte(4), st.texte(5), a.auteur, st.entier(6) != 0};
    return a;
}

// Reads lectures_meta, which holds the ids of received messages; the ids of our own sends are in
// envois_meta and are not found here.
std::optional<std::string> Envois::meta_id_recu(long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT meta_id FROM lectures_meta WHERE message_id = ?");
    st.lier(1, message_id);
    if (!st.ligne_suivante()) return std::nullopt;
    return st.texte(0);
}

// "Latest" goes by message id, not by time. The time is `ecrit` when it is set, else `cree`, and
// meta_id is empty when the message has no row in lectures_meta.
std::optional<Store::DernierClient> Envois::dernier_client(const std::string& telephone) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT m.id, COALESCE(m.ecrit, m.cree), COALESCE(l.meta_id, '') "
                   "FROM conversations c "
                   "JOIN messages m ON m.conversation_id = c.id "
                   "LEFT JOIN lectures_meta l ON l.message_id = m.id "
                   "WHERE c.telephone = ? AND m.auteur = 'client' ORDER BY m.id DESC LIMIT 1");
    st.lier(1, telephone);
    if (!st.ligne_suivante()) return std::nullopt;
    return DernierClient{st.entier(0), st.texte(1), st.texte(2)};
}

}  // namespace velk::store
