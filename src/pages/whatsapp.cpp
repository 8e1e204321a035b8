// Linking the shop's WhatsApp number: the link is nothing but settings, read
// anew by the send path and the webhook at each use, so nothing is
// reconfigured here.
#include "pages/whatsapp.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commun/crypto.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "meta/graph.h"
#include "pages/reglages_outils.h"
#include "pipeline/avis_pret.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// A template's text comes from Meta: the mapping form takes this many parameters at most.
constexpr int MAX_PARAMETRES_PRET = 20;

// The settings tab that the handlers below hand to retour_reglages, on success and on refusal
// alike.
constexpr const char* ONGLET = "whatsapp";
// Bytes of randomness asked of crypto::hasard_url, not the token's length in characters.
constexpr std::size_t OCTETS_VERIF = 24;
constexpr std::size_t LONGUEUR_PIN = 6;

// The settings that make the link; the verify token is not among them, so the
// webhook declared at Meta stays valid across a removal.
constexpr const char* CLES_LIAISON[] = {"meta_phone_id", "meta_jeton",  "meta_secret",
                                        "meta_numero",   "meta_statut", "meta_waba"};

// The space goes before a piece, and only once something has been written: "A." and "B." give "A.
// B.", and an empty list gives an empty text.
std::string joindre(const std::vector<std::string>& morceaux) {
    std::string sortie;
    for (const auto& m : morceaux) sortie += (sortie.empty() ? "" : " ") + m;
    return sortie;
}

// Blanks the settings instead of deleting them: the handlers below test for empty text, so
// activation and template reading then refuse until a number is linked again. The stored template
// list and the chosen "réparation prête" template are left as they are.
void retirer_liaison(Contexte& ctx, Echange& e) {
    for (const char* cle : CLES_LIAISON) ctx.store->set_param(cle, "");
    retour_reglages(e, ONGLET, "ok", "Liaison WhatsApp retirée : plus rien n'est envoyé.");
}

}  // namespace

// Links a number in a fixed order: gather the fields, ask Meta about them, then save. Both
// refusals return before the first set_param, so a failed attempt leaves the previous link
// working.
void reglages_whatsapp(Contexte& ctx, Echange& e) {
    if (e.champ("action") == "retirer") return retirer_liaison(ctx, e);

    store::Store& store = *ctx.store;
    // Empty also when something was typed that gave no digits; the raw field is read again below
    // to tell the two cases apart in the message.
    std::string phone_id = texte::chiffres(e.champ("phone_id"));
    std::string jeton = texte::rogner(e.champ("jeton_meta"));
    // A token left blank means "keep the stored one", so the number can be changed without typing
    // the token again. The secret follows the same rule.
    if (jeton.empty()) jeton = texte_param(store, "meta_jeton");
    std::string secret = texte::rogner(e.champ("secret"));
    if (secret.empty()) secret = texte_param(store, "meta_secret");
    // Each field at fault is named, so a wrong id is never mistaken for a missing token.
    std::vector<std::string> fautes;
    if (phone_id.empty())
        fautes.emplace_back(texte::rogner(e.champ("phone_id")).empty()
                                ? "L'identifiant du numéro est requis."
                                : "L'identifiant du numéro ne compte que des chiffres.");
    if (jeton.empty()) fautes.emplace_back("Le jeton d'accès est requis.");
    if (secret.empty()) fautes.emplace_back("La clé secrète de l'app est requise.");
    // Returned only after all three checks, so the team sees every fault at once and Meta is not
    // called for an incomplete form.
    if (!fautes.empty()) return retour_reglages(e, ONGLET, "alerte", joindre(fautes));

    Json etat;
    try {
        // Uses the values just typed, not the stored ones. The secret takes no part in this call,
        // so a success says nothing about it.
        etat = meta::ClientGraph(ctx.configuration->url_graph()).verifier_numero(phone_id, jeton);
    } catch (const meta::ErreurMeta& erreur) {
        return retour_reglages(e, ONGLET, "alerte",
                               std::string("Non enregistré — Meta refuse : ") + erreur.what());
    }
    std::string numero = texte_membre(etat, "numero");
    std::string nom = texte_membre(etat, "nom");
    std::string statut = texte_membre(etat, "statut");
    // Saved whatever the status, since the activation step reads the number and token back from
    // the settings: waiting for CONNECTED here would leave a new number with no way to be
    // activated.
    store.set_param("meta_phone_id", phone_id);
    store.set_param("meta_jeton", jeton);
    store.set_param("meta_secret", secret);
    store.set_param("meta_numero", numero);
    store.set_param("meta_statut", statut);
    // Made once and then kept: a new token at each save would no longer match the one already
    // declared at Meta, and the webhook's verification would be refused.
    if (texte_param(store, "meta_verif").empty())
        store.set_param("meta_verif", crypto::hasard_url(OCTETS_VERIF));

    // An alert, although the link is saved: the number is known to Meta but still needs
    // activating.
    if (statut != "CONNECTED")
        return retour_reglages(e, ONGLET, "alerte",
                               "Numéro " + numero + " reconnu, mais pas en service chez Meta (" +
                                   libelle_ou_inconnu(statut) +
                                   ") : activez-le à l'étape 3 ci-dessous.");
    retour_reglages(e, ONGLET, "ok",
                    "Numéro " + numero + " (" + (nom.empty() ? "nom en attente" : nom) +
                        ") relié et en service. Il reste à déclarer le webhook chez Meta (étape 4 "
                        "ci-dessous).");
}

// Registers the number, subscribes the app, or only refreshes the status, always with the stored
// number and token, never with values from this form.
void reglages_whatsapp_activer(Contexte& ctx, Echange& e) {
    store::Store& store = *ctx.store;
    std::string phone_id = texte_param(store, "meta_phone_id");
    std::string jeton = texte_param(store, "meta_jeton");
    if (phone_id.empty() || jeton.empty())
        return retour_reglages(e, ONGLET, "alerte",
                               "Enregistrez d'abord le numéro et le jeton (étapes 1 et 2).");

    std::string waba = texte::chiffres(e.champ("waba_id"));
    // Saved before the PIN is checked and before Meta is called, so it stays even if the rest is
    // refused; reading the templates needs it. An empty field empties the setting.
    store.set_param("meta_waba", waba);
    // Any action but "statut" counts as an activation, and so requires a PIN.
    bool activer = e.champ("action") != "statut";
    // The PIN is never stored nor logged: it only goes to Meta.
    std::string pin = texte::rogner(e.champ("pin"));
    // Both tests are needed: "12345" fails on length and "12345a" on its letter. Neither reaches
    // Meta.
    if (activer && (pin.size() != LONGUEUR_PIN || !texte::tout_chiffres(pin)))
        return retour_reglages(e, ONGLET, "alerte",
                               "Le code PIN doit compter exactement 6 chiffres.");

    const meta::ClientGraph graph(ctx.configuration->url_graph());
    // What has been done so far, in order. On a refusal the alert can then read "Numéro activé.
    // Meta refuse : …".
    std::vector<std::string> faits;
    Json etat;
    try {
        if (activer) {
            graph.enregistrer_numero(phone_id, jeton, pin);
            faits.push_back("Numéro activé.");
        }
        // Not tied to activation: a status request with an account id subscribes the app too.
        if (!waba.empty()) {
            graph.abonner_app(waba, jeton);
            faits.push_back("App abonnée aux messages du compte WhatsApp.");
        }
        // Read last, so that the status reflects the registration and subscription just made. If
        // any of these calls throws, meta_statut keeps its former value.
        etat = graph.verifier_numero(phone_id, jeton);
    } catch (const meta::ErreurMeta& erreur) {
        // What Meta already did stays done; the alert says so.
        faits.push_back(std::string("Meta refuse : ") + erreur.what());
        return retour_reglages(e, ONGLET, "alerte", joindre(faits));
    }
    std::string statut = texte_membre(etat, "statut");
    store.set_param("meta_statut", statut);
    faits.push_back("Statut chez Meta : " + libelle_ou_inconnu(statut) + ".");
    // The calls may all succeed and the number still not be in service: only CONNECTED is shown as
    // a success.
    retour_reglages(e, ONGLET, statut == "CONNECTED" ? "ok" : "alerte", joindre(faits));
}

}  // namespace velk::pages

namespace velk::pages {

// Codes not listed here fall back to the wording of meta::libelle_statut.
std::string libelle_statut_modele(const std::string& statut) {
    if (statut == "APPROVED") return "Approuvé";
    if (statut == "PENDING") return "En attente de validation";
    if (statut == "REJECTED") return "Refusé";
    if (statut == "PAUSED") return "En pause";
    if (statut == "DISABLED") return "Désactivé";
    return meta::libelle_statut(statut);
}

// Replaces the stored list as a whole. When Meta refuses, the function returns before saving, so
// the previous list stays usable.
void reglages_whatsapp_modeles(Contexte& ctx, Echange& e) {
    store::Store& store = *ctx.store;
    const std::string jeton = texte_param(store, "meta_jeton");
    const std::string waba = texte_param(store, "meta_waba");
    if (jeton.empty() || waba.empty())
        return retour_reglages(
            e, ONGLET, "alerte",
            "Enregistrez d'abord le jeton d'accès (étape 2) et l'identifiant du compte "
            "WhatsApp Business (étape 3).");
    std::vector<meta::Modele> modeles;
    try {
        modeles = meta::ClientGraph(ctx.configuration->url_graph()).modeles(waba, jeton);
    } catch (const meta::ErreurMeta& erreur) {
        return retour_reglages(e, ONGLET, "alerte",
                               std::string("Modèles non lus — Meta refuse : ") + erreur.what());
    }
    Json liste = Json::array();
    std::size_t approuves = 0;
    for (const auto& m : modeles) {
        // The comparison adds 1 or 0.
        approuves += m.statut == "APPROVED";
        // modele_approuve looks for nom, langue and statut under these keys, and the parameter
        // count is taken from texte: rename them together. Templates are kept whatever their
        // status.
        liste.push_back(
            {{"nom", m.nom}, {"langue", m.langue}, {"statut", m.statut}, {"texte", m.texte}});
    }
    store.set_param("meta_modeles", liste);
    const auto n = modeles.size();
    // French keeps the singular for 0 and 1: "3 modèles lus, dont 1 approuvé."
    retour_reglages(e, ONGLET, "ok",
                    std::to_string(n) + (n > 1 ? " modèles lus" : " modèle lu") + ", dont " +
                        std::to_string(approuves) + (approuves > 1 ? " approuvés." : " approuvé."));
}

// Any value but "1" turns the receipts off.
void reglages_whatsapp_lecture(Contexte& ctx, Echange& e) {
    const bool oui = e.champ("accuses_lecture") == "1";
    ctx.store->set_param("accuses_lecture", oui);
    retour_reglages(
        e, ONGLET, "ok",
        oui ? "Accusés de lecture activés : les clients voient « lu » et « en train "
              "d'écrire… »."
            : "Accusés de lecture désactivés : les clients ne voient plus « lu » ni « en "
              "train d'écrire… ».");
}

void reglages_whatsapp_fichiers(Contexte& ctx, Echange& e) {
    const bool oui = e.champ("fichiers_clients") == "1";
    long long jours = 0;
    // The duration is checked even when files are being turned off, and before either setting is
    // written, so a bad number changes nothing. 1 and 3650 are both accepted.
    if (!texte::entier(texte::rogner(e.champ("fichiers_jours")), jours) || jours < 1 ||
        jours > 3650)
        return retour_reglages(e, ONGLET, "alerte",
                               "La durée de conservation est un nombre de jours entre 1 et 3650.");
    ctx.store->set_param("fichiers_jours", jours);
    ctx.store->set_param("fichiers_clients", oui);
    // The agent's instructions say whether the team sees the files.
    retour_reglages(
        e, ONGLET, "ok",
        oui ? "Les fichiers des clients s'affichent dans la console ; ils sont gardés " +
                  std::to_string(jours) + " jours."
            : "Les fichiers des clients ne sont plus récupérés : la console n'en montre que "
              "la mention.");
}

void reglages_whatsapp_modele_pret(Contexte& ctx, Echange& e) {
    store::Store& store = *ctx.store;
    if (e.champ("retirer") == "1") {
        // A stored null is not an object, so lire_modele_pret reads it as no choice made.
        store.set_param(pipeline::PARAM_MODELE_PRET, nullptr);
        return retour_reglages(
            e, ONGLET, "ok",
            "Plus aucun modèle pour « réparation prête » : le bouton « Prévenir le "
            "client » n'envoie plus rien.");
    }
    const std::string nom = e.champ("nom"), langue = e.champ("langue");
    // Looked up in the stored list, not at Meta: a template approved since the last reading is
    // found only after the list is read again.
    const auto modele = pipeline::modele_approuve(
        store.param_en_memoire("meta_modeles", Json::array()), nom, langue);
    if (!modele)
        return retour_reglages(
            e, ONGLET, "alerte",
            "Ce modèle n'est pas approuvé par Meta : actualisez les modèles puis "
            "choisissez-en un approuvé.");
    // Counted from the stored text, not from the form, so the form cannot add or leave out a
    // parameter.
    const int n = meta::nb_parametres(texte_membre(*modele, "texte"));
    Json choix = {{"nom", nom}, {"langue", langue}, {"champs", Json::array()}};
    // With two parameters this reads c1 and c2, in the order the template numbers them.
    for (int i = 1; i <= std::min(n, MAX_PARAMETRES_PRET); ++i) {
        std::string champ = "c";
        champ += std::to_string(i);
        choix["champs"].push_back(e.champ(champ));
    }
    // Past the limit the list would be cut short, so the template is refused instead. Reading the
    // choice back with lire_modele_pret ensures that what is saved can be loaded later; a field
    // code it does not know is refused here.
    if (n > MAX_PARAMETRES_PRET || !pipeline::lire_modele_pret(choix))
        return retour_reglages(
            e, ONGLET, "alerte",
            "Choisissez, pour chaque paramètre du modèle, le champ du dossier de "
            "réparation qui le remplit.");
    store.set_param(pipeline::PARAM_MODELE_PRET, choix);
    retour_reglages(e, ONGLET, "ok",
                    "Modèle « " + nom +
                        " » choisi pour « réparation prête » : le bouton « Prévenir le "
                        "client » l'enverra.");
}

}  // namespace velk::pages
