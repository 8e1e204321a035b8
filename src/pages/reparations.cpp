#include "pages/reparations.h"

#include <cmath>
#include <string>

#include "commun/texte.h"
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

// A value of the source as text: a string trimmed and cut, a number's digits,
// nothing for anything else.
std::string texte_de(const Json& fiche, const char* cle) {
    auto it = fiche.find(cle);
    if (it == fiche.end()) return {};
    if (it->is_string()) return borne(it->get<std::string>());
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    if (it->is_number_float()) return std::to_string(std::llround(it->get<double>()));
    return {};
}

// "45000" -> "45 000 FCFA"; anything that is not a whole number as it was given.
std::string montant(const std::string& brut) {
    if (!texte::tout_chiffres(brut)) return brut;
    std::string groupe;
    for (std::size_t i = 0; i < brut.size(); ++i) {
        if (i > 0 && (brut.size() - i) % 3 == 0) groupe += ' ';
        groupe += brut[i];
    }
    return groupe + " FCFA";
}

// "2025-03-21" -> "21/03/2025"; any other text as it was given.
std::string date(const std::string& brut) {
    if (brut.size() != 10 || brut[4] != '-' || brut[7] != '-') return brut;
    return brut.substr(8, 2) + "/" + brut.substr(5, 2) + "/" + brut.substr(0, 4);
}

Json vue_reparation(const Json& r) {
    std::string devis = texte_de(r, "devis_montant");
    std::string jusqu_au = texte_de(r, "devis_valable_jusqu_au");
    const std::string panne = texte_de(r, "panne_declaree");
    const std::string depose = texte_de(r, "depose_le");
    return {{"reference", texte_de(r, "reference")},
            {"appareil", texte_de(r, "appareil")},
            {"statut", texte_de(r, "statut_libelle")},
            {"panne", panne.empty() ? Json(nullptr) : Json(panne)},
            {"depose_le", depose.empty() ? Json(nullptr) : Json(date(depose))},
            {"devis", devis.empty() ? Json(nullptr) : Json(montant(devis))},
            {"devis_jusqu_au", jusqu_au.empty() ? Json(nullptr) : Json(date(jusqu_au))},
            {"boutique", texte_de(r, "boutique")}};
}

}  // namespace

void api_reparations(Contexte& ctx, Echange& e) {
    // The number of the conversation, as WhatsApp gives it: never one read elsewhere.
    const std::string tel = ctx.store->client(pipeline::_cle(e.parametre("tel"))).telephone;
    auto source = ctx.pipeline->source();
    Json vue = {{"source", source ? source->nom() : ""}};
    const sources::Suivi suivi = sources::lire_suivi(source.get(), tel);
    if (const Erreur* echec = suivi.echec()) {
        std::string erreur = borne(echec->what());
        vue["erreur"] = erreur.empty() ? sources::INDISPONIBLE : erreur;
        return e.json(vue);
    }
    const Json& fiche = *suivi.fiche();
    Json reparations = Json::array();
    if (auto liste = fiche.find("reparations"); liste != fiche.end() && liste->is_array())
        for (const Json& r : *liste) {
            if (reparations.size() == MAX_REPARATIONS) break;
            if (r.is_object()) reparations.push_back(vue_reparation(r));
        }
    auto connu = fiche.find("client_connu");
    vue["client_connu"] = connu != fiche.end() && *connu == true;
    vue["prenom"] = texte_de(fiche, "prenom");
    vue["reparations"] = std::move(reparations);
    e.json(vue);
}

}  // namespace velk::pages
