// Who a conversation is with. WhatsApp knows a customer by their phone
// number, by a user id scoped to the business (when they adopted a
// username, the number may be withheld), or by both. Every module keys a
// customer by this type, never by a bare string.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velk {

// A business-scoped user id: two upper-case letters, a dot, then letters,
// digits and dots (e.g. "FR.1502576394655843"), 140 characters at most.
// Never all digits, so it is never mistaken for a number.
bool est_id_utilisateur(std::string_view texte);

struct Client {
    Client() = default;
    // From a conversation's key: a number, or a user id when no number is known.
    explicit Client(std::string cle) {
        if (est_id_utilisateur(cle))
            user_id = std::move(cle);
        else
            telephone = std::move(cle);
    }
    static Client de(std::string telephone_, std::string user_id_) {
        Client c;
        c.telephone = std::move(telephone_);
        c.user_id = std::move(user_id_);
        return c;
    }

    std::string telephone;  // digits only, 8 to 15 of them; empty when withheld
    std::string user_id;    // business-scoped user id; empty when not known

    // The conversation's key: the number when known, else the user id.
    const std::string& cle() const { return telephone.empty() ? user_id : telephone; }

    bool operator==(const Client&) const = default;
};

inline bool est_id_utilisateur(std::string_view t) {
    auto majuscule = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto permis = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.';
    };
    if (t.size() < 4 || t.size() > 140 || !majuscule(t[0]) || !majuscule(t[1]) || t[2] != '.')
        return false;
    for (char c : t.substr(3))
        if (!permis(c)) return false;
    return t.back() != '.';
}

}  // namespace velk
