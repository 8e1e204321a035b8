/*
 * Writes the journal of sensitive actions and prepares it for display. An action goes from the
 * request through action_de, which adds the user and address, to the store; for settings, a
 * wrapper compares the parameters before and after the handler to find what to write. On reading,
 * vue_journal joins the stored codes to their French labels again. The TYPES table ties both sides
 * together: a code it lacks is shown with an empty label and cannot be filtered on.
 */
#include "pages/actions_sensibles.h"

#include <array>
#include <map>
#include <string_view>

#include "commun/texte.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// The count has to follow the list: one entry too many does not compile, but a count set too high
// leaves entries with null pointers, which libelle_type would then compare as text. Rows are
// labelled when read, so renaming a code leaves rows written under the old one without a label.
constexpr std::array<TypeAction, 16> TYPES{{
    {"reglages", "Réglage modifié"},
    {"compte_cree", "Compte créé"},
    {"compte_role", "Rôle changé"},
    {"compte_desactive", "Compte désactivé"},
    {"compte_active", "Compte réactivé"},
    {"compte_modifie", "Compte modifié"},
    {"mot_de_passe", "Mot de passe réinitialisé"},
    {"connexion", "Connexion"},
    {"connexion_refusee", "Connexion refusée"},
    {"sauvegarde_telechargee", "Sauvegarde téléchargée"},
    {"restauration", "Sauvegarde restaurée"},
    {"export_csv", "Export CSV"},
    {"export_xlsx", "Export tableur"},
    {"effacement", "Client effacé"},
    {"remise_donnees", "Données remises à un client"},
    {"conservation", "Conservation des conversations"},
}};

// The names the team knows the settings by; others are shown by their key.
const std::map<std::string_view, std::string_view> LIBELLES_REGLAGES = {
    {"entreprise", "nom de l'entreprise"},
    {"ville", "ville"},
    {"assistant_nom", "nom de l'assistant"},
    {"assistant_ton", "ton de l'assistant"},
    {"horaires", "horaires"},
    {"connaissances", "connaissances"},
    {"cle_api", "clé API"},
    {"source", "source des réparations"},
    {"atelier_url", "adresse de l'atelier"},
    {"atelier_jeton", "jeton de l'atelier"},
    {"meta_phone_id", "identifiant du numéro WhatsApp"},
    {"meta_jeton", "jeton WhatsApp"},
    {"meta_secret", "secret de l'application WhatsApp"},
    {"meta_verif", "jeton de vérification du webhook"},
    {"conservation_mois", "conservation des conversations"},
    {"fichiers_clients", "fichiers des clients"},
    {"fichiers_jours", "durée de conservation des fichiers"},
    {"accuses_lecture", "accusés de lecture"},
};

// Gives an empty text for an unknown code, never null, so callers may look at the first character
// directly.
const char* libelle_type(std::string_view code) {
    for (const auto& t : TYPES)
        if (code == t.code) return t.libelle;
    return "";
}

// Lists names only, so secrets among the settings stay out of the journal. If "ville" changes
// value and "source" disappears, the result is "ville, source des réparations".
std::string changements(const Json& avant, const Json& apres) {
    std::string liste;
    auto ajouter = [&](const std::string& cle) {
        auto it = LIBELLES_REGLAGES.find(cle);
        liste += (liste.empty() ? "" : ", ") +
                 std::string(it != LIBELLES_REGLAGES.end() ? it->second : cle);
    };
    // `contains` has to be tested first: reading a missing key of a const Json with [] is
    // undefined.
    for (const auto& [cle, valeur] : apres.items())
        if (!avant.contains(cle) || avant[cle] != valeur) ajouter(cle);
    // The first loop cannot see removed settings, since it walks only the new ones.
    for (const auto& [cle, valeur] : avant.items())
        if (!apres.contains(cle)) ajouter(cle);
    return liste;
}

}  // namespace

std::span<const TypeAction> types_actions() {
    return TYPES;
}

store::Store::ActionSensible action_de(const Echange& e, std::string type, std::string detail) {
    store::Store::ActionSensible a{std::move(type), std::move(detail)};
    // Without a current user, as when nobody is logged in, the user fields keep their defaults and
    // the address alone tells where the action came from.
    if (e.moi()) {
        a.utilisateur_id = e.moi()->at("id").get<long long>();
        a.nom = e.moi()->value("nom", "");
    }
    a.adresse = e.adresse_client();
    return a;
}

void tracer(Contexte& ctx, const Echange& e, std::string type, std::string detail) {
    ctx.store->journaliser(action_de(e, std::move(type), std::move(detail)));
}

std::string numero_masque(const std::string& telephone) {
    // At six characters, the four first and two last would show the whole number, and below six
    // the subtraction would wrap around. A longer one keeps its length: "33600000012" gives
    // "3360*****12".
    if (telephone.size() <= 6) return std::string(telephone.size(), '*');
    return telephone.substr(0, 4) + std::string(telephone.size() - 6, '*') +
           telephone.substr(telephone.size() - 2);
}

Action reglages_traces(Action action) {
    return [action = std::move(action)](Contexte& ctx, Echange& e) {
        // Has to be a copy, not a reference, taken before the handler runs; otherwise the
        // comparison could find no difference. A handler that throws leaves no entry.
        const Json avant = ctx.store->params_en_memoire();
        action(ctx, e);
        const std::string liste = changements(avant, ctx.store->params_en_memoire());
        if (!liste.empty()) tracer(ctx, e, "reglages", liste);
    };
}

Json vue_journal(const store::Store& store, const Echange& e) {
    auto personne = e.requete_entier("personne");
    std::string type = e.requete("type");
    // An unknown kind in the query is ignored, not refused: the page then shows as unfiltered by
    // kind.
    if (!*libelle_type(type)) type.clear();
    Json lignes = Json::array();
    for (auto l : store.journal_actions(personne, type)) {
        l["libelle"] = libelle_type(l["type"].get<std::string>());
        if (l["nom"] == "") l["nom"] = "—";
        lignes.push_back(std::move(l));
    }
    Json personnes = Json::array();
    for (auto p : store.personnes_du_journal()) {
        // `personne` is tested before it is dereferenced; without that filter nobody is marked as
        // chosen.
        p["choisie"] = personne && p["utilisateur_id"] == *personne;
        personnes.push_back(std::move(p));
    }
    Json types = Json::array();
    for (const auto& t : TYPES)
        types.push_back({{"code", t.code}, {"libelle", t.libelle}, {"choisi", type == t.code}});
    return {{"lignes", lignes},
            {"vide", lignes.empty()},
            {"personnes", personnes},
            {"types", types},
            {"filtre", personne.has_value() || !type.empty()}};
}

}  // namespace velk::pages
