/*
 * Makes and checks signed session values of the form body.signature, the body being URL-safe
 * base64 of a JSON object with the expiry "e" and the data "d". signer and verifier need the same
 * key and compute the HMAC over the base64 text itself, so verifier decodes and parses only after
 * the signature matches. The data is signed, not encrypted: whoever holds the cookie can read it.
 */
#include "web/cookie_session.h"

#include <sodium.h>

#include <ctime>

#include "commun/crypto.h"
#include "commun/json_borne.h"

namespace velk::web::cookie_session {

namespace {

std::string base64(const std::string& octets) {
    std::string out(
        sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length counts the terminating null, cut here: 3 bytes need a buffer of 5 and
    // leave 4 characters.
    out.resize(out.find('\0'));
    return out;
}

std::optional<std::string> debase64(const std::string& texte) {
    // Decoding never yields more bytes than the text has characters, so this room is enough.
    std::string out(texte.size(), '\0');
    std::size_t taille = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), texte.c_str(),
                          texte.size(), nullptr, &taille, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(taille);
    return out;
}

}  // namespace

std::string signer(const Json& donnees, const std::string& cle, long long expire_a) {
    Json contenu = {{"e", expire_a}, {"d", donnees}};
    // With the replace handler, invalid UTF-8 in the data becomes U+FFFD instead of making dump
    // throw.
    std::string corps = base64(contenu.dump(-1, ' ', false, Json::error_handler_t::replace));
    return corps + "." + crypto::hmac_sha256_hex(cle, corps);
}

std::optional<Json> verifier(const std::string& valeur, const std::string& cle,
                             long long maintenant) {
    auto point = valeur.rfind('.');
    if (point == std::string::npos) return std::nullopt;
    std::string corps = valeur.substr(0, point);
    if (!crypto::egal_constant(valeur.substr(point + 1), crypto::hmac_sha256_hex(cle, corps)))
        return std::nullopt;
    auto texte = debase64(corps);
    if (!texte) return std::nullopt;
    Json contenu = lire_json(*texte, TAILLE_MAX_JSON);
    // is_object comes first because indexing an array or a number by name throws. A missing key
    // reads as null and fails its type test.
    if (!contenu.is_object() || !contenu["e"].is_number_integer() || !contenu["d"].is_object())
        return std::nullopt;
    // An expiry equal to maintenant is already over.
    if (contenu["e"].get<long long>() <= maintenant) return std::nullopt;
    return contenu["d"];
}

std::string entete_set_cookie(const std::string& valeur, long long expire_a, bool securise) {
    std::time_t t = static_cast<std::time_t>(expire_a);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(NOM) + "=" + valeur + "; Expires=" + date +
           "; Max-Age=" + std::to_string(DUREE_S) + "; Path=/; HttpOnly; SameSite=Lax" +
           (securise ? "; Secure" : "");
}

}  // namespace velk::web::cookie_session
