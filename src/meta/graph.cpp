#include "meta/graph.h"

#include "commun/http.h"
#include "commun/json_borne.h"
#include "commun/texte.h"

namespace velk::meta {

namespace {

std::string majuscules_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::optional<long long> code_numerique(const Json& code) {
    if (code.is_number_integer()) return code.get<long long>();
    long long n = 0;
    if (code.is_string() && texte::entier(code.get<std::string>(), n)) return n;
    return std::nullopt;
}

std::string detail_fixe(long long code) {
    switch (code) {
        case 131047:
            return "plus de 24 h depuis le dernier message du client : WhatsApp exige un modèle "
                   "de message approuvé";
        case 133005:
            return "code PIN incorrect : la vérification en deux étapes est déjà active sur ce "
                   "numéro, saisissez son code PIN";
        case 133016:
            return "trop d'essais d'activation : Meta bloque ce numéro pendant 72 h (10 essais au "
                   "plus par période de 72 h)";
        default:
            return {};
    }
}

TypeErreur type_du_statut(long statut) {
    switch (statut) {
        case 400:
            return TypeErreur::invalide;
        case 401:
        case 403:
            return TypeErreur::refus;
        case 404:
            return TypeErreur::introuvable;
        case 408:
        case 504:
            return TypeErreur::delai;
        case 429:
            return TypeErreur::indisponible;
        default:
            return statut >= 500 && statut < 600 ? TypeErreur::indisponible : TypeErreur::interne;
    }
}

ErreurMeta erreur_http(const http::Reponse& reponse, const std::string& jeton) {
    Json erreur = Json::object();
    Json corps = lire_json(reponse.corps, TAILLE_MAX_JSON);
    if (const Json& e = membre(corps, "error"); e.is_object()) erreur = e;

    const Json& code_meta = membre(erreur, "code");
    std::string code = texte_ou_nombre(code_meta);
    if (code.empty()) code = std::to_string(reponse.statut);

    std::string detail = texte_ou_nombre(membre(membre(erreur, "error_data"), "details"));
    if (detail.empty()) detail = texte_ou_nombre(membre(erreur, "message"));
    if (detail.empty())
        detail =
            texte::rogner("erreur HTTP " + std::to_string(reponse.statut) + " " + reponse.raison);
    auto n = code_numerique(code_meta.is_null() ? Json(reponse.statut) : code_meta);
    if (n)
        if (std::string fixe = detail_fixe(*n); !fixe.empty()) detail = fixe;
    return ErreurMeta(type_du_statut(reponse.statut),
                      texte::sans_secret(detail + " (code " + code + ")", jeton), n.value_or(0));
}

}  // namespace

ClientGraph::ClientGraph(std::string_view base) : _base(base.empty() ? GRAPH_DEFAUT : base) {
    while (!_base.empty() && _base.back() == '/') _base.pop_back();
}

std::string ClientGraph::url_de(const std::string& id, std::string_view suite) const {
    return _base + "/" + http::encoder_composant(id) + std::string(suite);
}

Json _appel(std::string_view methode, const std::string& url, const std::string& jeton,
            const std::optional<Json>& corps) {
    http::Requete requete;
    requete.methode = std::string(methode);
    requete.url = url;
    requete.entetes = {{"Authorization", "Bearer " + jeton}, {"Content-Type", "application/json"}};
    if (corps) requete.corps = corps->dump(-1, ' ', true, Json::error_handler_t::replace);
    requete.delai_connexion = DELAI;
    requete.delai_lecture = DELAI;
    requete.taille_max = TAILLE_MAX_JSON;  // no more is parsed

    http::Reponse reponse;
    try {
        reponse = http::envoyer(requete);
    } catch (const Erreur& e) {
        throw ErreurMeta(e.type(),
                         texte::sans_secret(std::string("Meta injoignable : ") + e.what(), jeton));
    }
    if (!reponse.reussie()) throw erreur_http(reponse, jeton);
    // A success whose body is not a JSON object still means Meta accepted the
    // call; callers then find none of the fields they read.
    Json resultat = lire_json(reponse.corps, TAILLE_MAX_JSON);
    return resultat.is_object() ? resultat : Json::object();
}

std::string ClientGraph::envoyer_texte(const std::string& phone_id, const std::string& jeton,
                                       const std::string& tel, std::string_view texte) const {
    Json corps = {
        {"messaging_product", "whatsapp"},
        {"recipient_type", "individual"},
        {"to", tel},
        {"type", "text"},
        {"text", {{"preview_url", false}, {"body", texte::couper(texte, LONGUEUR_MAX_TEXTE)}}}};
    Json reponse = _appel("POST", url_de(phone_id, "/messages"), jeton, corps);
    const Json& messages = membre(reponse, "messages");
    if (!messages.is_array() || messages.empty()) return {};
    return texte_ou_nombre(membre(messages[0], "id"));
}

Json ClientGraph::verifier_numero(const std::string& phone_id, const std::string& jeton) const {
    Json reponse =
        _appel("GET", url_de(phone_id, "?fields=display_phone_number,verified_name,status"), jeton);
    return {{"numero", texte_ou_nombre(membre(reponse, "display_phone_number"))},
            {"nom", texte_ou_nombre(membre(reponse, "verified_name"))},
            {"statut", majuscules_ascii(texte_ou_nombre(membre(reponse, "status")))}};
}

void ClientGraph::enregistrer_numero(const std::string& phone_id, const std::string& jeton,
                                     const std::string& pin) const {
    if (pin.size() != 6 || !texte::tout_chiffres(pin))
        throw ErreurMeta(TypeErreur::invalide, "le code PIN doit compter exactement 6 chiffres");
    _appel("POST", url_de(phone_id, "/register"), jeton,
           Json{{"messaging_product", "whatsapp"}, {"pin", pin}});
}

void ClientGraph::abonner_app(const std::string& waba_id, const std::string& jeton) const {
    _appel("POST", url_de(waba_id, "/subscribed_apps"), jeton, Json::object());
}

std::string libelle_statut(std::string_view statut) {
    for (const auto& [code, libelle] : LIBELLES_STATUT)
        if (code == statut) return std::string(libelle);
    std::string texte(statut);
    for (std::size_t i = 0; i < texte.size(); ++i) {
        char& c = texte[i];
        if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return texte;
}

}  // namespace velk::meta
