// The Messages API over HTTPS, through the shared libcurl client.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "agent/client_modele.h"
#include "commun/http.h"
#include "commun/json_borne.h"
#include "commun/texte.h"

namespace velk::agent {

// Gives the short French label that the ErreurApi constructor puts in front of its detail. There
// is no default label, so a compiler can warn when a new kind is left out; `api` and unlisted
// values end at the general text below.
std::string_view nom_classe(GenreErreur genre) {
    switch (genre) {
        case GenreErreur::authentification:
            return "clé refusée";
        case GenreErreur::permission:
            return "accès refusé";
        case GenreErreur::connexion:
            return "service injoignable";
        case GenreErreur::delai:
            return "délai dépassé";
        case GenreErreur::surcharge:
            return "service surchargé";
        case GenreErreur::limite:
            return "trop de demandes";
        case GenreErreur::credit:
            return "crédit Anthropic épuisé";
        case GenreErreur::modele_inconnu:
            return "modèle inconnu";
        case GenreErreur::trop_long:
            return "conversation trop longue pour le modèle";
        case GenreErreur::api:
            break;
    }
    return "erreur du service";
}

// Follows the same pattern as nom_classe: a kind without its own case gets the general advice at
// the end. A new kind needs a case in both functions.
std::string_view conseil(GenreErreur genre) {
    switch (genre) {
        case GenreErreur::authentification:
            return "Enregistrez une clé API valide dans les réglages, onglet Démarrage.";
        case GenreErreur::permission:
            return "Donnez à la clé l'accès à ce modèle dans la console Anthropic, ou changez de "
                   "clé.";
        case GenreErreur::connexion:
            return "Vérifiez la connexion Internet de cet ordinateur.";
        case GenreErreur::delai:
            return "Anthropic répond trop lentement : l'agent réessaie au message suivant.";
        case GenreErreur::surcharge:
            return "Anthropic est momentanément surchargé : l'agent réessaie au message suivant, "
                   "l'équipe reçoit les conversations en attendant.";
        case GenreErreur::limite:
            return "La limite de demandes du compte Anthropic est atteinte : patientez quelques "
                   "minutes ; si cela revient souvent, relevez la limite du compte dans la console "
                   "Anthropic.";
        case GenreErreur::credit:
            return "Rechargez le crédit du compte dans la console Anthropic (Plans & Billing) ; "
                   "l'équipe reçoit les conversations en attendant.";
        case GenreErreur::modele_inconnu:
            return "Le modèle demandé n'existe pas ou n'est plus servi : corrigez VELK_WA_MODEL "
                   "ou retirez-le pour le modèle par défaut.";
        case GenreErreur::trop_long:
            return "Les consignes et la conversation dépassent ce que le modèle peut lire : "
                   "raccourcissez le texte des réglages, onglet Connaissances ; l'équipe reprend "
                   "la "
                   "conversation.";
        case GenreErreur::api:
            break;
    }
    return "Réessayez plus tard ; si cela dure, vérifiez l'état du service Anthropic.";
}

// The order of the tests decides the result. Credit and length come first because the message can
// reveal them under a general status: a 400 whose message contains "Prompt is too long" gives
// trop_long, where the status alone would give api. The message is lowered first, so the searched
// phrases must stay in lower case.
GenreErreur genre_de_la_reponse(long statut, std::string_view type, std::string_view message) {
    const std::string m = texte::minuscules_ascii(message);
    if (statut == 402 || type == "billing_error" || m.find("credit balance") != std::string::npos)
        return GenreErreur::credit;
    if (statut == 413 || type == "request_too_large" ||
        m.find("prompt is too long") != std::string::npos)
        return GenreErreur::trop_long;
    // The model is the one resource a message call or a model look-up names.
    if (statut == 404 && (type.empty() || type == "not_found_error"))
        return GenreErreur::modele_inconnu;
    // The type named in the body wins over the status: an overloaded_error sent with a 500 gives
    // surcharge, while a 500 without a known type ends as api.
    if (type == "rate_limit_error") return GenreErreur::limite;
    if (type == "overloaded_error") return GenreErreur::surcharge;
    // Reached when neither type nor message settled the kind, for instance when the body was not
    // readable JSON and both are empty. A 404 with some other type also lands here and becomes
    // api.
    switch (statut) {
        case 401:
            return GenreErreur::authentification;
        case 403:
            return GenreErreur::permission;
        case 408:
        case 504:
            return GenreErreur::delai;
        case 429:
            return GenreErreur::limite;
        case 503:
        case 529:
            return GenreErreur::surcharge;
        default:
            return GenreErreur::api;
    }
}

namespace {

// Maps the kind to the general error category that the Erreur base carries, so callers that know
// nothing of this API can still react. The status matters just for the kinds that break out of the
// switch.
TypeErreur type_de(GenreErreur genre, long statut) {
    switch (genre) {
        case GenreErreur::authentification:
        case GenreErreur::permission:
            return TypeErreur::refus;
        case GenreErreur::connexion:
        case GenreErreur::surcharge:
        case GenreErreur::limite:
            return TypeErreur::indisponible;
        case GenreErreur::delai:
            return TypeErreur::delai;
        case GenreErreur::credit:
            return TypeErreur::refus;
        case GenreErreur::modele_inconnu:
        case GenreErreur::trop_long:
        case GenreErreur::api:
            break;
    }
    // An api error with status 502 is indisponible; with status 400, or raised without any HTTP
    // answer, it is interne.
    return statut >= 500 && statut < 600 ? TypeErreur::indisponible : TypeErreur::interne;
}

}  // namespace

// The message reads label, then detail, as in "trop de demandes : HTTP 429". The detail is stored
// as given, so the key must already be masked by whoever throws.
ErreurApi::ErreurApi(GenreErreur genre, const std::string& detail, long statut)
    : Erreur(type_de(genre, statut), std::string(nom_classe(genre)) + " : " + detail),
      _genre(genre),
      _statut(statut) {}

namespace {

constexpr std::string_view BASE_PUBLIQUE = "https://api.anthropic.com";
constexpr const char* VERSION_API = "2023-06-01";
constexpr const char* BETA = "server-side-fallback-2026-07-01";
constexpr std::size_t MAX_DETAIL = 300;

using std::chrono::milliseconds;

// A key is sent as a header value: anything outside visible ASCII could
// split the header, and cannot be a real key anyway.
bool cle_utilisable(std::string_view cle) {
    // The comparison holds whether char is signed or not: a byte above 0x7f is either negative and
    // fails the first test, or large and fails the second. A space, 0x20, is refused too.
    return !cle.empty() &&
           std::all_of(cle.begin(), cle.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Other 4xx statuses are left out because the same request would be refused again. There is no
// upper bound, so 529 is retried like 500.
bool statut_a_reessayer(long statut) {
    return statut == 408 || statut == 409 || statut == 429 || statut >= 500;
}

// The `error` object of a failed answer's body: its type and message, each
// empty when missing.
struct CorpsErreur {
    std::string type, message;
};

// A body of another shape, such as a proxy's HTML page, gives two empty strings, and
// genre_de_la_reponse then works from the status.
CorpsErreur lire_erreur(const std::string& corps) {
    Json j = lire_json(corps, TAILLE_MAX_JSON);
    if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return {};
    const Json& e = j["error"];
    auto texte = [&](const char* cle) {
        return e.contains(cle) && e[cle].is_string() ? e[cle].get<std::string>() : std::string();
    };
    return {texte("type"), texte("message")};
}

// Reads the wait the server asks for, in milliseconds. The millisecond header is tried first, as
// it is the finer one; "1.5" in the header in seconds gives 1500. Without a usable value the
// caller falls back on its own growing delay.
std::optional<milliseconds> attente_demandee(const http::Reponse& rep) {
    auto lire = [](const std::string& v, double facteur) -> std::optional<milliseconds> {
        char* fin = nullptr;
        double x = std::strtod(v.c_str(), &fin);
        // The whole header must be a number, so the date form of retry-after is refused. Writing
        // !(x >= 0) also rejects NaN, and the upper limit rejects infinity and keeps the
        // conversion to long long in range: at most 1e9 * 1000.
        if (v.empty() || fin == v.c_str() || *fin != '\0' || !(x >= 0) || x > 1e9) return {};
        return milliseconds(static_cast<long long>(x * facteur));
    };
    if (auto ms = lire(rep.entete("retry-after-ms"), 1.0)) return ms;
    return lire(rep.entete("retry-after"), 1000.0);
}

// Checks the shape once, so that code reading the answer can take these fields without testing
// their types again. A block of an unknown type passes as long as it has a type string.
bool message_valide(const Json& m) {
    if (!m.is_object()) return false;
    auto contenu = m.find("content");
    if (contenu == m.end() || !contenu->is_array()) return false;
    if (auto stop = m.find("stop_reason");
        stop != m.end() && !stop->is_null() && !stop->is_string())
        return false;
    for (const Json& bloc : *contenu) {
        if (!bloc.is_object() || !bloc.contains("type") || !bloc["type"].is_string()) return false;
        if (bloc["type"] == "text" && !(bloc.contains("text") && bloc["text"].is_string()))
            return false;
        if (bloc["type"] == "tool_use") {
            if (!bloc.contains("id") || !bloc["id"].is_string()) return false;
            if (!bloc.contains("name") || !bloc["name"].is_string()) return false;
            // A missing input is let through and just a wrong type is refused, so a reader of tool
            // calls cannot count on the field being there.
            if (bloc.contains("input") && !bloc["input"].is_object()) return false;
        }
    }
    return true;
}

class ClientHttp final : public ClientModele {
  public:
    ClientHttp(std::string cle, OptionsClient options)
        : _cle(std::move(cle)), _options(std::move(options)) {
        // Normalised once here, because _requete simply appends a path that begins with a slash.
        _options.base_url = adresse_api(_options.base_url);
    }

    Json creer_message(const Json& corps, Echeance echeance) override {
        http::Requete req = _requete("POST", "/v1/messages");
        req.entetes.emplace_back("anthropic-beta", BETA);
        req.entetes.emplace_back("content-type", "application/json");
        req.corps = texte_json(corps);
        http::Reponse rep = _appeler(req, _options.essais_supplementaires, echeance);
        return lire_message(rep.corps, rep.statut);
    }

    // Runs without a turn deadline: each attempt is bounded by the configured delay alone. The id
    // is encoded so that a slash or question mark in it stays within one path segment.
    Json modele(const std::string& id) override {
        http::Reponse rep = _appeler(_requete("GET", "/v1/models/" + http::encoder_composant(id)),
                                     _options.essais_supplementaires, Echeance::max());
        Json fiche = lire_json(rep.corps, TAILLE_MAX_JSON);
        if (!fiche.is_object())
            throw ErreurApi(GenreErreur::api, "réponse qui n'est pas un objet JSON", rep.statut);
        return fiche;
    }

  private:
    // The key is tested before anything is built, so an unusable one fails as authentification
    // without any network call.
    http::Requete _requete(std::string methode, const std::string& chemin) const {
        if (!cle_utilisable(_cle))
            throw ErreurApi(GenreErreur::authentification, "clé vide ou mal formée, non envoyée");
        http::Requete req;
        req.methode = std::move(methode);
        req.url = _options.base_url + chemin;
        req.entetes = {{"x-api-key", _cle},
                       {"anthropic-version", VERSION_API},
                       {"accept", "application/json"}};
        // Connecting gets at most 10 s of the total: a delay of 15 s gives 10 s here, a delay of 5
        // s gives 5 s.
        req.delai_connexion = std::min(_options.delai, milliseconds(10'000));
        req.delai_lecture = _options.delai;
        req.delai_total = _options.delai;
        req.taille_max = TAILLE_MAX_JSON;
        return req;
    }

    // What is left of the caller's deadline; nothing once it has passed.
    static std::optional<milliseconds> reste(Echeance echeance) {
        const auto maintenant = std::chrono::steady_clock::now();
        if (maintenant >= echeance) return std::nullopt;
        // Without a deadline the result is the largest duration, so the minimums in bornee leave
        // the configured limits as they are.
        if (echeance == Echeance::max()) return milliseconds::max();
        // Rounded up so that 0.4 ms left becomes 1 ms and not 0, which libcurl takes as no total
        // time-out.
        return std::chrono::ceil<milliseconds>(echeance - maintenant);
    }

    // One attempt, cut to what is left of the deadline.
    static http::Requete bornee(http::Requete req, Echeance echeance) {
        auto r = reste(echeance);
        if (!r) throw ErreurApi(GenreErreur::delai, "délai du tour écoulé, appel non fait");
        req.delai_connexion = std::min(req.delai_connexion, *r);
        req.delai_lecture = std::min(req.delai_lecture, *r);
        req.delai_total = std::min(req.delai_total, *r);
        return req;
    }

    // `essais_restants` is the fixed number of extra attempts and is not counted down: 2 allows up
    // to three calls. The loop ends by returning a successful answer or by throwing an ErreurApi.
    http::Reponse _appeler(const http::Requete& req, int essais_restants, Echeance echeance) const {
        for (int essai = 0;; ++essai) {
            // Cut again from the untouched request at each pass, since earlier attempts and waits
            // used up time. It stands outside the try so that its own deadline error leaves
            // unchanged instead of being caught and wrapped below.
            const http::Requete tentative = bornee(req, echeance);
            http::Reponse rep;
            try {
                rep = http::envoyer(tentative);
            } catch (const http::ReponseTropLongue& e) {
                // An answer too large would come back as large.
                throw ErreurApi(GenreErreur::api, texte::sans_secret(e.what(), _cle));
            } catch (const Erreur& e) {
                // A call that already waited its full time-out is not repeated:
                // the customer would wait minutes for the fallback.
                bool reessayer = e.type() != TypeErreur::delai;
                // _patienter really waits, so it must stay last in the condition: no time is spent
                // once the attempts are used up.
                if (reessayer && essai < essais_restants &&
                    _patienter(essai, std::nullopt, echeance))
                    continue;
                // A transport failure other than a time-out is reported as connexion, whatever its
                // cause.
                throw ErreurApi(reessayer ? GenreErreur::connexion : GenreErreur::delai,
                                texte::sans_secret(e.what(), _cle));
            } catch (const std::exception& e) {
                throw ErreurApi(GenreErreur::api, texte::sans_secret(e.what(), _cle));
            }
            if (rep.reussie()) return rep;
            // Same order as above, but the answer may carry the server's own wait. When no retry
            // follows, the body is read for the exact kind.
            if (statut_a_reessayer(rep.statut) && essai < essais_restants &&
                _patienter(essai, attente_demandee(rep), echeance))
                continue;
            const CorpsErreur erreur = lire_erreur(rep.corps);
            throw ErreurApi(genre_de_la_reponse(rep.statut, erreur.type, erreur.message),
                            _detail(rep, erreur), rep.statut);
        }
    }

    // Waits before the next attempt; false, without waiting, when the
    // deadline would pass meanwhile: the last failure then stands.
    bool _patienter(int essai, std::optional<milliseconds> demandee, Echeance echeance) const {
        milliseconds attente;
        // A requested wait is followed exactly, without the random cut. One longer than the
        // configured maximum is ignored, and the delay computed below is used instead.
        if (demandee && *demandee <= _options.attente_max) {
            attente = *demandee;
        } else {
            // Doubles with each attempt up to the maximum: with 500 ms and a limit of 8 s,
            // attempts 0, 1 and 3 give 500, 1000 and 4000 ms, and attempt 5 is held at 8000. The
            // exponent stops at 20 to keep the product from overflowing.
            attente = std::min<milliseconds>(
                _options.attente_initiale * (1LL << std::min(essai, 20)), _options.attente_max);
            // Up to a quarter less, so that many turns failing together do not retry in step.
            thread_local std::mt19937 alea{std::random_device{}()};
            std::uniform_real_distribution<double> d(0.75, 1.0);
            attente = milliseconds(static_cast<long long>(attente.count() * d(alea)));
        }
        // Equality also gives up: with 2 s left and a 2 s wait, no time would remain for the call
        // itself.
        if (auto r = reste(echeance); !r || *r <= attente) return false;
        // A supplied function takes the place of the real sleep, so a caller can follow the waits
        // without spending the time.
        if (_options.patienter)
            _options.patienter(attente);
        else
            std::this_thread::sleep_for(attente);
        return true;
    }

    std::string _detail(const http::Reponse& rep, const CorpsErreur& erreur) const {
        std::string detail = "HTTP " + std::to_string(rep.statut);
        if (!rep.raison.empty()) detail += " " + rep.raison;
        if (!erreur.type.empty()) detail += " : " + erreur.type;
        if (!erreur.message.empty()) detail += " : " + erreur.message;
        // The key is masked before the cut: cutting first could leave part of a key that no longer
        // matches and would stay in the message.
        return texte::couper(texte::valide_utf8(texte::sans_secret(detail, _cle)), MAX_DETAIL);
    }

    std::string _cle;
    OptionsClient _options;
};

}  // namespace

// A successful status does not excuse a malformed body: the error is then of kind api and still
// carries that status, for example 200.
Json lire_message(std::string_view corps, long statut) {
    Json message = lire_json(corps, TAILLE_MAX_JSON);
    if (!message_valide(message))
        throw ErreurApi(GenreErreur::api, "réponse qui n'est pas un message valide", statut);
    return message;
}

// A value that is blank or made of slashes alone counts as not configured and gives the public
// address.
std::string adresse_api(std::string_view configuree) {
    std::string base = texte::rogner(configuree);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? std::string(BASE_PUBLIQUE) : base;
}

// The key is not checked here: a malformed one still gives a client, whose calls then throw.
std::shared_ptr<ClientModele> client_http(std::string cle, OptionsClient options) {
    return std::make_shared<ClientHttp>(std::move(cle), std::move(options));
}

}  // namespace velk::agent
