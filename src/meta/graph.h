// Outbound side of the WhatsApp link: one blocking HTTPS request per operation
// to Meta's Graph API, no retries, no state. Any thread may call it.
//
// Every failure is one ErreurMeta whose text is French and ready to show.
// Its kind follows Meta's HTTP status (400 invalide, 401 and 403 refus, 404
// introuvable, 408 and 504 delai, 429 and other 5xx indisponible, the rest
// interne), or the network's when Meta gave no answer. Access tokens are
// never logged nor put into an error text.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.h"
#include "commun/json.h"

namespace velk::meta {

class ErreurMeta : public Erreur {
  public:
    ErreurMeta(TypeErreur type, const std::string& message, long long code = 0,
               long statut_http = 0)
        : Erreur(type, message), code_(code), statut_http_(statut_http) {}
    // Meta's error code (e.g. 131047: outside the 24-hour window), else the
    // HTTP status; 0 when no answer came.
    long long code() const noexcept { return code_; }
    // The answer's HTTP status; 0 when none came (network failure, time-out).
    long statut_http() const noexcept { return statut_http_; }

  private:
    long long code_;
    long statut_http_;
};

// Whether sending again may succeed: no answer came (time-out, dropped or
// refused connection) or Meta answered 5xx. A 4xx never is: the same request
// would be refused again.
bool reessayable(const ErreurMeta& e);

// Whether Meta asks to send again later (meta/codes.h: code_plus_tard).
// Retried with growing pauses, a few minutes in all, before the send counts
// as failed.
bool plus_tard(const ErreurMeta& e);

// The French text of a failure Meta reports with `code`: the table's text
// for a known code (meta/codes.h), else Meta's own `titre` (a status's
// details or message), followed by " (code {code})". The same wording as a
// refused send.
std::string raison_echec(long long code, std::string_view titre);

// What Meta says of a received file: a short-lived address to read it from
// (with the access token), its declared type and size (0 when not given).
struct InfoMedia {
    std::string url, mime;
    long long taille = 0;
};

// An approved message template of the business account.
struct Modele {
    std::string nom, langue, statut;  // statut as Meta gives it: APPROVED, PENDING...
    std::string texte;                // the body, with its {{1}}, {{2}}... parameters

    bool operator==(const Modele&) const = default;
};

// Highest {{n}} of a template body: how many parameters it takes.
int nb_parametres(std::string_view texte);
// The body with each {{n}} replaced by parametres[n-1] (left as it is when missing).
std::string remplir_modele(std::string_view texte, const std::vector<std::string>& parametres);

// Meta's base address, version path included; VELK_WA_GRAPH_URL replaces it
// (tests, proxies).
inline constexpr std::string_view GRAPH_DEFAUT = "https://graph.facebook.com/v23.0";

// Time-out of every call, on connecting and on each wait for data.
inline constexpr std::chrono::seconds DELAI{20};

// Longest text Meta accepts in one message, in code points.
inline constexpr std::size_t LONGUEUR_MAX_TEXTE = 4096;

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> LIBELLES_STATUT = {{
    {"CONNECTED", "En service"},
    {"PENDING", "En attente d'activation"},
    {"DISCONNECTED", "Déconnecté"},
    {"OFFLINE", "Hors ligne"},
    {"UNVERIFIED", "Non vérifié"},
    {"FLAGGED", "Signalé par Meta"},
    {"RESTRICTED", "Restreint par Meta"},
    {"BANNED", "Banni par Meta"},
    {"DELETED", "Supprimé"},
    {"MIGRATED", "Migré"},
    {"RATE_LIMITED", "Limité (trop de messages)"},
}};

// The Graph API at one base address; nothing else is kept, so a copy may be
// used from any thread.
class ClientGraph {
  public:
    // `base` includes the version path; trailing "/" dropped; empty: GRAPH_DEFAUT.
    explicit ClientGraph(std::string_view base = "");
    const std::string& base() const { return _base; }

    // Sends a free-form text (cut to 4096 code points) to `destinataire`, a
    // customer's number or, when none is known, their user id; returns Meta's
    // message id, empty when the answer carries none. `cite`, when not empty,
    // is Meta's id of the message it quotes.
    std::string envoyer_texte(const std::string& phone_id, const std::string& jeton,
                              const std::string& destinataire, std::string_view texte,
                              const std::string& cite = "") const;

    // Shows `emoji` on the message Meta knows as `message_id` (an empty
    // emoji takes the shop's reaction away); returns Meta's id as
    // envoyer_texte does.
    std::string reagir(const std::string& phone_id, const std::string& jeton,
                       const std::string& destinataire, const std::string& message_id,
                       const std::string& emoji) const;

    // {"numero", "nom", "statut"} of the number, statut upper-cased; each empty
    // when Meta's answer lacks it.
    Json verifier_numero(const std::string& phone_id, const std::string& jeton) const;

    // Activates the number on the Cloud API with its six-digit PIN. A PIN that
    // is not exactly six digits fails before anything is sent.
    void enregistrer_numero(const std::string& phone_id, const std::string& jeton,
                            const std::string& pin) const;

    // Subscribes the app to the business account so that messages reach the webhook.
    void abonner_app(const std::string& waba_id, const std::string& jeton) const;

    // Sends an approved template, its body parameters in order; returns
    // Meta's message id as envoyer_texte does.
    std::string envoyer_modele(const std::string& phone_id, const std::string& jeton,
                               const std::string& destinataire, const std::string& nom,
                               const std::string& langue,
                               const std::vector<std::string>& parametres) const;

    // Marks a received message read, with "typing..." shown to the customer
    // when `saisie` (it stops by itself at the next message or after 25 s).
    void marquer_lu(const std::string& phone_id, const std::string& jeton,
                    const std::string& message_id, bool saisie) const;

    // The business account's templates (the first 100), in Meta's order.
    std::vector<Modele> modeles(const std::string& waba_id, const std::string& jeton) const;

    // ---- files ----
    // The address of a received file (valid a few minutes) and its declared type and size.
    InfoMedia info_media(const std::string& media_id, const std::string& jeton) const;
    // The bytes at `url`, read with the token within `delai` overall. A file
    // of more than `taille_max` bytes is refused (invalide) without reading
    // it whole; an address that no longer serves it gives Meta's status.
    std::string telecharger(const std::string& url, const std::string& jeton,
                            std::size_t taille_max, std::chrono::milliseconds delai) const;
    // Uploads a file for the number to send; returns Meta's media id.
    std::string televerser(const std::string& phone_id, const std::string& jeton,
                           const std::string& octets, const std::string& mime,
                           const std::string& nom_fichier) const;
    // Sends an uploaded file as an image or document message, with its
    // caption (cut as a text) when not empty and, for a document, its file
    // name; returns Meta's message id as envoyer_texte does.
    std::string envoyer_media(const std::string& phone_id, const std::string& jeton,
                              const std::string& destinataire, const std::string& type,
                              const std::string& media_id, std::string_view legende,
                              const std::string& nom_fichier) const;

  private:
    // An id goes into the path: encoding it keeps a stray "/" or "?" from
    // steering the token to another endpoint.
    std::string url_de(const std::string& id, std::string_view suite = "") const;

    std::string _base;
};

// French label of a number status; unknown: "Xxxx"; empty: empty.
std::string libelle_statut(std::string_view statut);

// Longest caption Meta accepts on a file, in code points.
inline constexpr std::size_t LONGUEUR_MAX_LEGENDE = 1024;

// The one request routine. `corps` absent: no body. Returns the parsed answer
// of a 2xx (an empty object for an empty body); throws ErreurMeta otherwise.
Json _appel(std::string_view methode, const std::string& url, const std::string& jeton,
            const std::optional<Json>& corps = std::nullopt);

}  // namespace velk::meta
