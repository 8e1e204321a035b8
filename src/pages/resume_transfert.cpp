/*
 * Finds the answer stored at the hand-off time by searching the messages backward, then walks back
 * from that point to gather the customer's last messages and, before them, the agent's earlier
 * answers. One iterator serves both gatherings, so the customer's part must be read first. Texts
 * are trimmed and cut before they enter the result.
 */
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
    // The turn that handed over stored its answer in the same transaction,
    // at the same time: the messages before it (a message of the same second
    // may follow it), or without one those up to the hand-off's time.
    std::size_t fin = messages.size();
    const Json* reponse = nullptr;
    for (std::size_t i = messages.size(); i-- > 0;) {
        const std::string auteur = texte_membre(messages[i], "auteur");
        if ((auteur == "agent" || auteur == "auto") &&
            texte_membre(messages[i], "cree") == *depuis) {
            fin = i;
            reponse = &messages[i];
            break;
        }
    }
    std::vector<const Json*> avant;
    // Stored times compare as text, so stopping at the first later one relies on the oldest-first
    // order.
    for (std::size_t i = 0; i < fin; ++i) {
        const Json& m = messages[i];
        if (texte_membre(m, "cree") > *depuis) break;
        if (texte_membre(m, "auteur") != "systeme") avant.push_back(&m);
    }
    // An "auto" answer is the waiting message: it marks the hand-off but is not listed among the
    // answers.
    const bool secours = reponse && texte_membre(*reponse, "auteur") == "auto";

    std::vector<std::string> demande;
    // Each text goes in at the front, so the result reads oldest first. With client A, agent B,
    // client C, client D, the request is C then D. System notes were left out above and so do not
    // cut the run.
    auto it = avant.rbegin();
    for (; it != avant.rend() && texte_membre(**it, "auteur") == "client"; ++it)
        demande.insert(demande.begin(), extrait(**it));
    Json deja = Json::array();
    std::vector<std::string> reponses;
    // The hand-off answer takes one of the two places, leaving one for an earlier answer; after a
    // waiting message both are free.
    if (reponse && !secours) reponses.push_back(extrait(*reponse));
    for (; it != avant.rend() && reponses.size() < MAX_REPONSES; ++it)
        if (texte_membre(**it, "auteur") == "agent")
            reponses.insert(reponses.begin(), extrait(**it));
    for (auto& r : reponses) deja.push_back(std::move(r));
    // Read before deja is moved into the result.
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
