#include "pages/reparations.h"

#include <map>
#include <string>

#include "commun/texte.h"
#include "pipeline/avis_pret.h"
#include "sources/source.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// A file's answer is outside input: bounded before it reaches a page.
constexpr std::size_t MAX_REPARATIONS = 50;
constexpr std::size_t MAX_CHAMP = 200;

std::string borne(const std::string& texte) {
    return texte::couper(texte::rogner(texte::valide_utf8(texte)), MAX_CHAMP);
}

// "2025-03-21" -> "21/03/2025"; any other text as it was given.
std::string date(const std::string& brut) {
    if (brut.size() != 10 || brut[4] != '-' || brut[7] != '-') return brut;
    return brut.substr(8, 2) + "/" + brut.substr(5, 2) + "/" + brut.substr(0, 4);
}

Json vue_avis(const std::map<std::string, std::string>& avis, const std::string& reference) {
    auto it = avis.find(reference);
    return it == avis.end() ? Json(nullptr) : Json(pipeline::libelle_avis(it->second));
}

// Whether a ready repair can be told from here, and why not.
Json vue_prevenir(Contexte& ctx, const std::string& cle) {
    std::string raison;
    if (ctx.store->canal(cle) != "whatsapp")
        raison = "Ce client n'a jamais écrit sur WhatsApp : il ne peut pas être prévenu ainsi.";
    else if (!pipeline::lire_modele_pret(
                 ctx.store->param_en_memoire(pipeline::PARAM_MODELE_PRET, nullptr)))
        raison =
            "Pour prévenir le client, un administrateur choisit le modèle « réparation "
            "prête » dans Réglages, onglet WhatsApp.";
    return {{"possible", raison.empty()}, {"raison", raison}};
}

Json vue_reparation(const Json& r, const std::map<std::string, std::string>& avis) {
    std::string devis = pipeline::texte_fiche(r, "devis_montant");
    std::string jusqu_au = pipeline::texte_fiche(r, "devis_valable_jusqu_au");
    const std::string panne = pipeline::texte_fiche(r, "panne_declaree");
    const std::string depose = pipeline::texte_fiche(r, "depose_le");
    return {{"reference", pipeline::texte_fiche(r, "reference")},
            {"appareil", pipeline::texte_fiche(r, "appareil")},
            {"statut", pipeline::texte_fiche(r, "statut_libelle")},
            {"panne", panne.empty() ? Json(nullptr) : Json(panne)},
            {"depose_le", depose.empty() ? Json(nullptr) : Json(date(depose))},
            {"devis", devis.empty() ? Json(nullptr) : Json(pipeline::montant_affiche(devis))},
            {"devis_jusqu_au", jusqu_au.empty() ? Json(nullptr) : Json(date(jusqu_au))},
            {"boutique", pipeline::texte_fiche(r, "boutique")},
            {"prete", pipeline::reparation_prete(r)},
            {"avis", vue_avis(avis, pipeline::texte_fiche(r, "reference"))}};
}

}  // namespace

void api_reparations(Contexte& ctx, Echange& e) {
    // The number of the conversation, as WhatsApp gives it: never one read elsewhere.
    const Client client = ctx.store->client(pipeline::_cle(e.parametre("tel")));
    const std::string& tel = client.telephone;
    auto source = ctx.pipeline->source();
    Json vue = {{"source", source ? source->nom() : ""}};
    const sources::Suivi suivi = sources::lire_suivi(source.get(), tel);
    if (const Erreur* echec = suivi.echec()) {
        std::string erreur = borne(echec->what());
        vue["erreur"] = erreur.empty() ? sources::INDISPONIBLE : erreur;
        return e.json(vue);
    }
    const Json& fiche = *suivi.fiche();
    const auto avis = ctx.store->avis_prets(client.cle());
    Json reparations = Json::array();
    if (auto liste = fiche.find("reparations"); liste != fiche.end() && liste->is_array())
        for (const Json& r : *liste) {
            if (reparations.size() == MAX_REPARATIONS) break;
            if (r.is_object()) reparations.push_back(vue_reparation(r, avis));
        }
    auto connu = fiche.find("client_connu");
    vue["client_connu"] = connu != fiche.end() && *connu == true;
    vue["prenom"] = pipeline::texte_fiche(fiche, "prenom");
    vue["reparations"] = std::move(reparations);
    vue["prevenir"] = vue_prevenir(ctx, client.cle());
    e.json(vue);
}

}  // namespace velk::pages
