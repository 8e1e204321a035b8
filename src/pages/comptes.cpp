#include "pages/comptes.h"

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "commun/crypto.h"
#include "commun/journal.h"
#include "commun/ressources.h"
#include "commun/texte.h"
#include "pages/actions_sensibles.h"
#include "pages/echecs.h"
#include "pages/reglages_outils.h"
#include "pages/sessions.h"
#include "store/store.h"
#include "web/admission.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr std::size_t MIN_IDENTIFIANT = 3;
constexpr std::size_t MIN_MOT_DE_PASSE = 8;
constexpr std::size_t MAX_NOM = 80;
// What a refused login typed, as the journal keeps it: outside input, kept short.
constexpr std::size_t MAX_IDENTIFIANT_JOURNAL = 64;

// Account checks and the writes they allow happen as one step: two parallel
// installations cannot both create an administrator, and two administrators
// demoting each other cannot leave the console without an active one.
std::mutex& verrou_comptes() {
    static std::mutex verrou;
    return verrou;
}

std::string identifiant_normalise(std::string_view brut) {
    return texte::minuscules(texte::rogner(brut));
}

std::string nom_affiche(std::string_view brut, const std::string& identifiant) {
    std::string nom = texte::couper(texte::rogner(brut), MAX_NOM);
    return nom.empty() ? identifiant : nom;
}

bool mot_de_passe_court(std::string_view mdp) {
    return texte::longueur(mdp) < MIN_MOT_DE_PASSE;
}

// Only a path of this console: a browser reads "//x", "/\x" and a URL with
// tabs or line breaks in it (which it strips) as the address of another site.
bool suite_locale(std::string_view suite) {
    if (suite.empty() || suite[0] != '/') return false;
    if (suite.size() > 1 && (suite[1] == '/' || suite[1] == '\\')) return false;
    for (unsigned char c : suite)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

Json vue_accueil(const char* titre) {
    return Json{{"titre", titre}, {"classe_page", "page-accueil"}};
}

// After a failed attempt the identifier stays in its field: only the password is typed again.
void page_connexion(Echange& e, int statut = 200) {
    Json vue = vue_accueil("Connexion");
    // The POST keeps the query string: that is where `suite` is read from.
    vue["action"] = "/connexion" + e.chaine_requete();
    vue["identifiant"] = texte::couper(texte::rogner(e.champ("identifiant")), MAX_NOM);
    e.page("connexion.html", std::move(vue), statut);
}

// Only what the form can show again: the password fields never go back to the page.
void page_installation(Echange& e, const Json& f, int statut = 200) {
    Json vue = vue_accueil("Installation");
    vue["f"] = f;
    e.page("installation.html", std::move(vue), statut);
}

Json formulaire_installation(const Echange& e) {
    Json f = Json::object();
    for (const char* nom : {"entreprise", "ville", "identifiant", "nom"}) f[nom] = e.champ(nom);
    return f;
}

std::vector<std::string> erreurs_installation(const Echange& e) {
    std::vector<std::string> erreurs;
    if (nom_entreprise(e.champ("entreprise")).empty())
        erreurs.emplace_back("Le nom de l'entreprise est obligatoire.");
    if (texte::longueur(texte::rogner(e.champ("identifiant"))) < MIN_IDENTIFIANT)
        erreurs.emplace_back("L'identifiant doit compter au moins 3 caractères.");
    if (mot_de_passe_court(e.champ("mot_de_passe")))
        erreurs.emplace_back("Le mot de passe doit compter au moins 8 caractères.");
    if (e.champ("mot_de_passe") != e.champ("confirmation"))
        erreurs.emplace_back("Les deux mots de passe diffèrent.");
    return erreurs;
}

bool admin_actif(const Json& u) {
    return u.value("role", "") == "admin" && u.value("actif", 0LL) == 1;
}

// A hash of a random password with the current parameters, made once.
const std::string& hache_factice() {
    static const std::string hache = crypto::hacher_mot_de_passe(crypto::hasard_url(24));
    return hache;
}

// A hash made with older parameters is replaced once its password is known,
// so that every login costs the same; failing to write it changes nothing.
void rehacher_si_ancien(Contexte& ctx, long long uid, const std::string& mdp,
                        const std::string& hache) {
    if (!crypto::mot_de_passe_a_rehacher(hache)) return;
    try {
        ctx.store->maj_utilisateur(uid, {{"mot_de_passe", crypto::hacher_mot_de_passe(mdp)}});
    } catch (const Erreur&) {
    }
}

// The shop's own computer and those that logged in lately go first.
bool prioritaire(Contexte& ctx, const std::string& adresse) {
    return web::Admission::locale(adresse) ||
           ctx.store->adresse_connue(groupe_adresse(adresse), ctx.horloge_unix() - CONFIANCE_S);
}

constexpr const char* SESSION_EN_MEMOIRE =
    "Vous êtes connecté, mais la base de données ne peut pas écrire pour l'instant : votre "
    "session n'est gardée qu'en mémoire. Si le programme redémarre avant que la base écrive de "
    "nouveau, il faudra vous reconnecter.";

// What a login writes besides its session never keeps the person out: when
// the database cannot write, it is left out and the log says so (`sinon`).
template <class Ecriture>
void si_la_base_ecrit(const char* sinon, Ecriture&& ecrire) {
    try {
        ecrire();
    } catch (const Erreur& err) {
        if (err.type() != TypeErreur::indisponible) throw;
        journal("velk-whatsapp")->warn("{} : {}", sinon, err.what());
    }
}

}  // namespace

void installation(Contexte& ctx, Echange& e) {
    std::unique_lock<std::mutex> verrou(verrou_comptes());
    if (!ctx.store->utilisateurs().empty()) return e.rediriger("/connexion");
    if (e.methode() != "POST") {
        verrou.unlock();
        return page_installation(e, Json::object());
    }
    if (auto erreurs = erreurs_installation(e); !erreurs.empty()) {
        verrou.unlock();
        for (const auto& message : erreurs) e.session().flash("alerte", message);
        return page_installation(e, formulaire_installation(e));
    }

    // Read before anything is written, so a broken install stores nothing.
    auto modele = ressources::lire("connaissances_modele.md");
    if (!modele)
        throw Erreur(TypeErreur::indisponible,
                     "Le fichier connaissances_modele.md est introuvable : réinstallez VELK "
                     "WhatsApp.");

    enregistrer_entreprise(*ctx.store, nom_entreprise(e.champ("entreprise")), e.champ("ville"));
    // A knowledge text already written, even empty, is the shop's own.
    if (!ctx.store->param("connaissances")) ctx.store->set_param("connaissances", *modele);

    std::string identifiant = identifiant_normalise(e.champ("identifiant"));
    long long uid =
        ctx.store->creer_utilisateur(identifiant, nom_affiche(e.champ("nom"), identifiant),
                                     crypto::hacher_mot_de_passe(e.champ("mot_de_passe")), "admin");
    verrou.unlock();
    ctx.store->journaliser({"compte_cree", identifiant + " (administrateur, installation)", uid,
                            nom_affiche(e.champ("nom"), identifiant), e.adresse_client()});

    ouvrir_session(ctx, e, uid);
    // The copy taken at start-up holds an empty base: the first one worth
    // keeping is this one.
    try {
        sauvegarder_maintenant(ctx);
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->warn("Première sauvegarde non faite : {}", err.what());
    }
    retour_reglages(
        e, "demarrage", "ok",
        "Installation terminée. Renseignez maintenant votre clé API et vos connaissances.");
}

void connexion(Contexte& ctx, Echange& e) {
    if (e.methode() != "POST") return page_connexion(e);

    std::string identifiant = identifiant_normalise(e.champ("identifiant"));
    const std::string& adresse = e.adresse_client();
    if (!ctx.echecs.tenter(identifiant, adresse, ctx.horloge_unix())) {
        e.session().flash("alerte", "Trop d'essais. Réessayez dans quelques minutes.");
        return page_connexion(e, 429);
    }

    auto compte = ctx.store->utilisateur(std::nullopt, identifiant);
    const bool actif = compte && compte->value("actif", 0LL) == 1;
    // An unknown or inactive identifier costs the same check as a wrong
    // password, so that timing does not tell which accounts exist.
    const std::string hache = actif ? compte->value("mot_de_passe", "") : hache_factice();
    const std::string& mdp = e.champ("mot_de_passe");
    if (crypto::verifier_mot_de_passe(mdp, hache, prioritaire(ctx, adresse)) && actif) {
        const long long uid = compte->at("id").get<long long>();
        ctx.echecs.reussite(identifiant, adresse);
        rehacher_si_ancien(ctx, uid, mdp, hache);
        if (!ouvrir_session(ctx, e, uid)) e.session().flash("alerte", SESSION_EN_MEMOIRE);
        si_la_base_ecrit("Adresse de la connexion non retenue", [&] {
            ctx.store->retenir_adresse(groupe_adresse(adresse), ctx.horloge_unix(),
                                       ctx.horloge_unix() - CONFIANCE_S);
        });
        si_la_base_ecrit("Connexion non journalisée", [&] {
            ctx.store->journaliser({"connexion", "", uid, compte->value("nom", ""), adresse});
        });
        std::string suite = e.requete("suite");
        return e.rediriger(suite_locale(suite) ? suite : "/");
    }
    // The attempt already counts as a failure (tenter). Those refused
    // before any check (too many tries) are not journalled: the limit bounds
    // these rows, whatever a script sends.
    si_la_base_ecrit("Échec de connexion non journalisé", [&] {
        ctx.store->journaliser(
            {"connexion_refusee", compte && !actif ? "compte désactivé" : "",
             compte ? std::optional(compte->at("id").get<long long>()) : std::nullopt,
             texte::couper(identifiant, MAX_IDENTIFIANT_JOURNAL), adresse});
    });
    e.session().flash("alerte", "Identifiant ou mot de passe incorrect.");
    page_connexion(e);
}

void deconnexion(Contexte& ctx, Echange& e) {
    fermer_session(ctx, e);
    e.rediriger("/connexion");
}

void reglages_equipe(Contexte& ctx, Echange& e) {
    std::string identifiant = identifiant_normalise(e.champ("identifiant"));
    std::string mdp = e.champ("mot_de_passe");
    if (texte::longueur(identifiant) < MIN_IDENTIFIANT || mot_de_passe_court(mdp))
        return retour_reglages(e, "equipe", "alerte",
                               "Identifiant (3 caractères) et mot de passe (8 caractères) requis.");

    std::lock_guard<std::mutex> verrou(verrou_comptes());
    if (ctx.store->utilisateur(std::nullopt, identifiant))
        return retour_reglages(e, "equipe", "alerte", "Cet identifiant existe déjà.");
    std::string role = e.champ("role");
    if (role != "admin" && role != "employe") role = "admin";
    auto boutique = e.champ_entier("boutique_id");
    if (boutique && !boutique_existe(*ctx.store, *boutique))
        throw Erreur(TypeErreur::invalide, "Boutique inconnue");

    ctx.store->creer_utilisateur(identifiant, nom_affiche(e.champ("nom"), identifiant),
                                 crypto::hacher_mot_de_passe(mdp), role, boutique);
    tracer(ctx, e, "compte_cree",
           identifiant + (role == "admin" ? " (administrateur)" : " (employé)"));
    retour_reglages(e, "equipe", "ok", "Compte créé.");
}

void reglages_equipe_maj(Contexte& ctx, Echange& e) {
    long long uid = 0;
    if (!texte::entier(e.parametre("uid"), uid))
        throw Erreur(TypeErreur::introuvable, "Utilisateur introuvable");

    std::lock_guard<std::mutex> verrou(verrou_comptes());
    auto u = ctx.store->utilisateur(uid);
    if (!u) throw Erreur(TypeErreur::introuvable, "Utilisateur introuvable");

    std::string action = e.champ("action");
    if ((action == "desactiver" || action == "retrograder") && admin_actif(*u) &&
        ctx.store->nb_admins_actifs() <= 1)
        return retour_reglages(e, "equipe", "alerte",
                               "Il faut garder au moins un administrateur actif.");

    Json champs = Json::object();
    std::optional<store::Store::FinSessions> fin;
    if (action == "desactiver") {
        champs["actif"] = 0;
        fin = store::Store::FinSessions{};
    } else if (action == "activer") {
        champs["actif"] = 1;
    } else if (action == "retrograder") {
        champs["role"] = "employe";
    } else if (action == "promouvoir") {
        champs["role"] = "admin";
    } else if (action == "profil") {
        auto boutique = e.champ_entier("boutique_id");
        if (boutique && !boutique_existe(*ctx.store, *boutique))
            throw Erreur(TypeErreur::invalide, "Boutique inconnue");
        champs["nom"] = nom_affiche(e.champ("nom"), u->value("identifiant", ""));
        champs["boutique_id"] = boutique ? Json(*boutique) : Json(nullptr);
    } else if (action == "mot_de_passe") {
        std::string mdp = e.champ("mot_de_passe");
        if (mot_de_passe_court(mdp))
            return retour_reglages(e, "equipe", "alerte", "Mot de passe : 8 caractères minimum.");
        champs["mot_de_passe"] = crypto::hacher_mot_de_passe(mdp);
        // Resetting one's own password from here keeps the person doing it
        // logged in, under a new session id.
        if (uid == e.moi()->at("id")) renouveler_session(ctx, e);
        fin = store::Store::FinSessions{uid == e.moi()->at("id") ? id_session(e) : ""};
    }
    if (champs.empty()) return retour_reglages(e, "equipe", "ok", "Compte mis à jour.");
    ctx.store->maj_utilisateur(uid, champs, fin);
    if (fin) sessions_terminees(ctx);
    const std::string qui = u->value("identifiant", "");
    if (action == "desactiver")
        tracer(ctx, e, "compte_desactive", qui);
    else if (action == "activer")
        tracer(ctx, e, "compte_active", qui);
    else if (action == "retrograder")
        tracer(ctx, e, "compte_role", qui + " : employé");
    else if (action == "promouvoir")
        tracer(ctx, e, "compte_role", qui + " : administrateur");
    else if (action == "profil")
        tracer(ctx, e, "compte_modifie", qui);
    else if (action == "mot_de_passe")
        tracer(ctx, e, "mot_de_passe", qui);
    retour_reglages(e, "equipe", "ok", "Compte mis à jour.");
}

void reglages_compte(Contexte& ctx, Echange& e) {
    std::optional<Json> moi;
    if (e.moi()) moi = ctx.store->utilisateur(e.moi()->at("id").get<long long>());
    if (!moi) return e.rediriger("/connexion");

    if (!crypto::verifier_mot_de_passe(e.champ("actuel"), moi->value("mot_de_passe", "")))
        return retour_reglages(e, "compte", "alerte", "Mot de passe actuel incorrect.");
    std::string nouveau = e.champ("nouveau");
    if (mot_de_passe_court(nouveau) || nouveau != e.champ("confirmation"))
        return retour_reglages(e, "compte", "alerte",
                               "Nouveau mot de passe : 8 caractères minimum, deux fois identique.");
    // Every session of the user ends, this one too: a copied cookie of it
    // with them. The person who changed it goes on under a new one.
    renouveler_session(ctx, e);
    ctx.store->maj_utilisateur(moi->at("id").get<long long>(),
                               {{"mot_de_passe", crypto::hacher_mot_de_passe(nouveau)}},
                               store::Store::FinSessions{id_session(e)});
    tracer(ctx, e, "mot_de_passe", moi->value("identifiant", "") + " (le sien)");
    sessions_terminees(ctx);
    retour_reglages(e, "compte", "ok", "Mot de passe changé.");
}

namespace {

std::string cle_alertes(long long uid) {
    return "alertes_utilisateur_" + std::to_string(uid);
}

}  // namespace

Json alertes_utilisateur(const store::Store& store, long long uid) {
    Json lu = store.param_en_memoire(cle_alertes(uid), Json::object());
    auto drapeau = [&lu](const char* cle) {
        return !lu.is_object() || !lu.contains(cle) || lu[cle] != false;
    };
    // Sending with Ctrl+Enter is a choice; Enter sends by default.
    const bool ctrl_entree = lu.is_object() && lu.value("ctrl_entree", false) == true;
    return {{"son", drapeau("son")},
            {"notifications", drapeau("notifications")},
            {"ctrl_entree", ctrl_entree}};
}

void reglages_alertes(Contexte& ctx, Echange& e) {
    if (!e.moi()) return e.rediriger("/connexion");
    const long long uid = e.moi()->at("id").get<long long>();
    ctx.store->set_param(cle_alertes(uid), {{"son", e.a_champ("son")},
                                            {"notifications", e.a_champ("notifications")},
                                            {"ctrl_entree", e.a_champ("ctrl_entree")}});
    retour_reglages(e, "compte", "ok", "Alertes enregistrées.");
}

}  // namespace velk::pages
