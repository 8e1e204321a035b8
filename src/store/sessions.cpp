// Console sessions: the record behind each session cookie, so that the
// server can end a session whatever copy of its cookie is kept.
#include "commun/crypto.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

// The ids are 256-bit random values: a hash under a fixed label is enough.
std::string Comptes::_empreinte_session(const std::string& id) {
    return crypto::hmac_sha256_hex("velk-session", id);
}

void Comptes::creer_session(const std::string& id, long long uid, long long expire_a,
                            long long maintenant, const std::string& remplace) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM sessions WHERE expire <= ?").lier(1, maintenant).executer();
        if (!remplace.empty())
            Instruction(cx, "DELETE FROM sessions WHERE id = ?")
                .lier(1, _empreinte_session(remplace))
                .executer();
        Instruction(cx, "INSERT INTO sessions (id, utilisateur_id, expire) VALUES (?, ?, ?)")
            .lier_tout(_empreinte_session(id), uid, expire_a)
            .executer();
    });
}

std::optional<Store::SessionConsole> Comptes::session(const std::string& id,
                                                      long long maintenant) const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT utilisateur_id, expire FROM sessions WHERE id = ? AND expire > ?");
    st.lier_tout(_empreinte_session(id), maintenant);
    if (!st.ligne_suivante()) return std::nullopt;
    return SessionConsole{st.entier(0), st.entier(1)};
}

void Comptes::prolonger_session(const std::string& id, long long expire_a) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "UPDATE sessions SET expire = ? WHERE id = ?")
            .lier_tout(expire_a, _empreinte_session(id))
            .executer();
    });
}

void Comptes::fermer_session(const std::string& id) {
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM sessions WHERE id = ?")
            .lier(1, _empreinte_session(id))
            .executer();
    });
}

}  // namespace velk::store
