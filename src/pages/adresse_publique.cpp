#include "pages/adresse_publique.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "commun/crypto.h"
#include "commun/http.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "pages/reglages_outils.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr const char* ONGLET = "whatsapp";
constexpr const char* CLE = "meta_adresse_publique";
constexpr const char* NOM_EXEMPLE = "whatsapp.votre-boutique.fr";
constexpr const char* CHEMIN = "/webhook/meta";

// Expects lower case, which normaliser_adresse_publique provides; a capital is refused. The lambda
// takes an unsigned char because islower and isdigit are undefined for negative values, which
// bytes of accented letters can be.
bool etiquette_valide(std::string_view e) {
    if (e.empty() || e.size() > 63 || e.front() == '-' || e.back() == '-') return false;
    return std::all_of(e.begin(), e.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '-';
    });
}

// A DNS name of two labels or more whose last one is not all digits (no IP address).
bool nom_valide(std::string_view nom) {
    if (nom.empty() || nom.size() > 253) return false;
    std::size_t etiquettes = 0;
    std::string_view derniere;
    // The `<=` lets a trailing dot be caught: for "a." the second turn starts at 2, the size,
    // finds an empty label and refuses it. "a.fr" gives "a", then "fr", and stops with debut at 5.
    for (std::size_t debut = 0; debut <= nom.size();) {
        auto fin = std::min(nom.find('.', debut), nom.size());
        derniere = nom.substr(debut, fin - debut);
        if (!etiquette_valide(derniere)) return false;
        ++etiquettes;
        debut = fin + 1;
    }
    return etiquettes >= 2 && !texte::tout_chiffres(derniere);
}

bool port_valide(std::string_view port) {
    long long n = 0;
    // The digit test rules out signs and spaces before conversion, and the length limit keeps the
    // number small. 0 and 65536 are refused by the range.
    return texte::tout_chiffres(port) && port.size() <= 5 && texte::entier(std::string(port), n) &&
           n >= 1 && n <= 65535;
}

// "host:port" that a proxy on this computer reaches: a listener on every
// address is reached on the loopback one.
std::string cible_locale(const std::string& ecoute) {
    auto deux_points = ecoute.rfind(':');
    if (deux_points == std::string::npos) return ecoute;
    std::string hote = ecoute.substr(0, deux_points);
    if (hote == "0.0.0.0" || hote == "[::]" || hote.empty()) hote = "127.0.0.1";
    return hote + ecoute.substr(deux_points);
}

// "name[:port]" of a normalised address.
std::string nom_de(const std::string& adresse) {
    // The address must not be empty: find would give npos, adding 3 wraps to 2, and substr would
    // throw. Callers test for that first.
    return adresse.substr(adresse.find("://") + 3);
}

// Only the text is lowered, so `mot` must be given in lower case.
bool contient(const std::string& texte_, std::string_view mot) {
    return texte::minuscules_ascii(texte_).find(mot) != std::string::npos;
}

// Added only to the failures where nothing seemed to answer. A certificate or TLS error shows that
// some server was reached, so the router is not the likely cause there.
std::string boite_sans_retour(const std::string& adresse) {
    return " Si " + adresse +
           "/webhook/joignable affiche « Webhook joignable. » depuis un téléphone en 4G mais pas "
           "depuis la boutique, c'est la box qui ne sait pas revenir vers sa propre adresse "
           "publique depuis l'intérieur : Meta, lui, passera.";
}

// What the team should check, for a request that got no answer at all.
std::string expliquer_echec(const Erreur& erreur, const std::string& adresse,
                            const std::string& cible) {
    const std::string message = erreur.what();
    // Tested before "ssl" and "tls" because a certificate error often contains those words too, as
    // in "SSL certificate problem", and would get the vaguer advice.
    if (contient(message, "certificate") || contient(message, "subject name"))
        return "Le certificat présenté par " + adresse +
               " n'est pas valide pour ce nom. Meta refuse une adresse sans certificat valide : "
               "laissez Caddy obtenir le sien (ports 80 et 443 de la box ouverts vers lui, nom "
               "qui pointe vers l'adresse publique), ou utilisez l'adresse que donne le tunnel.";
    if (contient(message, "ssl") || contient(message, "tls"))
        return adresse +
               " ne répond pas en https. Le proxy ou le tunnel doit servir cette adresse en "
               "https, avec un certificat valide, et renvoyer vers " +
               cible + ".";
    if (erreur.type() == TypeErreur::delai)
        return "Pas de réponse de " + adresse +
               " à temps. Vérifiez que le proxy ou le tunnel tourne et que la box laisse passer "
               "le port 443 vers lui." +
               boite_sans_retour(adresse);
    return "Aucune réponse de " + adresse +
           " : le nom ne mène à aucun serveur qui réponde. Vérifiez que le nom pointe vers "
           "l'adresse publique de la boutique (ou du serveur loué), que le proxy ou le tunnel "
           "tourne, et que le port 443 de la box est ouvert vers lui." +
           boite_sans_retour(adresse);
}

}  // namespace

std::optional<std::string> normaliser_adresse_publique(std::string_view saisie) {
    std::string s = texte::minuscules(texte::rogner(std::string(saisie)));
    if (s.empty()) return std::string();
    // A bare name is accepted as https, while another scheme, http included, is refused and not
    // quietly upgraded.
    if (s.starts_with("https://"))
        s = s.substr(8);
    else if (s.find("://") != std::string::npos)
        return std::nullopt;
    // Lets the team paste a full webhook URL: path, query and fragment are cut, so the path
    // appended later does not appear twice.
    s = s.substr(0, s.find_first_of("/?#"));
    std::string nom = s, port;
    if (auto deux_points = s.find(':'); deux_points != std::string::npos) {
        nom = s.substr(0, deux_points);
        port = s.substr(deux_points + 1);
        if (!port_valide(port)) return std::nullopt;
    }
    if (!nom_valide(nom)) return std::nullopt;
    // 443 is the https default and is dropped, so both spellings are stored alike; a port such as
    // 8443 is kept.
    return "https://" + nom + (port.empty() || port == "443" ? "" : ":" + port);
}

// With no address saved, the example name stands in, so the page can still show a complete block.
std::string caddyfile(const std::string& adresse_publique, const std::string& cible) {
    const std::string nom = adresse_publique.empty() ? NOM_EXEMPLE : nom_de(adresse_publique);
    return nom + " {\n\treverse_proxy " + cible + "\n}\n";
}

std::string url_webhook_publique(const store::Store& store) {
    const std::string adresse = texte_param(store, CLE);
    // Stays empty without an address, so a bare path is never shown as a URL.
    return adresse.empty() ? "" : adresse + CHEMIN;
}

Json vue_joignabilite(Contexte& ctx, const Echange& e) {
    Json v = ctx.joignabilite.vue(ctx.horloge());
    const std::string adresse = texte_param(*ctx.store, CLE);
    const std::string ecoute = v["ecoute"].get<std::string>();
    // Without its own listener the webhook is still on the console's port.
    const std::string cible = cible_locale(ecoute.empty() ? e.adresse_locale() : ecoute);
    v["adresse_publique"] = adresse;
    v["adresse_presente"] = !adresse.empty();
    v["nom_public"] = adresse.empty() ? NOM_EXEMPLE : nom_de(adresse);
    v["cible"] = cible;
    // If the target has no colon, npos + 1 wraps to 0 and the whole text is taken as the port.
    v["port"] = cible.substr(cible.rfind(':') + 1);
    v["ecoute_presente"] = !ecoute.empty();
    v["caddyfile"] = caddyfile(adresse, cible);
    // These dates are null until the event has happened; the booleans spare the template a null
    // test.
    v["verifie"] = !v["verifie_le"].is_null();
    v["notifie"] = !v["notifie_le"].is_null();
    v["refuse"] = !v["refuse_le"].is_null();
    return v;
}

void reglages_whatsapp_adresse(Contexte& ctx, Echange& e) {
    const std::string saisie = e.champ("adresse_publique");
    auto adresse = normaliser_adresse_publique(saisie);
    if (!adresse)
        return retour_reglages(
            e, ONGLET, "alerte",
            texte::minuscules(texte::rogner(saisie)).starts_with("http://")
                ? "Meta n'accepte qu'une adresse en https:// : entrez le nom que le "
                  "proxy ou le tunnel sert en https."
                : "Adresse publique non reconnue : entrez un nom comme " +
                      std::string(NOM_EXEMPLE) + ", sans espace ni adresse IP.");
    // An empty address is stored as well: that is how the setting is removed.
    ctx.store->set_param(CLE, *adresse);
    if (adresse->empty())
        return retour_reglages(e, ONGLET, "ok", "Adresse publique du webhook retirée.");
    retour_reglages(e, ONGLET, "ok",
                    "Adresse publique enregistrée : " + *adresse + CHEMIN +
                        ". Testez-la avec « Tester l'adresse publique ».");
}

void reglages_whatsapp_tester(Contexte& ctx, Echange& e) {
    const std::string adresse = texte_param(*ctx.store, CLE);
    if (adresse.empty())
        return retour_reglages(e, ONGLET, "alerte",
                               "Enregistrez d'abord l'adresse publique du webhook.");
    // Worked out before the request because two of the failure messages must say where the proxy
    // should lead.
    const std::string cible = vue_joignabilite(ctx, e)["cible"].get<std::string>();
    // The token shows whether the request reached this program, and the random challenge whether
    // its answer came back unchanged; neither alone would tell a wrong route from a proxy that
    // alters replies.
    const std::string jeton = ctx.joignabilite.nouvel_essai(ctx.horloge());
    const std::string defi = crypto::hasard_hex(8);

    http::Requete requete;
    requete.url = adresse + CHEMIN + "?hub.mode=subscribe&hub.verify_token=" + jeton +
                  "&hub.challenge=" + defi;
    requete.delai_connexion = std::chrono::seconds(10);
    requete.delai_lecture = std::chrono::seconds(10);
    requete.delai_total = std::chrono::seconds(15);
    requete.suivre_redirections = false;  // Meta follows none
    requete.taille_max = 64 * 1024;
    requete.autorites = ctx.autorites;
    http::Reponse reponse;
    try {
        // Blocks until the reply comes, while this same program has to answer the request: the
        // webhook must be served by another thread, or the test can only time out.
        reponse = http::envoyer(requete);
    } catch (const Erreur& erreur) {
        ctx.joignabilite.essai_revenu(jeton);
        journal("velk-whatsapp")
            ->warn("Test de l'adresse publique {} : {}", adresse, erreur.what());
        return retour_reglages(e, ONGLET, "alerte", expliquer_echec(erreur, adresse, cible));
    }
    const bool revenu = ctx.joignabilite.essai_revenu(jeton);
    const std::string statut = std::to_string(reponse.statut);
    // The body must equal the challenge exactly. A proxy that adds a line or serves its own page
    // falls to the next case, even with status 200.
    if (revenu && reponse.statut == 200 && reponse.corps == defi)
        return retour_reglages(
            e, ONGLET, "ok",
            "L'adresse publique " + adresse + CHEMIN +
                " mène bien à ce programme : la demande de vérification est revenue "
                "par ce chemin, en https avec un certificat valide. Meta pourra la "
                "joindre.");
    if (revenu)
        return retour_reglages(
            e, ONGLET, "alerte",
            "La demande est bien arrivée à ce programme, mais la réponse a été changée "
            "en route (statut " +
                statut + ") : le proxy doit rendre la réponse telle quelle, sans page à lui.");
    // Some server answered but the token never came back, so even a status of 200 counts as a
    // failure here: another site or a default page may be replying.
    retour_reglages(
        e, ONGLET, "alerte",
        adresse + " répond (statut " + statut +
            "), mais la demande n'est pas arrivée à ce programme : le proxy ou le tunnel mène "
            "ailleurs. Il doit renvoyer vers " +
            cible + " sur cet ordinateur.");
}

}  // namespace velk::pages
