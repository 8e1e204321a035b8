// Client of the model provider's Messages API, behind a narrow interface so a
// turn can run against the real service, the in-process fake over HTTP, or a
// hand-written double.
//
// Errors come in a few kinds, each with one stable French name that the agent,
// the settings page and the console show. The API key never appears in an
// error text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commun/erreurs.h"
#include "commun/json.h"

namespace velk::agent {

enum class GenreErreur {
    authentification,  // 401: the key is refused
    permission,        // 403: the key is valid but may not use this
    connexion,         // no answer at all: refused, cut, name look-up
    delai,             // no answer in time: our time-out, 408 or 504
    surcharge,         // 503 or 529: the provider is overloaded
    limite,            // 429: too many requests for this key
    credit,            // 402 or a credit balance too low: the account cannot pay
    modele_inconnu,    // 404 on the model: no such model, or not served any more
    trop_long,         // the prompt exceeds the model's context, or 413 too large
    api,               // any other failure, an answer that is not a message included
};

// Stable French name of a kind, e.g. "service surchargé".
std::string_view nom_classe(GenreErreur genre);
// What the shop can do about a failure of that kind, in French.
std::string_view conseil(GenreErreur genre);
// The kind of a failed answer, from its HTTP status and its body's
// `error.type` and `error.message` (either may be empty).
GenreErreur genre_de_la_reponse(long statut, std::string_view type, std::string_view message);

// Its kind for the rest of the program: refus for a key refused, indisponible
// for no answer, an overloaded service, too many requests or a 5xx, delai for
// a time-out, interne for the rest.
class ErreurApi : public Erreur {
  public:
    ErreurApi(GenreErreur genre, const std::string& detail, long statut = 0);
    GenreErreur genre() const noexcept { return _genre; }
    std::string_view classe() const noexcept { return nom_classe(_genre); }
    long statut() const noexcept { return _statut; }  // 0 when no HTTP answer came

  private:
    GenreErreur _genre;
    long _statut;
};

// The moment by which a call must be over, its retries included.
using Echeance = std::chrono::steady_clock::time_point;

// Safe to call from several threads at once.
class ClientModele {
  public:
    virtual ~ClientModele() = default;

    // Creates one message. `corps` is the full request body; the answer is a
    // message object whose `content` blocks have been checked (text blocks
    // carry `text`, tool_use blocks `id`, `name` and an object `input`).
    // Over by `echeance` whatever the service does: past it, ErreurApi
    // delai. Throws ErreurApi.
    virtual Json creer_message(const Json& corps, Echeance echeance) = 0;
    // The same, bounded by the client's own time-outs only.
    Json creer_message(const Json& corps) { return creer_message(corps, Echeance::max()); }

    // The provider's record of one model, generating nothing. Throws ErreurApi.
    virtual Json modele(const std::string& id) = 0;
};

struct OptionsClient {
    std::string base_url;                      // empty: the provider's public address
    int essais_supplementaires = 2;            // retries of a failed call that may succeed again
    std::chrono::milliseconds delai{120'000};  // per attempt, end to end
    std::chrono::milliseconds attente_initiale{500};  // first back-off, doubled each time
    std::chrono::milliseconds attente_max{
        8'000};  // longest back-off, and longest retry-after honoured
    // Waits between attempts; empty: the calling thread sleeps. Tests record the waits.
    std::function<void(std::chrono::milliseconds)> patienter{};
};

// A successful answer's body as creer_message gives it: a message whose
// blocks have been checked. Throws ErreurApi (kind api, with `statut`) when it
// is not one, a body too long or nested too deeply included.
Json lire_message(std::string_view corps, long statut = 200);

// The address calls go to for a configured one: trimmed, trailing "/"
// removed; the provider's public address when that leaves nothing.
std::string adresse_api(std::string_view configuree);

// An HTTPS client for `cle`, as given (the caller trims it).
std::shared_ptr<ClientModele> client_http(std::string cle, OptionsClient options = {});

}  // namespace velk::agent
