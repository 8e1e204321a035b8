// Accounts: users, shops, quick replies and the console's sessions.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

// A shop name that another shop already has.
class NomDejaUtilise : public Erreur {
  public:
    NomDejaUtilise() : Erreur(TypeErreur::invalide, "Nom déjà utilisé") {}
};

class Comptes : protected virtual Base {
  protected:
    Comptes() {}

  public:
    Json utilisateurs(bool actifs_seulement = false) const;
    // By id when `uid` is given (0 included), else by login name (ASCII case ignored).
    std::optional<Json> utilisateur(std::optional<long long> uid,
                                    std::string_view identifiant = {}) const;
    long long creer_utilisateur(const std::string& identifiant, const std::string& nom,
                                const std::string& hash_mdp, const std::string& role,
                                std::optional<long long> boutique_id = {});
    // Sessions of the user that an update ends in its own transaction: all
    // of them but `sauf` (empty: all).
    struct FinSessions {
        std::string sauf;
    };
    // Only nom, role, actif, boutique_id, mot_de_passe are taken.
    void maj_utilisateur(long long uid, const Json& champs,
                         const std::optional<FinSessions>& fin = std::nullopt);
    long long nb_admins_actifs() const;
    Json boutiques() const;
    // Both throw NomDejaUtilise when another shop has the name.
    long long creer_boutique(const std::string& nom);
    // ErreurBase (SQLITE_CONSTRAINT_UNIQUE) when another shop has the name.
    void renommer_boutique(long long bid, const std::string& nom);
    void supprimer_boutique(long long bid);
    Json reponses_rapides() const;
    // Updates quick reply `rid` when given and not 0, else inserts one.
    void enregistrer_reponse_rapide(const std::string& titre, const std::string& texte,
                                    std::optional<long long> rid = {});
    void supprimer_reponse_rapide(long long rid);

    // ---- console sessions ----
    // Times are Unix seconds of the caller's clock. A session is valid while
    // its expiry is after `maintenant`; a user's sessions go with the user.
    // Records hold a keyed hash of the id, never the id: a copy of the
    // database (a backup) cannot make the cookie of a live session.
    // Records a session of user `uid` in place of session `remplace` (when
    // not empty); sessions expired at `maintenant` go. Returns false when the
    // database cannot write now (full disk, read-only, held): the session is
    // then kept in memory, valid as a recorded one, and `remplace` ended
    // there, until a later session write records them (creer_session,
    // prolonger_session); a restart before that forgets them.
    bool creer_session(const std::string& id, long long uid, long long expire_a,
                       long long maintenant, const std::string& remplace = {});
    struct SessionConsole {
        long long utilisateur_id;
        long long expire;
    };
    // The session when it is still valid.
    std::optional<SessionConsole> session(const std::string& id, long long maintenant) const;
    // Also records the sessions kept in memory.
    void prolonger_session(const std::string& id, long long expire_a);
    // A session kept in memory ends there, even when the database cannot write.
    void fermer_session(const std::string& id);

    // ---- addresses that logged in ----
    // `groupe` (an address, or its network) logged in at `maintenant`
    // (Unix seconds); those older than `oubli` are forgotten.
    void retenir_adresse(const std::string& groupe, long long maintenant, long long oubli);
    // Whether `groupe` logged in after `depuis`.
    bool adresse_connue(const std::string& groupe, long long depuis) const;

  private:
    // What the sessions table holds for session `id`.
    static std::string _empreinte_session(const std::string& id);
    // One write of the sessions table that also records the changes kept
    // in memory; they leave memory once committed.
    void _ecrire_sessions(const std::function<void(Connexion&)>& ecrire);
    // The user's sessions kept in memory end, but `sauf` (a record id).
    void _finir_en_memoire(long long uid, const std::string& sauf);

    // Session changes the database could not take yet, by record id: new
    // sessions, and ended ones whose row may still be there.
    struct SessionsEnAttente {
        std::map<std::string, SessionConsole> nouvelles;
        std::set<std::string> finies;
    };
    mutable std::mutex _attente_verrou;  // _attente, taken alone
    SessionsEnAttente _attente;
};

}  // namespace velk::store
