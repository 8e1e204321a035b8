#include "pages/simulateur.h"

#include "commun/json_borne.h"
#include "commun/texte.h"
#include "sources/source.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// A member of the simulator's body as text: a JSON number gives its digits,
// missing or null gives empty text.
std::string en_texte(const Json& corps, const char* cle) {
    auto it = corps.find(cle);
    if (it == corps.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return texte_json(*it);
}

// One demonstration customer as the page shows it: the file's record, plus
// the number's digits and a short line of its repairs.
Json client_pour_page(const Json& client) {
    Json c = client;
    std::string tel = client.value("telephone", "");
    c["numero"] = texte::chiffres(tel);
    std::string appareils;
    if (auto r = client.find("reparations"); r != client.end() && r->is_array())
        for (const auto& rep : *r) {
            std::string appareil = rep.is_object() ? rep.value("appareil", "") : "";
            if (appareil.empty()) continue;
            if (!appareils.empty()) appareils += ", ";
            appareils += appareil;
        }
    c["appareils"] = appareils;
    return c;
}

// A country code never begins with 0: such a number was typed the national
// way, and WhatsApp would never send it.
constexpr const char* SANS_INDICATIF =
    "Numéro sans indicatif du pays : il commence par l'indicatif (ex. 2250708123456), pas par 0.";

}  // namespace

void simulateur(Contexte& ctx, Echange& e) {
    Json clients = Json::array();
    auto demo = ctx.pipeline->demo();
    // Identity, not name: the demonstration source is never replaced.
    if (ctx.pipeline->source() == demo)
        for (const auto& client : demo->clients())
            if (client.is_object()) clients.push_back(client_pour_page(client));
    e.page("simulateur.html", {{"titre", "Simulateur"},
                               {"section", "simulateur"},
                               {"classe_page", "page-simulateur"},
                               {"a_clients", !clients.empty()},
                               {"clients", clients}});
}

void api_simulateur(Contexte& ctx, Echange& e) {
    // Whatever the declared content type; anything but an object counts as {},
    // a body too long or too deeply nested included.
    Json corps = lire_json(e.corps(), TAILLE_MAX_JSON);
    if (!corps.is_object()) corps = Json::object();
    std::string tel = pipeline::_tel(en_texte(corps, "telephone"));
    if (tel.front() == '0') throw Erreur(TypeErreur::invalide, SANS_INDICATIF);
    const pipeline::BilanTour bilan =
        ctx.pipeline->recevoir(Client(tel), en_texte(corps, "texte"), Canal::simulateur);
    Json reponse = {{"repondu", bilan.repondu}};
    if (bilan.transfere) reponse["transfere"] = *bilan.transfere;
    e.json(reponse);
}

}  // namespace velk::pages
