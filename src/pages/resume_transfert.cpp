#include "pages/resume_transfert.h"

#include <vector>

#include "commun/json_borne.h"
#include "commun/texte.h"
#include "pages/libelles.h"

namespace velk::pages {

namespace {

constexpr std::size_t MAX_EXTRAIT = 400;
constexpr std::size_t MAX_REPONSES = 2;

std::string extrait(const Json& m) {
    return texte::couper(texte::rogner(texte_membre(m, "texte")), MAX_EXTRAIT);
}

}  // namespace

Json vue_resume_transfert(const Json& conv, const Json& messages,
                          const std::optional<std::string>& depuis) {
    const std::string motif = texte_membre(conv, "motif");
    if (texte_membre(conv, "etat") != "humain" || !depuis || motif.empty() ||
        motif == "reprise_console")
        return nullptr;
    // The messages up to the hand-off; the turn that handed over stored its
    // answer in the same transaction, at the same time.
    std::vector<const Json*> avant;
    for (const Json& m : messages) {
        if (texte_membre(m, "cree") > *depuis) break;
        if (texte_membre(m, "auteur") != "systeme") avant.push_back(&m);
    }
    const Json* reponse = nullptr;
    if (!avant.empty()) {
        const std::string auteur = texte_membre(*avant.back(), "auteur");
        if ((auteur == "agent" || auteur == "auto") &&
            texte_membre(*avant.back(), "cree") == *depuis) {
            reponse = avant.back();
            avant.pop_back();
        }
    }
    const bool secours = reponse && texte_membre(*reponse, "auteur") == "auto";

    std::vector<std::string> demande;
    auto it = avant.rbegin();
    for (; it != avant.rend() && texte_membre(**it, "auteur") == "client"; ++it)
        demande.insert(demande.begin(), extrait(**it));
    Json deja = Json::array();
    std::vector<std::string> reponses;
    if (reponse && !secours) reponses.push_back(extrait(*reponse));
    for (; it != avant.rend() && reponses.size() < MAX_REPONSES; ++it)
        if (texte_membre(**it, "auteur") == "agent")
            reponses.insert(reponses.begin(), extrait(**it));
    for (auto& r : reponses) deja.push_back(std::move(r));
    const bool a_deja = !deja.empty();

    std::string joint;
    for (const auto& d : demande) joint += (joint.empty() ? "" : "\n") + d;
    const std::string resume = texte::rogner(texte_membre(conv, "resume"));
    return {{"motif_libelle", libelle_motif(motif)},
            {"secours", secours},
            {"resume_agent", resume.empty() ? Json(nullptr) : Json(resume)},
            {"demande", joint.empty() ? Json(nullptr) : Json(joint)},
            {"deja", std::move(deja)},
            {"a_deja", a_deja}};
}

}  // namespace velk::pages
