// Who a conversation is with. Today a customer is known by their phone
// number; every module keys a customer by this type, never by a bare
// string, so that another identifier joins it as one more field.
#pragma once

#include <string>
#include <utility>

namespace velk {

struct Client {
    Client() = default;
    explicit Client(std::string telephone_) : telephone(std::move(telephone_)) {}

    std::string telephone;  // digits only, 8 to 15 of them

    bool operator==(const Client&) const = default;
};

}  // namespace velk
