// Console users, shops and quick replies: the schema's constraints are the
// only rules here; validation and messages belong to the calling pages.
#include <sqlite3.h>

#include <array>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Ends with a space so that a WHERE clause can be appended directly. The rows read through it
// include mot_de_passe.
constexpr std::string_view SELECT_UTILISATEUR =
    "SELECT id, identifiant, nom, mot_de_passe, role, boutique_id, actif, cree FROM utilisateurs ";

// The only columns maj_utilisateur can change: identifiant and cree are absent, so passing them
// has no effect. These names are pasted into the SQL text, so they must stay fixed column names
// and never come from input.
constexpr std::array<std::string_view, 5> CHAMPS_UTILISATEUR{"nom", "role", "actif", "boutique_id",
                                                             "mot_de_passe"};

}  // namespace

// The LEFT JOIN keeps users who have no shop, with a null boutique.
Json Comptes::utilisateurs(bool actifs_seulement) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT u.id, u.identifiant, u.nom, u.mot_de_passe, u.role, u.boutique_id, "
                   "u.actif, u.cree, b.nom AS boutique FROM utilisateurs u "
                   "LEFT JOIN boutiques b ON b.id = u.boutique_id "
                   "WHERE u.actif = 1 OR NOT ? ORDER BY u.nom");
    // With true bound as 1, NOT ? is 0 and only rows with actif = 1 pass; with 0, NOT ? is 1 and
    // every user is listed.
    st.lier(1, static_cast<long long>(actifs_seulement));
    return st.lignes();
}

// Looks up by id when uid is given, even if identifiant is also filled. With neither, it returns
// nullopt without taking a connection.
std::optional<Json> Comptes::utilisateur(std::optional<long long> uid,
                                         std::string_view identifiant) const {
    if (!uid && identifiant.empty()) return std::nullopt;
    auto cx = _cx();
    // The column's NOCASE collation applies to the comparison with the parameter.
    Instruction st(
        *cx, std::string(SELECT_UTILISATEUR) + (uid ? "WHERE id = ?" : "WHERE identifiant = ?"));
    if (uid)
        st.lier(1, *uid);
    else
        st.lier(1, identifiant);
    if (!st.ligne_suivante()) return std::nullopt;
    return st.ligne();
}

long long Comptes::creer_utilisateur(const std::string& identifiant, const std::string& nom,
                                     const std::string& hash_mdp, const std::string& role,
                                     std::optional<long long> boutique_id) {
    long long id = 0;
    _ecrire([&](Connexion& cx) {
        Instruction(
            cx,
            "INSERT INTO utilisateurs (identifiant, nom, mot_de_passe, role, boutique_id, cree) "
            "VALUES (?, ?, ?, ?, ?, ?)")
            .lier_tout(identifiant, nom, hash_mdp, role, boutique_id, maintenant())
            .executer();
        // Read inside the write, because the last inserted id belongs to the shared writing
        // connection and a later write in the queue could replace it.
        id = cx.dernier_id();
    });
    return id;
}

// Builds one UPDATE from the keys of champs found in CHAMPS_UTILISATEUR and ignores the others.
// When fin is set, the user's sessions other than fin->sauf are deleted in the same write, so both
// changes commit or neither does.
void Comptes::maj_utilisateur(long long uid, const Json& champs,
                              const std::optional<FinSessions>& fin) {
    std::string sql;
    std::vector<const Json*> valeurs;
    for (auto nom : CHAMPS_UTILISATEUR) {
        auto it = champs.find(nom);
        if (it == champs.end()) continue;
        // The first field found opens the statement and later ones add a comma: nom and actif give
        // "UPDATE utilisateurs SET nom = ?, actif = ?", in the order of the list, not of champs.
        sql.append(sql.empty() ? "UPDATE utilisateurs SET " : ", ").append(nom).append(" = ?");
        // Points into champs without copying, so champs must outlive the write below.
        valeurs.push_back(&*it);
    }
    // With fin but no known field, the write still runs for the sessions alone, and the sql text
    // is left unused.
    if (valeurs.empty() && !fin) return;
    sql += " WHERE id = ?";
    if (fin) _finir_en_memoire(uid, _empreinte_session(fin->sauf));

    _ecrire([&](Connexion& cx) {
        if (!valeurs.empty()) {
            Instruction st(cx, sql);
            int i = 0;
            // SQLite numbers parameters from 1, hence the increment before use: two fields take 1
            // and 2, and uid takes 3.
            for (const Json* v : valeurs) st.lier(++i, *v);
            st.lier(++i, uid).executer();
        }
        if (fin)
            Instruction(cx, "DELETE FROM sessions WHERE utilisateur_id = ? AND id <> ?")
                .lier_tout(uid, _empreinte_session(fin->sauf))
                .executer();
    });
}

long long Comptes::nb_admins_actifs() const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT COUNT(*) FROM utilisateurs WHERE role = 'admin' AND actif = 1");
    // COUNT(*) without GROUP BY yields exactly one row, even when nobody matches, so the result
    // needs no test.
    st.ligne_suivante();
    return st.entier(0);
}

Json Comptes::boutiques() const {
    auto cx = _cx();
    return Instruction(*cx, "SELECT id, nom FROM boutiques ORDER BY nom").lignes();
}

namespace {

// Runs a write of a shop's name; the unique index refuses a name in use.
template <class Ecriture>
void ecrire_nom_de_boutique(Ecriture&& ecriture) {
    try {
        ecriture();
    } catch (const ErreurBase& erreur) {
        // Only the extended code for a unique index becomes NomDejaUtilise; other refusals, such
        // as a busy database or another constraint, go on unchanged.
        if (erreur.code() == SQLITE_CONSTRAINT_UNIQUE) throw NomDejaUtilise();
        throw;
    }
}

}  // namespace

long long Comptes::creer_boutique(const std::string& nom) {
    long long id = 0;
    _ecrire([&](Connexion& cx) {
        ecrire_nom_de_boutique([&] {
            Instruction(cx, "INSERT INTO boutiques (nom) VALUES (?)").lier(1, nom).executer();
        });
        // Reached only when the insert succeeded, since a refused name leaves the callback by
        // exception.
        id = cx.dernier_id();
    });
    return id;
}

// An unknown bid matches no row and ends without an error. Giving a shop the name it already has
// does not conflict with itself.
void Comptes::renommer_boutique(long long bid, const std::string& nom) {
    _ecrire([&](Connexion& cx) {
        ecrire_nom_de_boutique([&] {
            Instruction(cx, "UPDATE boutiques SET nom = ? WHERE id = ?")
                .lier_tout(nom, bid)
                .executer();
        });
    });
}

void Comptes::supprimer_boutique(long long bid) {
    // ON DELETE SET NULL detaches its users and conversations.
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM boutiques WHERE id = ?").lier(1, bid).executer();
    });
}

Json Comptes::reponses_rapides() const {
    auto cx = _cx();
    return Instruction(*cx, "SELECT id, titre, texte FROM reponses_rapides ORDER BY titre")
        .lignes();
}

// Updates the reply rid, or inserts a new one when rid is absent or 0. A nonzero rid that no
// longer exists changes nothing and does not fall back to an insert.
void Comptes::enregistrer_reponse_rapide(const std::string& titre, const std::string& texte,
                                         std::optional<long long> rid) {
    _ecrire([&](Connexion& cx) {
        if (rid && *rid != 0)
            Instruction(cx, "UPDATE reponses_rapides SET titre = ?, texte = ? WHERE id = ?")
                .lier_tout(titre, texte, *rid)
                .executer();
        else
            Instruction(cx, "INSERT INTO reponses_rapides (titre, texte) VALUES (?, ?)")
                .lier_tout(titre, texte)
                .executer();
    });
}

// Deleting an id that is already gone is not an error: no row matches.
void Comptes::supprimer_reponse_rapide(long long rid) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM reponses_rapides WHERE id = ?").lier(1, rid).executer();
    });
}

}  // namespace velk::store
