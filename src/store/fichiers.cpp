// Files of messages: the customers' ones fetched from Meta, the team's sent,
// and their retention.
#include <algorithm>
#include <vector>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Shared start of the queries that return whole files. lire reads these columns by position, so
// adding or moving one means changing lire and the order of Fichier's fields as well. The trailing
// space lets callers append their WHERE directly.
constexpr const char* COLONNES =
    "SELECT f.id, f.message_id, c.telephone, f.sens, COALESCE(f.media_id, ''), f.type, f.mime, "
    "f.nom, f.taille, COALESCE(f.stockage, ''), f.etat, COALESCE(f.raison, ''), f.essais, f.cree "
    "FROM fichiers f JOIN conversations c ON c.id = f.conversation_id ";

// Builds the file from the current row, with columns 0 to 13 in the order Fichier declares its
// fields; the statement must be on a row.
Store::Fichier lire(const Instruction& st) {
    return {st.entier(0), st.entier(1), st.texte(2),   st.texte(3),  st.texte(4),
            st.texte(5),  st.texte(6),  st.texte(7),   st.entier(8), st.texte(9),
            st.texte(10), st.texte(11), st.entier(12), st.texte(13)};
}

std::vector<Store::Fichier> tous(Instruction& st) {
    std::vector<Store::Fichier> liste;
    while (st.ligne_suivante()) liste.push_back(lire(st));
    return liste;
}

}  // namespace

// Announces a change on the conversation that owns the file, found through the file's row. If the
// file no longer exists, nothing is announced.
void Fichiers::_changement_fichier(Connexion& cx, long long id) {
    // The console shows the file's new state.
    Instruction st(cx,
                   "SELECT c.telephone FROM fichiers f JOIN conversations c "
                   "ON c.id = f.conversation_id WHERE f.id = ?");
    st.lier(1, id);
    if (st.ligne_suivante()) _changement({st.texte(0), 0, {}, false, {}});
    st.reinitialiser();
}

std::optional<Store::Fichier> Fichiers::fichier(long long id) const {
    auto cx = _cx();
    Instruction st(*cx, std::string(COLONNES) + "WHERE f.id = ?");
    st.lier(1, id);
    if (!st.ligne_suivante()) return std::nullopt;
    return lire(st);
}

// Should a message have several files, the one with the lowest id is returned.
std::optional<Store::Fichier> Fichiers::fichier_du_message(long long message_id) const {
    auto cx = _cx();
    Instruction st(*cx, std::string(COLONNES) + "WHERE f.message_id = ? ORDER BY f.id LIMIT 1");
    st.lier(1, message_id);
    if (!st.ligne_suivante()) return std::nullopt;
    return lire(st);
}

// A file whose fetch failed without being final is still 'attente', so it comes back here for the
// next attempt.
std::vector<Store::Fichier> Fichiers::fichiers_en_attente() const {
    auto cx = _cx();
    Instruction st(*cx, std::string(COLONNES) + "WHERE f.etat = 'attente' ORDER BY f.id");
    return tous(st);
}

std::vector<Store::Fichier> Fichiers::fichiers(const std::string& telephone,
                                               long long limite) const {
    auto cx = _cx();
    // The inner query keeps the files of the latest messages, and ORDER BY 2 sorts them again by
    // message_id, oldest first. A negative limit becomes 0, since SQLite would take it as
    // unlimited.
    Instruction st(*cx, "SELECT * FROM (" + std::string(COLONNES) +
                            "WHERE c.telephone = ? ORDER BY f.message_id DESC LIMIT ?) ORDER BY 2");
    st.lier_tout(telephone, std::max(limite, 0LL));
    return tous(st);
}

void Fichiers::fichier_pret(long long id, const std::string& stockage, const std::string& mime,
                            long long taille) {
    // Success counts as an attempt too and clears the reason of earlier failures. The type and
    // size given here replace those already in the row.
    _ecrire([&](Connexion& cx) {
        Instruction(cx,
                    "UPDATE fichiers SET etat = 'pret', stockage = ?, mime = ?, taille = ?, "
                    "raison = NULL, essais = essais + 1, maj = ? WHERE id = ?")
            .lier_tout(stockage, mime, taille, maintenant(), id)
            .executer();
        // Its customer was erased meanwhile: the caller removes the bytes.
        if (cx.changements() == 0) throw Erreur(TypeErreur::introuvable, "Fichier effacé");
        _changement_fichier(cx, id);
    });
}

// The condition on 'attente' keeps a late failure from undoing a file that is already 'pret' or
// 'efface'.
void Fichiers::fichier_echoue(long long id, const std::string& raison, bool definitif) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx,
                    "UPDATE fichiers SET etat = ?, raison = ?, essais = essais + 1, maj = ? "
                    "WHERE id = ? AND etat = 'attente'")
            .lier_tout(definitif ? "echec" : "attente", raison, maintenant(), id)
            .executer();
        // A failure that isn't final leaves the state as it was, so there is no new state to
        // announce.
        if (definitif) _changement_fichier(cx, id);
    });
}

bool Fichiers::fichier_a_reprendre(long long id) {
    bool repris = false;
    _ecrire([&](Connexion& cx) {
        // Limited to received files, the ones that are fetched; a file the team sent is never put
        // back to 'attente'. The attempt count carries on from where it was.
        Instruction(cx,
                    "UPDATE fichiers SET etat = 'attente', maj = ? "
                    "WHERE id = ? AND etat = 'echec' AND sens = 'recu'")
            .lier_tout(maintenant(), id)
            .executer();
        // Tells whether the file met all the conditions; an unknown id gives false like any other
        // refusal.
        repris = cx.changements() > 0;
        if (repris) _changement_fichier(cx, id);
    });
    return repris;
}

long long Fichiers::ajouter_fichier_a_envoyer(const std::string& telephone,
                                              const std::string& texte, long long utilisateur_id,
                                              const Fichier& f) {
    return _ecrire_conversation(telephone, [&](Connexion& cx, long long conv) {
        // One time for the send and the file rows, so that they agree exactly.
        const std::string maj = maintenant();
        long long id = _inserer(cx, conv, Auteur::technicien, texte, utilisateur_id);
        Instruction(cx,
                    "INSERT INTO envois_meta (message_id, conversation_id, etat, maj) "
                    "VALUES (?, ?, 'en_cours', ?)")
            .lier_tout(id, conv, maj)
            .executer();
        // Only type, mime, nom, taille and stockage are taken from `f`; its id, state and
        // direction are ignored. The row is 'pret' at once, so the bytes must already be kept
        // under f.stockage.
        Instruction(cx,
                    "INSERT INTO fichiers (message_id, conversation_id, sens, type, mime, nom, "
                    "taille, stockage, etat, cree, maj) "
                    "VALUES (?, ?, 'envoye', ?, ?, ?, ?, ?, 'pret', ?, ?)")
            .lier_tout(id, conv, f.type, f.mime, f.nom, f.taille, f.stockage, maj, maj)
            .executer();
        return id;
    });
}

std::vector<Store::Fichier> Fichiers::fichiers_gardes_avant(const std::string& avant,
                                                            long long limite) const {
    auto cx = _cx();
    // The comparison is strict: a file stored exactly at `avant` stays. Sent and received files
    // are both included, and after fichier_efface a file no longer matches, so repeated calls move
    // on to the next ones.
    Instruction st(*cx, std::string(COLONNES) +
                            "WHERE f.etat = 'pret' AND f.cree < ? ORDER BY f.cree LIMIT ?");
    st.lier_tout(avant, std::max(limite, 0LL));
    return tous(st);
}

// Only the state changes; the row keeps its name and size, but octets_fichiers stops counting it
// because it is no longer 'pret'.
void Fichiers::fichier_efface(long long id) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "UPDATE fichiers SET etat = 'efface', maj = ? WHERE id = ?")
            .lier_tout(maintenant(), id)
            .executer();
        _changement_fichier(cx, id);
    });
}

long long Fichiers::octets_fichiers() const {
    auto cx = _cx();
    // SUM over no rows is NULL, hence the COALESCE to 0. An aggregate without GROUP BY gives
    // exactly one row, so it is read without testing for one.
    Instruction st(*cx, "SELECT COALESCE(SUM(taille), 0) FROM fichiers WHERE etat = 'pret'");
    st.ligne_suivante();
    return st.entier(0);
}

}  // namespace velk::store
