/*
 * Looks up a customer's repairs over HTTP and returns either the JSON object received or an
 * "unavailable" result carrying a phrase. suivi builds the request, bounds its time and size, and
 * passes a successful body to lire_reponse. Failures come back as results, not exceptions, so the
 * caller has a single kind of value to handle.
 */
#include <spdlog/logger.h>

#include "commun/http.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "sources/source.h"

namespace velk::sources {

namespace {

constexpr const char* NAVIGATEUR =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";

// The token is removed from the reason before it is logged, since an exception's text could
// contain it. The caller gets only the fixed phrase, without the reason.
Erreur injoignable(std::string raison, const std::string& jeton) {
    raison = texte::sans_secret(std::move(raison), jeton);
    journal("velk-whatsapp.sources")->warn("Atelier injoignable : {}", raison);
    return indisponible(INJOIGNABLE);
}

}  // namespace

// Final slashes are dropped because suivi appends a path that starts with one.
AtelierSource::AtelierSource(std::string base_url, std::string jeton,
                             std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)), jeton_(std::move(jeton)), timeout_(timeout) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

Suivi AtelierSource::suivi(const std::string& telephone,
                           const std::optional<std::string>& reference) const {
    try {
        http::Entetes requete_query = {{"telephone", telephone}};
        if (reference && !reference->empty()) requete_query.emplace_back("reference", *reference);

        http::Requete requete;
        // The parameters are form-encoded: a bare "+" in a query, as in "+225", would be read as a
        // space.
        requete.url = base_url_ + "/api/agent/suivi?" + http::encoder_formulaire(requete_query);
        requete.entetes = {{"X-VELK-Agent-Token", jeton_},
                           {"User-Agent", NAVIGATEUR},
                           {"Accept", "application/json"}};
        requete.delai_connexion = timeout_;
        requete.delai_lecture = timeout_;
        requete.delai_total = timeout_;  // the whole answer, however it trickles
        requete.taille_max = TAILLE_MAX_JSON;

        http::Reponse reponse = http::envoyer(requete);
        // The body of an unsuccessful answer is not read; only its status is reported.
        if (!reponse.reussie()) {
            journal("velk-whatsapp.sources")->warn("Atelier a répondu {} au suivi", reponse.statut);
            return indisponible("VELK Atelier a répondu " + std::to_string(reponse.statut));
        }
        return lire_reponse(reponse.corps);
    } catch (const std::exception& e) {
        return injoignable(e.what(), jeton_);
    } catch (...) {
        return injoignable("erreur inconnue", jeton_);
    }
}

Suivi AtelierSource::lire_reponse(std::string_view corps) {
    // nlohmann rejects invalid UTF-8, so one parse checks both.
    Json resultat = lire_json(corps, TAILLE_MAX_JSON);
    if (resultat.is_discarded())
        return injoignable("réponse qui n'est pas du JSON, trop longue ou trop imbriquée", "");
    // The agent's tool expects a record; anything else is as good as no answer.
    if (!resultat.is_object()) return injoignable("réponse JSON qui n'est pas un objet", "");
    // The system's own way of saying it has nothing for this number.
    if (auto erreur = resultat.find("erreur"); erreur != resultat.end()) {
        // The key alone makes the result unavailable, whatever its value: "Numéro inconnu" is
        // passed on as is, while 5, null or an empty string gives the standard phrase.
        const bool phrase = erreur->is_string() && !erreur->get_ref<const std::string&>().empty();
        return indisponible(phrase ? erreur->get<std::string>() : std::string(INDISPONIBLE));
    }
    return resultat;
}

}  // namespace velk::sources
