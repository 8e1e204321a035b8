// The few kinds of failure that modules report, so that the edge of the web
// frame alone decides what each becomes (web/erreurs_http.h).
#pragma once

#include <stdexcept>
#include <string>

namespace velk {

enum class TypeErreur {
    invalide,      // what was asked cannot be done as asked
    refus,         // not allowed
    introuvable,   // no such thing
    indisponible,  // a resource cannot serve now: full disk, read-only or busy database
    delai,         // waited too long
    interne,       // anything else
};

class Erreur : public std::runtime_error {
  public:
    // `cause` names what is unavailable in a few words (e.g. "disque_plein"),
    // for the page that tells the team what to do; empty when there is nothing to add.
    Erreur(TypeErreur type, const std::string& message, std::string cause = {})
        : std::runtime_error(message), type_(type), cause_(std::move(cause)) {}
    TypeErreur type() const noexcept { return type_; }
    const std::string& cause() const noexcept { return cause_; }

  private:
    TypeErreur type_;
    std::string cause_;
};

}  // namespace velk
