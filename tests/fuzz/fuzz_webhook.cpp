// The webhook's signature check and the reading of Meta's notifications into
// customer messages, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commun/crypto.h"
#include "commun/json_borne.h"
#include "meta/notifications.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
    // The first line as the signature header, the rest as the body.
    const auto fin_ligne = entree.find('\n');
    const std::string_view entete = entree.substr(0, fin_ligne);
    const std::string_view corps =
        fin_ligne == std::string_view::npos ? std::string_view() : entree.substr(fin_ligne + 1);
    constexpr std::string_view SECRET = "secret-de-l-application";

    meta::signature_valide(corps, entete, SECRET);
    meta::signature_valide(corps, std::nullopt, SECRET);
    meta::signature_valide(corps, entete, "");
    if (!meta::signature_valide(corps, "sha256=" + crypto::hmac_sha256_hex(SECRET, corps), SECRET))
        std::abort();  // the body's own signature must always pass

    Json charge = lire_json(corps, TAILLE_MAX_JSON);
    if (!charge.is_object()) return 0;
    for (std::string_view phone_id : {std::string_view(), std::string_view("123456")}) {
        for (const auto& m : meta::extraire_messages(charge, phone_id)) {
            texte_json(Json{m.id, m.tel, m.texte, m.prenom});  // valid UTF-8 throughout
            meta::est_compte_meta(m.tel);
        }
    }
    return 0;
}
