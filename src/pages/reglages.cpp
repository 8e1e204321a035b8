// The settings page: one page with tabs; the view values are prepared here so
// the template stays logic-less. Secrets never enter the view: only whether
// each is stored (and the API key masked).
#include "pages/reglages.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "agent/agent.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "meta/graph.h"
#include "pages/actions_sensibles.h"
#include "pages/adresse_publique.h"
#include "pages/donnees_clients.h"
#include "pages/fichiers.h"
#include "pages/reglages_outils.h"
#include "pages/whatsapp.h"
#include "pipeline/avis_pret.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// The key serves in the address (?onglet=), in the view's "onglet_" flag and as the result of
// onglet_du_param, so renaming one means changing all of these.
struct Onglet {
    std::string_view cle;
    std::string_view libelle;
};

// The tabs reach the view in this order. A key absent from this table is refused by
// choisir_onglet; a new tab that shows settings also needs its rule in onglet_du_param.
constexpr std::array<Onglet, 11> ONGLETS = {{
    {"demarrage", "Démarrage"},
    {"entreprise", "Entreprise"},
    {"assistant", "Assistant"},
    {"horaires", "Horaires"},
    {"connaissances", "Connaissances"},
    {"whatsapp", "WhatsApp"},
    {"atelier", "Atelier"},
    {"equipe", "Équipe"},
    {"boutiques", "Boutiques"},
    {"journal", "Journal"},
    {"compte", "Mon compte"},
}};

// The tab that shows a setting; those of no tab of their own go to the first.
std::string onglet_du_param(std::string_view cle) {
    // substr stops at the end of the text, so a key shorter than the prefix simply compares
    // unequal. "meta_jeton" goes to whatsapp, while "cle_api" matches no rule and falls through to
    // demarrage.
    auto commence = [cle](std::string_view debut) { return cle.substr(0, debut.size()) == debut; };
    if (cle == "entreprise" || cle == "ville") return "entreprise";
    if (commence("assistant_")) return "assistant";
    if (cle == "horaires") return "horaires";
    if (cle == "connaissances") return "connaissances";
    if (commence("meta_") || commence("fichiers_") || cle == "accuses_lecture") return "whatsapp";
    if (cle == "source" || commence("atelier_")) return "atelier";
    return "demarrage";
}

// Settings whose value never shows on a page, even when it no longer reads.
constexpr std::string_view SECRETS[] = {"cle_api", "atelier_jeton", "meta_jeton", "meta_secret",
                                        "meta_verif"};

// The settings rows of `onglet` that do not read, with what they hold
// (cut: a row can be long), a secret's held back.
Json vue_illisibles(const store::Store& store, const std::string& onglet) {
    // The same limit serves for the cut and for "coupee", so the flag is set exactly when text was
    // left out.
    constexpr std::size_t MONTRES = 2000;
    Json r = Json::array();
    for (const auto& p : store.params_illisibles()) {
        if (onglet_du_param(p.cle) != onglet) continue;
        // A secret's row gives an empty value and "coupee" false, so not even its length shows. A
        // new secret setting must be added to SECRETS, or its raw content would appear here when
        // it no longer reads.
        const bool secret =
            std::find(std::begin(SECRETS), std::end(SECRETS), p.cle) != std::end(SECRETS);
        r.push_back({{"cle", p.cle},
                     {"secret", secret},
                     {"valeur", secret ? "" : texte::couper(p.valeur, MONTRES)},
                     {"coupee", !secret && texte::longueur(p.valeur) > MONTRES}});
    }
    return r;
}

// Matched byte for byte: the same words in lower case or without accents are not counted as
// something left to fill in.
constexpr std::string_view MARQUEUR = "À COMPLÉTER";
constexpr std::size_t DEBUT_MASQUE = 10;
constexpr std::size_t FIN_MASQUE = 4;
// The shortest key that is masked has 17 characters: 14 of them show and 3 stay hidden.
constexpr std::size_t MASQUE_MIN = 16;

// A request without a logged-in user counts as not being an administrator.
bool est_admin(const Echange& e) {
    return e.moi() && (*e.moi())["role"] == "admin";
}

std::string choisir_onglet(const Echange& e, bool admin) {
    std::string onglet = e.a_requete("onglet") ? e.requete("onglet")
                         : admin               ? "demarrage"
                                               : "compte";
    bool connu = false;
    for (const auto& o : ONGLETS) connu = connu || o.cle == onglet;
    // An unknown tab falls back to "compte", and so does any tab asked for by somebody who is not
    // an administrator: ?onglet=equipe gives an employee "compte". The result is thus always a key
    // of ONGLETS, which reglages relies on to build a view key from it.
    if (!connu || (!admin && onglet != "compte")) return "compte";
    return onglet;
}

// First 10 characters, "…", last 4; nothing for a key of 16 characters or
// fewer, where that would show nearly all of it.
std::string masquer_cle(const std::string& cle) {
    std::size_t n = texte::longueur(cle);
    // This return also keeps n - FIN_MASQUE below from going under zero.
    if (n <= MASQUE_MIN) return "";
    std::string tete = texte::couper(cle, DEBUT_MASQUE);
    // The last characters are found through the byte length of all that precedes them, so a
    // multi-byte character is not split. For a key of 20 characters, sans_fin holds the first 16
    // and the tail starts right after them. This needs couper to return an untouched prefix.
    std::string sans_fin = texte::couper(cle, n - FIN_MASQUE);
    return tete + "…" + cle.substr(sans_fin.size());
}

long long compter_marqueurs(const std::string& texte_) {
    long long n = 0;
    // The search resumes after each whole match, so a marker is counted once. An empty text gives
    // 0, which is why vue_demarrage also checks that there is some text.
    for (auto pos = texte_.find(MARQUEUR); pos != std::string::npos;
         pos = texte_.find(MARQUEUR, pos + MARQUEUR.size()))
        ++n;
    return n;
}

// The address Meta must call: the scheme a proxy or tunnel reports, else ours
// (the console serves plain HTTP), and the host the browser used.
std::string adresse_webhook(const store::Store& store, const Echange& e) {
    // Once the team has entered the public address, that is the one.
    if (std::string publique = url_webhook_publique(store); !publique.empty()) return publique;
    // A proxy that ends HTTPS must send this header. Without it the address starts with http, and
    // vue_meta then sets "url_https" to false.
    std::string schema = e.entete("X-Forwarded-Proto");
    if (schema.empty()) schema = "http";
    std::string hote = e.entete("Host");
    if (hote.empty()) hote = e.adresse_locale();
    return schema + "://" + hote + "/webhook/meta";
}

// The templates last read from Meta, with their status in French.
Json vue_modeles(const store::Store& store) {
    Json liste = Json::array();
    Json stockes = store.param_en_memoire("meta_modeles", Json::array());
    // A stored value that is not an array is treated as no templates at all, and entries that are
    // not objects are skipped, so a damaged list does not break the page.
    if (!stockes.is_array()) return liste;
    // Each entry is copied, since two members are added to it for the page; the stored list keeps
    // only what was saved.
    for (auto m : stockes) {
        if (!m.is_object()) continue;
        m["statut_libelle"] = libelle_statut_modele(texte_membre(m, "statut"));
        m["approuve"] = texte_membre(m, "statut") == "APPROVED";
        liste.push_back(std::move(m));
    }
    return liste;
}

// The approved templates offered for "réparation prête", each with a field
// chooser per parameter, the current choice marked.
Json vue_modele_pret(const store::Store& store) {
    // choix is an empty choice when nothing usable is stored. lu has to be tested along with it
    // below, so that this placeholder is never taken for a choice of the team.
    const auto lu =
        pipeline::lire_modele_pret(store.param_en_memoire(pipeline::PARAM_MODELE_PRET, nullptr));
    const pipeline::ModelePret choix = lu.value_or(pipeline::ModelePret{});
    Json offerts = Json::array();
    bool choix_valide = false;
    const Json stockes = store.param_en_memoire("meta_modeles", Json::array());
    for (const auto& m : stockes.is_array() ? stockes : Json::array()) {
        if (texte_membre(m, "statut") != "APPROVED") continue;
        const std::string nom = texte_membre(m, "nom"), langue = texte_membre(m, "langue");
        const std::string texte = texte_membre(m, "texte");
        const int n = meta::nb_parametres(texte);
        // The name, the language and the number of parameters must all agree. A choice saved with
        // 2 fields no longer matches once the template has 3, and its lists go back to the default
        // order. The equal count also keeps champs[i - 1] in range further down.
        const bool choisi = lu && choix.nom == nom && choix.langue == langue &&
                            static_cast<int>(choix.champs.size()) == n;
        choix_valide = choix_valide || choisi;
        Json parametres = Json::array();
        for (int i = 1; i <= n; ++i) {
            Json options = Json::array();
            // For a template not chosen, parameters 1 to 4 preselect fields 0 to 3 in turn, and a
            // fifth or later one stays on field 3.
            for (std::size_t k = 0; k < pipeline::CHAMPS_PRET.size(); ++k) {
                const auto& c = pipeline::CHAMPS_PRET[k];
                // Unchosen, the fields follow the template's order: first name first.
                const bool pris = choisi ? choix.champs[i - 1] == c.code
                                         : static_cast<int>(k) == std::min(i - 1, 3);
                options.push_back({{"code", c.code}, {"libelle", c.libelle}, {"choisi", pris}});
            }
            parametres.push_back(
                {{"champ", "c" + std::to_string(i)}, {"numero", i}, {"options", options}});
        }
        offerts.push_back({{"nom", nom},
                           {"langue", langue},
                           {"texte", texte},
                           {"choisi", choisi},
                           {"parametres", std::move(parametres)}});
    }
    // The stored name is given only while an approved template still matches it. If that template
    // is withdrawn or changed, "choisi" is false and "nom" is null, although the setting itself is
    // left as it was.
    return {{"offerts", offerts},
            {"a_offerts", !offerts.empty()},
            {"choisi", choix_valide},
            {"nom", choix_valide ? Json(choix.nom) : Json(nullptr)}};
}

Json vue_meta(const store::Store& store, const Echange& e) {
    std::string statut = texte_param(store, "meta_statut");
    // The access token and the app secret are reduced to booleans here, so their text does not
    // reach the template. Keep it so when adding a field.
    Json meta = {{"phone_id", texte_param(store, "meta_phone_id")},
                 {"jeton", !texte_param(store, "meta_jeton").empty()},
                 {"secret", !texte_param(store, "meta_secret").empty()},
                 {"verif", texte_param(store, "meta_verif")},
                 {"numero", texte_param(store, "meta_numero")},
                 {"statut", statut},
                 {"statut_libelle", meta::libelle_statut(statut)},
                 {"waba", texte_param(store, "meta_waba")},
                 {"url", adresse_webhook(store, e)}};
    // Guidance through the four steps.
    bool relie = !meta["phone_id"].get<std::string>().empty() && meta["jeton"].get<bool>() &&
                 meta["secret"].get<bool>();
    // Linked means the number's id, the token and the secret are all stored; in service also needs
    // the status CONNECTED. vue_demarrage ticks its WhatsApp step on "en_service", so a linked
    // number that is not yet connected leaves that step open.
    meta["relie"] = relie;
    meta["en_service"] = relie && statut == "CONNECTED";
    meta["statut_present"] = !statut.empty();
    meta["verif_present"] = !meta["verif"].get<std::string>().empty();
    meta["url_https"] = meta["url"].get<std::string>().starts_with("https://");
    // The two switches lean opposite ways: read receipts stay on unless false is stored, while
    // customers' files stay off unless true is stored. A value of another type therefore leaves
    // each on its default.
    meta["accuses_lecture"] = store.param_en_memoire("accuses_lecture", true) != Json(false);
    meta["fichiers_clients"] = store.param_en_memoire("fichiers_clients", false) == Json(true);
    meta["fichiers_jours"] = store.param_en_memoire("fichiers_jours", 90);
    meta["fichiers_disque"] = taille_lisible(store.octets_fichiers());
    meta["modeles"] = vue_modeles(store);
    meta["a_modeles"] = !meta["modeles"].empty();
    meta["pret"] = vue_modele_pret(store);
    return meta;
}

Json vue_tons(const std::string& choisi) {
    Json tons = Json::array();
    bool trouve = false;
    // A first pass finds out whether the stored tone exists at all. Only then can the second mark
    // "chaleureux" in its place; in a single pass, a tone listed later could end up marked beside
    // it.
    for (const auto& [cle, description] : agent::TONS) trouve = trouve || cle == choisi;
    for (const auto& [cle, description] : agent::TONS)
        tons.push_back({{"cle", cle},
                        {"description", description},
                        {"choisi", cle == choisi || (!trouve && cle == "chaleureux")}});
    return tons;
}

// Users without their password hash, with what the forms need.
Json vue_equipe(const store::Store& store, const Echange& e, const Json& boutiques) {
    Json equipe = Json::array();
    long long moi = e.moi() ? (*e.moi())["id"].get<long long>() : 0;
    for (const Json& u : store.utilisateurs()) {
        Json choix = Json::array();
        // Each user gets a separate copy of the shop list, because the marked shop differs from
        // one to the next. A user whose shop id is null has none marked.
        for (const Json& b : boutiques)
            choix.push_back(
                {{"id", b["id"]}, {"nom", b["nom"]}, {"choisie", b["id"] == u["boutique_id"]}});
        bool admin = u["role"] == "admin";
        // The record is built member by member instead of being copied from u. This keeps the
        // password hash out of the view, as well as any member added to users later.
        equipe.push_back({{"id", u["id"]},
                          {"identifiant", u["identifiant"]},
                          {"nom", u["nom"]},
                          {"role", u["role"]},
                          {"role_libelle", admin ? "Administrateur" : "Employé"},
                          {"est_admin", admin},
                          {"actif", u["actif"] == 1},
                          {"boutique", u["boutique"].is_string() ? u["boutique"] : Json("")},
                          {"a_boutique", u["boutique"].is_string()},
                          {"choix_boutiques", std::move(choix)},
                          {"est_moi", u["id"] == moi}});
    }
    return equipe;
}

// Reads "connaissances", "a_completer", "p" and "meta" from the view, so these must be filled in
// before the call.
Json vue_demarrage(Contexte& ctx, const Json& v) {
    bool connaissances_pretes =
        !v["connaissances"].get<std::string>().empty() && v["a_completer"] == 0;
    auto etape = [](const char* titre, const char* detail, const char* onglet, bool fait) {
        return Json{{"titre", titre}, {"detail", detail}, {"onglet", onglet}, {"fait", fait}};
    };
    // Each step's last argument says whether it is done, worked out again on every display; no
    // progress is stored. Clearing a setting therefore reopens its step. The first step asks the
    // running pipeline whether the assistant is active, not whether a key is saved.
    return Json::array(
        {etape("Clé API Anthropic", "L'assistant ne répond qu'avec une clé valide.", "demarrage",
               ctx.pipeline->agent_actif()),
         etape("Entreprise", "Le nom et la ville que l'assistant donne aux clients.", "entreprise",
               !v["p"]["entreprise"].get<std::string>().empty()),
         etape("Horaires d'ouverture", "Quand l'équipe peut reprendre une conversation.",
               "horaires", !ctx.store->param_en_memoire("horaires", nullptr).is_null()),
         etape("Connaissances", "Services, tarifs, garantie : remplacez chaque « À COMPLÉTER ».",
               "connaissances", connaissances_pretes),
         etape("Numéro WhatsApp",
               "Relier le numéro de la boutique, l'activer, déclarer le webhook.", "whatsapp",
               v["meta"]["en_service"].get<bool>())});
}

}  // namespace

// Gives a page something to show when libelle_statut has no label for the status.
std::string libelle_ou_inconnu(std::string_view statut) {
    std::string libelle = meta::libelle_statut(statut);
    return libelle.empty() ? "statut inconnu" : libelle;
}

// The message is put in the session because the redirect starts a new request. The tab goes into
// the address as it is, without escaping, so callers must pass a plain key such as those of
// ONGLETS.
void retour_reglages(Echange& e, const std::string& onglet, const std::string& niveau,
                     const std::string& message) {
    e.session().flash(niveau, message);
    e.rediriger("/reglages?onglet=" + onglet);
}

// Fills one view object step by step, then renders it. Parts that read earlier values come after
// them: the tones after "p", the team after the shops, and the start-up steps last of all.
void reglages(Contexte& ctx, Echange& e) {
    const store::Store& store = *ctx.store;
    bool admin = est_admin(e);
    std::string onglet = choisir_onglet(e, admin);

    Json v = Json::object();
    v["titre"] = "Réglages";
    v["section"] = "reglages";
    v["classe_page"] = "page-reglages";
    v["onglet"] = onglet;
    // The template cannot compare strings, so the open tab also gets a flag of its own: for
    // "horaires", "onglet_horaires" is true and the other tabs have no such key.
    v["onglet_" + onglet] = true;
    v["est_admin"] = admin;
    // Somebody who is not an administrator sees nothing of the other tabs.
    if (!admin) return e.page("reglages.html", std::move(v));

    // A row that does not read is shown on its tab, to be reset; every tab
    // works meanwhile, on the setting's default.
    v["illisibles"] = vue_illisibles(store, onglet);
    Json onglets = Json::array();
    for (const auto& o : ONGLETS)
        onglets.push_back({{"cle", o.cle}, {"libelle", o.libelle}, {"actif", o.cle == onglet}});
    v["onglets"] = onglets;

    v["h"] = vue_horaires(ctx.pipeline->horaires_actuels());

    Json p = Json::object();
    // These values go to the page in full, so no key listed in SECRETS may be added to this list.
    for (const char* cle :
         {"entreprise", "ville", "assistant_nom", "assistant_ton", "source", "atelier_url"})
        p[cle] = texte_param(store, cle);
    v["p"] = p;
    v["tons"] = vue_tons(p["assistant_ton"]);
    v["mode_atelier"] = p["source"] == "atelier";

    std::string cle_api = texte_param(store, "cle_api");
    // The mask is empty both when no key is stored and when the key is too short to be masked.
    // "cle_api_enregistree" tells the two apart.
    v["cle_api_masquee"] = masquer_cle(cle_api);
    v["cle_api_visible"] = !v["cle_api_masquee"].get<std::string>().empty();
    v["cle_api_enregistree"] = !cle_api.empty();
    v["cle_env"] = ctx.configuration->cle_api_de_l_environnement();
    v["atelier_jeton"] = !texte_param(store, "atelier_jeton").empty();
    v["meta"] = vue_meta(store, e);
    v["joignabilite"] = vue_joignabilite(ctx, e);

    std::string connaissances = texte_param(store, "connaissances");
    long long a_completer = compter_marqueurs(connaissances);
    v["connaissances"] = connaissances;
    v["a_completer"] = a_completer;
    v["a_completer_present"] = a_completer > 0;
    // The plural starts at 2, so 0 and 1 both give "mention".
    v["a_completer_mentions"] = a_completer > 1 ? "mentions" : "mention";

    v["sauvegarde"] = vue_sauvegarde(ctx.dossier_donnees);
    v["conservation"] = vue_conservation(ctx);
    // The log is read only when its tab is open; on the other tabs the key is absent.
    if (onglet == "journal") v["journal"] = vue_journal(store, e);
    v["boutiques"] = store.boutiques();
    // The team view needs the shops for each user's list of choices, so "boutiques" has to be set
    // first.
    v["equipe"] = vue_equipe(store, e, v["boutiques"]);
    v["a_boutiques"] = !v["boutiques"].empty();
    // Kept last, as the steps are worked out from the values set above.
    v["etapes"] = vue_demarrage(ctx, v);
    e.page("reglages.html", std::move(v));
}

void reglages_reinitialiser(Contexte& ctx, Echange& e) {
    const std::string cle = e.champ("cle");
    // Only a setting that currently does not read can be reset. The posted key is looked up among
    // those rows, so a key that reads well, or one that does not exist, deletes nothing and ends
    // in the warning below.
    for (const auto& p : ctx.store->params_illisibles()) {
        if (p.cle != cle) continue;
        ctx.store->supprimer_param(cle);
        // Returns at once, since the deleted row was the one being looked for. The user lands on
        // the tab where the setting is shown: resetting "atelier_url" leads back to atelier.
        return retour_reglages(e, onglet_du_param(cle), "ok",
                               "Le réglage « " + cle + " » a repris sa valeur par défaut.");
    }
    retour_reglages(e, onglet_du_param(cle), "alerte",
                    "Ce réglage se lit correctement : rien n'a été changé.");
}

}  // namespace velk::pages
