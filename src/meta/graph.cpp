/*
 * Turns each operation on a WhatsApp number into an HTTP request and its answer into plain values
 * or an ErreurMeta. The JSON operations build a body, go through _appel to _executer, then pick
 * fields out of the parsed answer; an upload joins at _executer with its own multipart body, and a
 * download makes its own request because its answer is raw bytes. Refusals in both paths are
 * worded by erreur_http, which strips the token. The status and code it stores are what
 * reessayable and plus_tard later read to decide on another attempt. The remaining functions work
 * on template bodies and status labels without any network.
 */
#include "meta/graph.h"

#include <algorithm>

#include "commun/client.h"
#include "commun/http.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "meta/codes.h"

namespace velk::meta {

namespace {

// Changes a to z only, whatever the locale, and leaves other bytes alone. Statuses pass through
// here so that they can match the upper-case keys of LIBELLES_STATUT.
std::string majuscules_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Accepts a code given as an integer or as a string holding one, so 131047 and "131047" give the
// same result. Anything else gives nullopt, which erreur_http turns into code 0.
std::optional<long long> code_numerique(const Json& code) {
    if (code.is_number_integer()) return code.get<long long>();
    long long n = 0;
    if (code.is_string() && texte::entier(code.get<std::string>(), n)) return n;
    return std::nullopt;
}

// Callers take an empty result as "no fixed text for this code" and fall back on Meta's own
// wording.
std::string detail_fixe(long long code) {
    return std::string(texte_du_code(code));
}

// A 504 is caught by its own case before the 5xx range, so it counts as a time-out while 500 or
// 503 counts as unavailable. Statuses outside the listed ones and 5xx, such as 302 or 409, end as
// interne.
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

// Builds the exception from the most precise source available, each step falling back on the next.
// For instance, a 503 with no error object gets code 503 both in its text and in code().
ErreurMeta erreur_http(const http::Reponse& reponse, const std::string& jeton) {
    Json erreur = Json::object();
    Json corps = lire_json(reponse.corps, TAILLE_MAX_JSON);
    // When the body holds no error object, erreur stays an empty object, so the lookups below find
    // nothing and the HTTP status supplies the code and the text.
    if (const Json& e = membre(corps, "error"); e.is_object()) erreur = e;

    const Json& code_meta = membre(erreur, "code");
    std::string code = texte_ou_nombre(code_meta);
    if (code.empty()) code = std::to_string(reponse.statut);

    std::string detail = texte_ou_nombre(membre(membre(erreur, "error_data"), "details"));
    if (detail.empty()) detail = texte_ou_nombre(membre(erreur, "message"));
    if (detail.empty())
        detail =
            texte::rogner("erreur HTTP " + std::to_string(reponse.statut) + " " + reponse.raison);
    // The number is kept apart from the displayed code: a code that is present but not numeric
    // still shows in the text, while code() becomes 0. Only a null or absent code is replaced by
    // the HTTP status.
    auto n = code_numerique(code_meta.is_null() ? Json(reponse.statut) : code_meta);
    // A known code's fixed text wins even when Meta sent details, so the same failure reads the
    // same here and in raison_echec.
    if (n)
        if (std::string fixe = detail_fixe(*n); !fixe.empty()) detail = fixe;
    // The token is removed after the whole sentence is assembled, so this covers Meta's message
    // and the code as well as the text written here.
    return ErreurMeta(type_du_statut(reponse.statut),
                      texte::sans_secret(detail + " (code " + code + ")", jeton), n.value_or(0),
                      reponse.statut);
}

// Returns an empty string rather than failing, since the request has already succeeded by then.
// The emptiness test must precede messages[0]: indexing a const Json array out of range is
// undefined behaviour.
std::string premier_id(const Json& reponse) {
    const Json& messages = membre(reponse, "messages");
    if (!messages.is_array() || messages.empty()) return {};
    return texte_ou_nombre(membre(messages[0], "id"));
}

// The body text of a template's components; empty when it has none.
std::string corps_modele(const Json& composants) {
    if (!composants.is_array()) return {};
    for (const Json& c : composants)
        if (texte::majuscules(texte_membre(c, "type")) == "BODY") return texte_membre(c, "text");
    return {};
}

}  // namespace

ClientGraph::ClientGraph(std::string_view base) : _base(base.empty() ? GRAPH_DEFAUT : base) {
    while (!_base.empty() && _base.back() == '/') _base.pop_back();
}

// Only the id is encoded. The suffix is appended as it stands, so it must already be a valid path
// or query, such as "/messages" or "?fields=...".
std::string ClientGraph::url_de(const std::string& id, std::string_view suite) const {
    return _base + "/" + http::encoder_composant(id) + std::string(suite);
}

namespace {

// Sends a call that answers JSON, with Meta's errors (and the token kept
// out of their texts) as ErreurMeta.
Json _executer(http::Requete requete, const std::string& jeton) {
    requete.delai_connexion = DELAI;
    requete.delai_lecture = DELAI;
    // A Graph API that trickles its answer must not hold a number's sends.
    requete.delai_total = DELAI;
    requete.taille_max = TAILLE_MAX_JSON;  // no more is parsed
    http::Reponse reponse;
    try {
        reponse = http::envoyer(requete);
    } catch (const Erreur& e) {
        // Keeps the network error's kind but leaves code and status at 0. That zero status tells
        // reessayable to judge by the kind instead.
        throw ErreurMeta(e.type(),
                         texte::sans_secret(std::string("Meta injoignable : ") + e.what(), jeton));
    }
    if (!reponse.reussie()) throw erreur_http(reponse, jeton);
    // A success whose body is not a JSON object still means Meta accepted the
    // call; callers then find none of the fields they read.
    Json resultat = lire_json(reponse.corps, TAILLE_MAX_JSON);
    return resultat.is_object() ? resultat : Json::object();
}

}  // namespace

Json _appel(std::string_view methode, const std::string& url, const std::string& jeton,
            const std::optional<Json>& corps) {
    http::Requete requete;
    requete.methode = std::string(methode);
    requete.url = url;
    requete.entetes = {{"Authorization", "Bearer " + jeton}, {"Content-Type", "application/json"}};
    // With the replace handler, invalid UTF-8 in a customer or agent text becomes a replacement
    // character; the default handler would throw a Json exception, which is not an ErreurMeta. The
    // true argument escapes non-ASCII characters, so the body is pure ASCII.
    if (corps) requete.corps = corps->dump(-1, ' ', true, Json::error_handler_t::replace);
    return _executer(std::move(requete), jeton);
}

namespace {

// A message to one customer: a number goes in `to`, a user id in `recipient`.
Json corps_message(const std::string& destinataire, const std::string& type, Json contenu) {
    Json corps = {{"messaging_product", "whatsapp"}, {"recipient_type", "individual"}};
    corps[est_id_utilisateur(destinataire) ? "recipient" : "to"] = destinataire;
    corps["type"] = type;
    // The type is both a value and the name of the member holding the content: "text" gives
    // {"type": "text", "text": {...}}. The content must therefore match the type passed with it.
    corps[type] = std::move(contenu);
    return corps;
}

}  // namespace

std::string ClientGraph::envoyer_texte(const std::string& phone_id, const std::string& jeton,
                                       const std::string& destinataire, std::string_view texte,
                                       const std::string& cite) const {
    Json corps =
        corps_message(destinataire, "text",
                      {{"preview_url", false}, {"body", texte::couper(texte, LONGUEUR_MAX_TEXTE)}});
    if (!cite.empty()) corps["context"] = {{"message_id", cite}};
    Json reponse = _appel("POST", url_de(phone_id, "/messages"), jeton, corps);
    return premier_id(reponse);
}

std::string ClientGraph::reagir(const std::string& phone_id, const std::string& jeton,
                                const std::string& destinataire, const std::string& message_id,
                                const std::string& emoji) const {
    Json corps =
        corps_message(destinataire, "reaction", {{"message_id", message_id}, {"emoji", emoji}});
    return premier_id(_appel("POST", url_de(phone_id, "/messages"), jeton, corps));
}

std::string ClientGraph::envoyer_modele(const std::string& phone_id, const std::string& jeton,
                                        const std::string& destinataire, const std::string& nom,
                                        const std::string& langue,
                                        const std::vector<std::string>& parametres) const {
    Json modele = {{"name", nom}, {"language", {{"code", langue}}}};
    if (!parametres.empty()) {
        Json valeurs = Json::array();
        // Order matters: parametres[0] fills {{1}}, parametres[1] fills {{2}}, and so on.
        for (const auto& p : parametres) valeurs.push_back({{"type", "text"}, {"text", p}});
        // The components member is left out altogether when there are no parameters. Json::array
        // makes explicit that this single component is sent inside a list.
        modele["components"] = Json::array({{{"type", "body"}, {"parameters", valeurs}}});
    }
    Json corps = corps_message(destinataire, "template", std::move(modele));
    return premier_id(_appel("POST", url_de(phone_id, "/messages"), jeton, corps));
}

void ClientGraph::marquer_lu(const std::string& phone_id, const std::string& jeton,
                             const std::string& message_id, bool saisie) const {
    Json corps = {
        {"messaging_product", "whatsapp"}, {"status", "read"}, {"message_id", message_id}};
    // The typing indicator travels in the read receipt itself, so it cannot be shown through this
    // method without marking the message read.
    if (saisie) corps["typing_indicator"] = {{"type", "text"}};
    _appel("POST", url_de(phone_id, "/messages"), jeton, corps);
}

std::vector<Modele> ClientGraph::modeles(const std::string& waba_id,
                                         const std::string& jeton) const {
    Json reponse = _appel(
        "GET",
        url_de(waba_id, "/message_templates?fields=name,language,status,components&limit=100"),
        jeton);
    std::vector<Modele> liste;
    const Json& donnees = membre(reponse, "data");
    // An answer without a data array gives an empty list, not an error; callers cannot tell it
    // from an account without templates.
    if (!donnees.is_array()) return liste;
    for (const Json& m : donnees) {
        Modele modele{texte_ou_nombre(membre(m, "name")), texte_ou_nombre(membre(m, "language")),
                      majuscules_ascii(texte_ou_nombre(membre(m, "status"))),
                      corps_modele(membre(m, "components"))};
        // An entry without a name is dropped, since envoyer_modele designates a template by its
        // name. Templates of every status are kept, so callers must check statut before sending
        // one.
        if (!modele.nom.empty()) liste.push_back(std::move(modele));
    }
    return liste;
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
    // Both tests are needed: "12345" fails on length and "12a456" on its letter. The exception has
    // no HTTP status and is of kind invalide, so reessayable answers false.
    if (pin.size() != 6 || !texte::tout_chiffres(pin))
        throw ErreurMeta(TypeErreur::invalide, "le code PIN doit compter exactement 6 chiffres");
    _appel("POST", url_de(phone_id, "/register"), jeton,
           Json{{"messaging_product", "whatsapp"}, {"pin", pin}});
}

void ClientGraph::abonner_app(const std::string& waba_id, const std::string& jeton) const {
    _appel("POST", url_de(waba_id, "/subscribed_apps"), jeton, Json::object());
}

InfoMedia ClientGraph::info_media(const std::string& media_id, const std::string& jeton) const {
    Json reponse = _appel("GET", url_de(media_id), jeton);
    long long taille = 0;
    // Going through texte_ou_nombre lets file_size arrive either as a number or as digits in a
    // string.
    texte::entier(texte_ou_nombre(membre(reponse, "file_size")), taille);
    return {texte_ou_nombre(membre(reponse, "url")), texte_ou_nombre(membre(reponse, "mime_type")),
            taille};
}

std::string ClientGraph::telecharger(const std::string& url, const std::string& jeton,
                                     std::size_t taille_max,
                                     std::chrono::milliseconds delai) const {
    http::Requete requete;
    requete.url = url;
    requete.entetes = {{"Authorization", "Bearer " + jeton}};
    // Neither wait may outlast the overall limit: with a delai of 5 s both are 5 s, while with 60
    // s each stays at 20 s and the transfer as a whole may take 60 s.
    requete.delai_connexion = std::min<std::chrono::milliseconds>(DELAI, delai);
    requete.delai_lecture = std::min<std::chrono::milliseconds>(DELAI, delai);
    requete.delai_total = delai;
    requete.taille_max = taille_max;
    http::Reponse reponse;
    try {
        reponse = http::envoyer(requete);
    } catch (const http::ReponseTropLongue&) {
        // Handlers are tried in order, so this one stands before the general Erreur handler to
        // give an oversized file its own text. Being invalide with no status, it is not retried.
        throw ErreurMeta(TypeErreur::invalide, "fichier plus lourd que la limite de son type");
    } catch (const Erreur& e) {
        throw ErreurMeta(
            e.type(), texte::sans_secret(std::string("fichier injoignable : ") + e.what(), jeton));
    }
    if (!reponse.reussie()) throw erreur_http(reponse, jeton);
    // A member of a local variable is not moved implicitly on return; without std::move the whole
    // file would be copied.
    return std::move(reponse.corps);
}

std::string ClientGraph::televerser(const std::string& phone_id, const std::string& jeton,
                                    const std::string& octets, const std::string& mime,
                                    const std::string& nom_fichier) const {
    // The boundary only has to be absent from the parts.
    std::string limite = "velk" + std::to_string(octets.size());
    while (octets.find(limite) != std::string::npos) limite += "x";
    // Captures the boundary by reference, so it is called only once the loop above has settled it.
    // That loop ends because a boundary longer than the file cannot occur in it: 1200 bytes start
    // with "velk1200", then "velk1200x" if that is found.
    auto champ = [&](const std::string& nom, const std::string& valeur) {
        return "--" + limite + "\r\nContent-Disposition: form-data; name=\"" + nom + "\"\r\n\r\n" +
               valeur + "\r\n";
    };
    std::string nom = nom_fichier;
    // The name sits inside a quoted header value, where a quote would end it and a line break
    // would start another header line. These characters are removed, not escaped: a"b.pdf is sent
    // as ab.pdf.
    std::erase_if(nom, [](char c) { return c == '"' || c == '\\' || c == '\r' || c == '\n'; });
    // Each part opens with "--" and the boundary, and the last line adds a closing "--". The blank
    // line (\r\n\r\n) separates a part's headers from its bytes, so these separators must stay
    // exact.
    std::string corps = champ("messaging_product", "whatsapp") + champ("type", mime) + "--" +
                        limite + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                        nom + "\"\r\nContent-Type: " + mime + "\r\n\r\n" + octets + "\r\n--" +
                        limite + "--\r\n";

    http::Requete requete;
    requete.methode = "POST";
    requete.url = url_de(phone_id, "/media");
    requete.entetes = {{"Authorization", "Bearer " + jeton},
                       {"Content-Type", "multipart/form-data; boundary=" + limite}};
    requete.corps = std::move(corps);
    std::string id = texte_ou_nombre(membre(_executer(std::move(requete), jeton), "id"));
    // Unlike a sent message without an id, this is a failure: the id is the upload's only result
    // and envoyer_media cannot work without it.
    if (id.empty())
        throw ErreurMeta(TypeErreur::interne, "Meta n'a pas donné d'identifiant au fichier");
    return id;
}

std::string ClientGraph::envoyer_media(const std::string& phone_id, const std::string& jeton,
                                       const std::string& destinataire, const std::string& type,
                                       const std::string& media_id, std::string_view legende,
                                       const std::string& nom_fichier) const {
    Json contenu = {{"id", media_id}};
    if (!legende.empty()) contenu["caption"] = texte::couper(legende, LONGUEUR_MAX_LEGENDE);
    if (type == "document" && !nom_fichier.empty()) contenu["filename"] = nom_fichier;
    Json corps = corps_message(destinataire, type, std::move(contenu));
    return premier_id(_appel("POST", url_de(phone_id, "/messages"), jeton, corps));
}

bool reessayable(const ErreurMeta& e) {
    // Once an answer came, its status alone decides: a 408 is not retried although its kind is
    // delai, and neither is a 429.
    if (e.statut_http() != 0) return e.statut_http() >= 500;
    return e.type() == TypeErreur::delai || e.type() == TypeErreur::indisponible;
}

// Looks at the code alone, whatever the status, so it can be true for a 4xx that reessayable turns
// down.
bool plus_tard(const ErreurMeta& e) {
    return code_plus_tard(e.code());
}

std::string raison_echec(long long code, std::string_view titre) {
    // A status without a code says nothing of the token.
    std::string detail = code == 0 ? "" : detail_fixe(code);
    if (detail.empty()) detail = texte::rogner(titre);
    if (detail.empty()) detail = "échec signalé par Meta";
    return detail + " (code " + std::to_string(code) + ")";
}

// Gives the highest number, not a count: "{{1}} {{3}}" gives 3 and "{{2}} {{2}}" gives 2. Unclosed
// or non-numeric marks are ignored, as are numbers outside 1 to 99.
int nb_parametres(std::string_view texte) {
    int max = 0;
    for (std::size_t p = texte.find("{{"); p != std::string_view::npos;
         p = texte.find("{{", p + 2)) {
        std::size_t fin = texte.find("}}", p + 2);
        long long n = 0;
        if (fin != std::string_view::npos &&
            texte::entier(texte::rogner(texte.substr(p + 2, fin - p - 2)), n) && n > 0 && n < 100)
            max = std::max(max, static_cast<int>(n));
    }
    return max;
}

// Copies the text piece by piece, debut marking the end of what is already handled. In "Bonjour
// {{1}} !", p is 8, fin is 11 and debut becomes 13. The search runs on the original text, so a
// value that itself contains "{{2}}" is inserted as it is.
std::string remplir_modele(std::string_view texte, const std::vector<std::string>& parametres) {
    std::string sortie;
    std::size_t debut = 0;
    for (std::size_t p = texte.find("{{"); p != std::string_view::npos;
         p = texte.find("{{", debut)) {
        std::size_t fin = texte.find("}}", p + 2);
        // An unclosed "{{" ends the loop before debut moves, so the final append copies it with
        // the rest of the text.
        if (fin == std::string_view::npos) break;
        long long n = 0;
        sortie.append(texte.substr(debut, p - debut));
        // n > 0 must be tested before the cast: a negative number would wrap to a huge index, and
        // 0 would lead to index -1.
        if (texte::entier(texte::rogner(texte.substr(p + 2, fin - p - 2)), n) && n > 0 &&
            static_cast<std::size_t>(n) <= parametres.size())
            sortie += parametres[static_cast<std::size_t>(n - 1)];
        else
            sortie.append(texte.substr(p, fin + 2 - p));
        debut = fin + 2;
    }
    sortie.append(texte.substr(debut));
    return sortie;
}

std::string libelle_statut(std::string_view statut) {
    // The match is case-sensitive, which suits the upper-cased statut of verifier_numero:
    // "CONNECTED" gives "En service", but "connected" falls through and gives "Connected".
    for (const auto& [code, libelle] : LIBELLES_STATUT)
        if (code == statut) return std::string(libelle);
    std::string texte(statut);
    // Only ASCII letters change and underscores stay, so an unknown "IN_REVIEW" reads "In_review".
    for (std::size_t i = 0; i < texte.size(); ++i) {
        char& c = texte[i];
        if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return texte;
}

}  // namespace velk::meta
