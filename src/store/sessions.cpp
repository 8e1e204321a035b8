// Console sessions: the record behind each session cookie, so that the
// server can end a session whatever copy of its cookie is kept. When the
// database cannot write, a login still opens a session: it waits in memory
// for the next write of the table.
#include "commun/crypto.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

// The ids are 256-bit random values: a hash under a fixed label is enough.
std::string Comptes::_empreinte_session(const std::string& id) {
    return crypto::hmac_sha256_hex("velk-session", id);
}

// What was ended while the write ran stays among the ended ones: its row,
// maybe just written, goes at the next write.
void Comptes::_ecrire_sessions(const std::function<void(Connexion&)>& ecrire) {
    SessionsEnAttente prises;
    {
        std::lock_guard verrou(_attente_verrou);
        prises = _attente;
    }
    _ecrire([&](Connexion& cx) {
        Instruction fin(cx, "DELETE FROM sessions WHERE id = ?");
        for (const auto& id : prises.finies) {
            fin.lier(1, id).executer();
            fin.reinitialiser();
        }
        Instruction ins(cx,
                        "INSERT OR REPLACE INTO sessions (id, utilisateur_id, expire) "
                        "VALUES (?, ?, ?)");
        for (const auto& [id, s] : prises.nouvelles) {
            ins.lier_tout(id, s.utilisateur_id, s.expire).executer();
            ins.reinitialiser();
        }
        ecrire(cx);
    });
    std::lock_guard verrou(_attente_verrou);
    for (const auto& id : prises.finies) _attente.finies.erase(id);
    for (const auto& [id, s] : prises.nouvelles)
        if (auto it = _attente.nouvelles.find(id);
            it != _attente.nouvelles.end() && it->second.expire == s.expire)
            _attente.nouvelles.erase(it);
}

void Comptes::_finir_en_memoire(long long uid, const std::string& sauf) {
    std::lock_guard verrou(_attente_verrou);
    std::erase_if(_attente.nouvelles, [&](const auto& entree) {
        if (entree.second.utilisateur_id != uid || entree.first == sauf) return false;
        _attente.finies.insert(entree.first);
        return true;
    });
}

bool Comptes::creer_session(const std::string& id, long long uid, long long expire_a,
                            long long maintenant, const std::string& remplace) {
    const std::string empreinte = _empreinte_session(id);
    const std::string ancienne = remplace.empty() ? "" : _empreinte_session(remplace);
    try {
        _ecrire_sessions([&](Connexion& cx) {
            Instruction(cx, "DELETE FROM sessions WHERE expire <= ?")
                .lier(1, maintenant)
                .executer();
            if (!ancienne.empty())
                Instruction(cx, "DELETE FROM sessions WHERE id = ?").lier(1, ancienne).executer();
            Instruction(cx, "INSERT INTO sessions (id, utilisateur_id, expire) VALUES (?, ?, ?)")
                .lier_tout(empreinte, uid, expire_a)
                .executer();
        });
        return true;
    } catch (const Erreur& e) {
        if (e.type() != TypeErreur::indisponible) throw;
    }
    std::lock_guard verrou(_attente_verrou);
    std::erase_if(_attente.nouvelles,
                  [&](const auto& entree) { return entree.second.expire <= maintenant; });
    if (!ancienne.empty()) {
        _attente.nouvelles.erase(ancienne);
        _attente.finies.insert(ancienne);
    }
    _attente.nouvelles[empreinte] = {uid, expire_a};
    return false;
}

std::optional<Store::SessionConsole> Comptes::session(const std::string& id,
                                                      long long maintenant) const {
    const std::string empreinte = _empreinte_session(id);
    {
        std::lock_guard verrou(_attente_verrou);
        if (_attente.finies.contains(empreinte)) return std::nullopt;
    }
    {
        auto cx = _cx();
        Instruction st(*cx,
                       "SELECT utilisateur_id, expire FROM sessions WHERE id = ? AND expire > ?");
        st.lier_tout(empreinte, maintenant);
        if (st.ligne_suivante()) return SessionConsole{st.entier(0), st.entier(1)};
    }
    std::lock_guard verrou(_attente_verrou);
    auto it = _attente.nouvelles.find(empreinte);
    if (it == _attente.nouvelles.end() || it->second.expire <= maintenant) return std::nullopt;
    return it->second;
}

void Comptes::prolonger_session(const std::string& id, long long expire_a) {
    const std::string empreinte = _empreinte_session(id);
    {
        std::lock_guard verrou(_attente_verrou);
        if (auto it = _attente.nouvelles.find(empreinte); it != _attente.nouvelles.end())
            it->second.expire = expire_a;
    }
    _ecrire_sessions([&](Connexion& cx) {
        Instruction(cx, "UPDATE sessions SET expire = ? WHERE id = ?")
            .lier_tout(expire_a, empreinte)
            .executer();
    });
}

void Comptes::fermer_session(const std::string& id) {
    const std::string empreinte = _empreinte_session(id);
    bool en_memoire = false;
    {
        std::lock_guard verrou(_attente_verrou);
        en_memoire = _attente.nouvelles.erase(empreinte) > 0;
        if (en_memoire) _attente.finies.insert(empreinte);
    }
    if (en_memoire) {
        // Ended already; its row, if a write just made it, goes now or at the next write.
        try {
            _ecrire_sessions([](Connexion&) {});
        } catch (const Erreur& e) {
            if (e.type() != TypeErreur::indisponible) throw;
        }
        return;
    }
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM sessions WHERE id = ?").lier(1, empreinte).executer();
    });
}

// The addresses that logged in, so that their logins go first after a restart too.
void Comptes::retenir_adresse(const std::string& groupe, long long maintenant, long long oubli) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM adresses_connues WHERE derniere < ?")
            .lier(1, oubli)
            .executer();
        Instruction(cx,
                    "INSERT INTO adresses_connues (groupe, derniere) VALUES (?, ?) "
                    "ON CONFLICT(groupe) DO UPDATE SET derniere = max(derniere, excluded.derniere)")
            .lier_tout(groupe, maintenant)
            .executer();
    });
}

bool Comptes::adresse_connue(const std::string& groupe, long long depuis) const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT 1 FROM adresses_connues WHERE groupe = ? AND derniere > ?");
    st.lier_tout(groupe, depuis);
    return st.ligne_suivante();
}

}  // namespace velk::store
