// What the assistant does for the team: the replies it drafted (asked, then
// sent as written or edited), the ready-notices sent for a repair, the time
// of the latest hand-off, and this month's figures. Rows go with their conversation when it is
// erased.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class Assistance : protected virtual Base {
  protected:
    Assistance() {}

  public:
    // A draft asked by `utilisateur_id`; `texte` absent when none came. Its id.
    long long noter_proposition(const std::string& telephone, long long utilisateur_id,
                                const std::optional<std::string>& texte);
    // The text of draft `id` if it is the conversation's, came, and was not sent yet.
    std::optional<std::string> proposition_a_envoyer(long long id,
                                                     const std::string& telephone) const;
    // Draft `id` went out as message `message_id`, edited or as written; once.
    void proposition_envoyee(long long id, const std::string& telephone, long long message_id,
                             bool modifiee);

    // The ready-notice of repair `reference` went out as message `message_id`.
    void noter_avis_pret(const std::string& telephone, const std::string& reference,
                         long long message_id, long long utilisateur_id);
    // When each repair of the conversation was last notified, by reference.
    std::map<std::string, std::string> avis_prets(const std::string& telephone) const;

    // The channel of the conversation of key `cle`, if there is one (none is created).
    std::optional<std::string> canal(const std::string& cle) const;
    // When the agent last handed the conversation over (its `transfert` event).
    std::optional<std::string> dernier_transfert(const std::string& telephone) const;

    // Since `depuis` ("%Y-%m-%d %H:%M:%S"): propositions (asked),
    // telles_quelles and modifiees (sent), avis_prets.
    Json chiffres_assistance(const std::string& depuis) const;
};

}  // namespace velk::store
