// Repair-status sources: where the agent reads the state of a customer's
// repairs. The number given is always the one that is writing, never one
// typed in a message, so a source can only reveal that number's own files.
//
// A source is immutable once built and shared as std::shared_ptr<const Source>;
// suivi() may run on any number of threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commun/erreurs.h"
#include "commun/json.h"

namespace velk::sources {

// A source's answer: the customer's record ({"client_connu", "prenom",
// "reparations"}, as the source gave it), or why it could not be read: an
// Erreur of kind indisponible whose text is a French sentence the agent may
// pass on to the customer.
class Suivi {
  public:
    Suivi(Json fiche) : resultat_(std::move(fiche)) {}
    Suivi(Erreur echec) : resultat_(std::move(echec)) {}

    // Null when the source failed.
    const Json* fiche() const { return std::get_if<Json>(&resultat_); }
    // Null when the source answered.
    const Erreur* echec() const { return std::get_if<Erreur>(&resultat_); }

  private:
    std::variant<Json, Erreur> resultat_;
};

// A failure to read the repairs, told to the customer as `phrase`.
Erreur indisponible(const std::string& phrase);

class Source {
  public:
    virtual ~Source() = default;

    // "atelier" or "demo"; shown in the console.
    virtual std::string nom() const = 0;

    // Never throws: a failure is an answer too.
    virtual Suivi suivi(const std::string& telephone,
                        const std::optional<std::string>& reference = {}) const = 0;
};

// The decimal digits of a text, in order.
std::string chiffres(std::string_view numero);

inline constexpr const char* INDISPONIBLE =
    "Le suivi des réparations est indisponible pour le moment";
inline constexpr const char* INJOIGNABLE = "VELK Atelier est injoignable pour le moment";

inline constexpr const char* SANS_NUMERO =
    "Le dossier ne se lit que pour le numéro que WhatsApp donne, et ce client écrit sans "
    "numéro";

// What of a record reaches the agent and the console: its plain values
// (texts cut to MAX_TEXTE_FICHE code points), the first MAX_REPARATIONS
// repairs with their plain values, and when more came, a "note" that says
// how many were left out. A valid answer of megabytes from a workshop system
// must not go whole to the model.
inline constexpr std::size_t MAX_REPARATIONS = 10;
inline constexpr std::size_t MAX_TEXTE_FICHE = 300;
Json borner_fiche(const Json& fiche);

// The one way a number's repairs are read, by the agent's tool and by the
// console alike: source->suivi for that number, where a missing source, a
// throw or an answer that is not a record becomes the failure INDISPONIBLE;
// a record comes bounded (borner_fiche).
// A customer whose number WhatsApp withholds (no digits) reads no file at
// all, not even by reference: the failure SANS_NUMERO.
Suivi lire_suivi(const Source* source, const std::string& telephone,
                 const std::optional<std::string>& reference = {});

// Fictitious customers from the demonstration file, for trying the agent
// without touching real data.
class DemoSource final : public Source {
  public:
    // Takes the file's text; throws std::runtime_error when it is not JSON or
    // lacks a "clients" list.
    explicit DemoSource(const std::string& contenu_json);

    // Reads and parses a file; throws std::runtime_error when missing or malformed.
    static std::shared_ptr<const DemoSource> depuis_fichier(const std::string& chemin);

    std::string nom() const override { return "demo"; }
    Suivi suivi(const std::string& telephone,
                const std::optional<std::string>& reference = {}) const override;

    // The "clients" list of the file, unchanged.
    const Json& clients() const { return donnees_["clients"]; }

  private:
    Json donnees_;
};

// The shop's workshop system over HTTP: GET {base_url}/api/agent/suivi.
class AtelierSource final : public Source {
  public:
    // Trailing "/" of base_url are dropped.
    AtelierSource(std::string base_url, std::string jeton,
                  std::chrono::milliseconds timeout = std::chrono::seconds(8));

    std::string nom() const override { return "atelier"; }
    // Fails with "VELK Atelier a répondu <status>" for an answer that is not
    // a success, with the system's own sentence for a record holding
    // "erreur", and with INJOIGNABLE when no usable answer came.
    Suivi suivi(const std::string& telephone,
                const std::optional<std::string>& reference = {}) const override;

    const std::string& base_url() const { return base_url_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // A 200 answer's body as suivi() gives it: the object it holds, or
    // INJOIGNABLE when it is not a JSON object (too long or nested too
    // deeply included). Never throws.
    static Suivi lire_reponse(std::string_view corps);

  private:
    std::string base_url_;
    std::string jeton_;
    std::chrono::milliseconds timeout_;
};

}  // namespace velk::sources
