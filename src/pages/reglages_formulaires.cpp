// The settings forms: each checks its input, saves its settings and puts the
// agent's new configuration in force before the next customer message.

#include <optional>
#include <string>

#include "agent/agent.h"
#include "commun/texte.h"
#include "pages/reglages.h"
#include "pages/reglages_outils.h"
#include "sources/source.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr std::size_t MAX_ENTREPRISE = 120;
constexpr std::size_t MAX_VILLE = 80;
constexpr const char* VILLE_DEFAUT = "Derivir";
constexpr std::size_t MAX_ASSISTANT = 40;
constexpr std::size_t MAX_CONNAISSANCES = 30000;
constexpr std::size_t MAX_BOUTIQUE = 80;
constexpr std::string_view PREFIXE_CLE = "sk-ant-";
constexpr const char* NUMERO_ESSAI = "0000000000";

std::string champ_rogne(const Echange& e, std::string_view nom, std::size_t max) {
    return texte::couper(texte::rogner(e.champ(nom)), max);
}

std::string remplacer_crlf(std::string s) {
    std::string sortie;
    sortie.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        sortie.push_back(s[i]);
    }
    return sortie;
}

// Shop names are unique whatever their case; a shop being renamed may keep its own.
bool nom_de_boutique_libre(const store::Store& store, const std::string& nom,
                           std::optional<long long> sauf) {
    if (nom.empty()) return false;
    std::string cle = texte::minuscules(nom);
    for (const Json& b : store.boutiques())
        if (!(sauf && b["id"] == *sauf) && texte::minuscules(b["nom"].get<std::string>()) == cle)
            return false;
    return true;
}

bool ton_connu(const std::string& ton) {
    for (const auto& [cle, description] : agent::TONS)
        if (cle == ton) return true;
    return false;
}

}  // namespace

bool boutique_existe(const store::Store& store, long long id) {
    for (const Json& b : store.boutiques())
        if (b["id"] == id) return true;
    return false;
}

std::string nom_entreprise(std::string_view saisi) {
    return texte::couper(texte::rogner(saisi), MAX_ENTREPRISE);
}

void enregistrer_entreprise(store::Store& store, const std::string& nom,
                            std::string_view ville_saisie) {
    std::string ville = texte::couper(texte::rogner(ville_saisie), MAX_VILLE);
    store.set_param("entreprise", nom);
    store.set_param("ville", ville.empty() ? VILLE_DEFAUT : ville);
}

void reglages_entreprise(Contexte& ctx, Echange& e) {
    std::string nom = nom_entreprise(e.champ("entreprise"));
    if (nom.empty())
        return retour_reglages(e, "entreprise", "alerte",
                               "Le nom de l'entreprise est obligatoire.");
    enregistrer_entreprise(*ctx.store, nom, e.champ("ville"));
    retour_reglages(e, "entreprise", "ok", "Entreprise enregistrée.");
}

void reglages_assistant(Contexte& ctx, Echange& e) {
    ctx.store->set_param("assistant_nom", champ_rogne(e, "assistant_nom", MAX_ASSISTANT));
    std::string ton = e.a_champ("assistant_ton") ? e.champ("assistant_ton") : "chaleureux";
    ctx.store->set_param("assistant_ton", ton_connu(ton) ? ton : "chaleureux");
    retour_reglages(e, "assistant", "ok", "Assistant personnalisé.");
}

void reglages_connaissances(Contexte& ctx, Echange& e) {
    std::string texte_ =
        texte::couper(texte::rogner(remplacer_crlf(e.champ("connaissances"))), MAX_CONNAISSANCES);
    ctx.store->set_param("connaissances", texte_);
    retour_reglages(e, "connaissances", "ok",
                    "Connaissances enregistrées : l'assistant les utilise dès maintenant.");
}

void reglages_cle(Contexte& ctx, Echange& e) {
    if (e.champ("action") == "retirer") {
        ctx.store->set_param("cle_api", "");
        // What is left: the environment's key, if any.
        ctx.pipeline->agent()->definir_cle(ctx.configuration->cle_api());
        return retour_reglages(e, "demarrage", "ok", "Clé API retirée.");
    }
    std::string cle = texte::rogner(e.champ("cle_api"));
    // Checked before anything is sent, so a pasted token of another service
    // never leaves the machine.
    if (!cle.starts_with(PREFIXE_CLE))
        return retour_reglages(
            e, "demarrage", "alerte",
            "Une clé Anthropic commence par « " + std::string(PREFIXE_CLE) + " ».");
    const agent::VerificationCle verification = agent::tester_cle(cle, ctx.configuration->modele());
    if (!verification.valide)
        return retour_reglages(e, "demarrage", "alerte",
                               "Clé non enregistrée : " + verification.message);
    ctx.store->set_param("cle_api", cle);
    ctx.pipeline->agent()->definir_cle(cle);
    retour_reglages(e, "demarrage", "ok",
                    "Clé API vérifiée et enregistrée : l'assistant est actif.");
}

void reglages_atelier(Contexte& ctx, Echange& e) {
    std::string mode = e.a_champ("source") ? e.champ("source") : "demo";
    std::string url = texte::rogner(e.champ("atelier_url"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string jeton = texte::rogner(e.champ("atelier_jeton"));
    bool atelier = mode == "atelier";

    if (atelier) {
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            return retour_reglages(e, "atelier", "alerte", "Adresse de l'Atelier invalide.");
        if (jeton.empty() && texte_param(*ctx.store, "atelier_jeton").empty())
            return retour_reglages(e, "atelier", "alerte",
                                   "Le jeton d'accès de l'Atelier est obligatoire.");
    }
    ctx.store->set_param("source", atelier ? "atelier" : "demo");
    ctx.store->set_param("atelier_url", url);
    if (!jeton.empty()) ctx.store->set_param("atelier_jeton", jeton);

    if (!atelier)
        return retour_reglages(e, "atelier", "ok", "Mode démonstration : clients fictifs.");
    const sources::Suivi essai = ctx.pipeline->source()->suivi(NUMERO_ESSAI);
    if (const Erreur* echec = essai.echec())
        return retour_reglages(
            e, "atelier", "alerte",
            std::string("Enregistré, mais l'Atelier ne répond pas : ") + echec->what() + ".");
    retour_reglages(e, "atelier", "ok", "Connexion à VELK Atelier vérifiée.");
}

void reglages_boutiques(Contexte& ctx, Echange& e) {
    if (!e.champ("supprimer").empty()) {
        if (auto id = e.champ_entier("supprimer")) ctx.store->supprimer_boutique(*id);
        return retour_reglages(e, "boutiques", "ok", "Boutique supprimée.");
    }
    std::optional<long long> renommee;
    if (e.a_champ("renommer")) {
        renommee = e.champ_entier("renommer");
        if (!renommee || !boutique_existe(*ctx.store, *renommee))
            throw Erreur(TypeErreur::introuvable, "Boutique introuvable");
    }
    std::string nom = champ_rogne(e, "nom", MAX_BOUTIQUE);
    bool libre = nom_de_boutique_libre(*ctx.store, nom, renommee);
    if (libre) {
        try {
            if (renommee)
                ctx.store->renommer_boutique(*renommee, nom);
            else
                ctx.store->creer_boutique(nom);
        } catch (const store::NomDejaUtilise&) {
            // Another administrator took the same name in the meantime.
            libre = false;
        }
    }
    if (!libre) return retour_reglages(e, "boutiques", "alerte", "Nom vide ou déjà utilisé.");
    retour_reglages(e, "boutiques", "ok", renommee ? "Boutique renommée." : "Boutique ajoutée.");
}

}  // namespace velk::pages
