#include "pages/vue_console.h"

#include "commun/json_borne.h"
#include "pages/libelles.h"
#include "store/store.h"

namespace velk::app {

namespace {

template <class T>
Json ou_nul(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json conversation_json(const store::Conversation& c) {
    return {{"id", c.id},
            {"telephone", c.telephone},
            {"prenom", ou_nul(c.prenom)},
            {"etat", c.etat},
            {"motif", ou_nul(c.motif)},
            {"resume", ou_nul(c.resume)},
            {"urgence", ou_nul(c.urgence)},
            {"attribue_a", ou_nul(c.attribue_a)},
            {"boutique_id", ou_nul(c.boutique_id)},
            {"non_lus", c.non_lus},
            {"canal", c.canal},
            {"maj", c.maj},
            {"attribue_nom", ou_nul(c.attribue_nom)},
            {"boutique", ou_nul(c.boutique)}};
}

std::string horodatage_court(const std::string& cree) {
    if (cree.size() < 16 || cree[4] != '-' || cree[10] != ' ') return cree;
    return cree.substr(8, 2) + "/" + cree.substr(5, 2) + " " + cree.substr(11, 5);
}

Json vue_conversation(Json rec, const std::string& requete_liste) {
    const std::string tel = texte_membre(rec, "telephone");
    const std::string prenom = texte_membre(rec, "prenom");
    const std::string motif = texte_membre(rec, "motif");
    rec["telephone_affiche"] = "+" + tel;
    rec["nom_affiche"] = prenom.empty() ? "+" + tel : prenom;
    rec["est_humain"] = rec.value("etat", "") == "humain";
    rec["haute"] = texte_membre(rec, "urgence") == "haute";
    rec["simulateur"] = rec.value("canal", "") != "whatsapp";
    rec["motif_libelle"] = motif.empty() ? Json(nullptr) : Json(libelle_motif(motif));
    rec["a_non_lus"] = rec.value("non_lus", 0LL) > 0;
    rec["maj_court"] = horodatage_court(texte_membre(rec, "maj"));
    rec["lien"] = "/c/" + tel + requete_liste;
    return rec;
}

Json vue_message(Json rec, const Json& conv) {
    const std::string auteur = texte_membre(rec, "auteur");
    std::string libelle;
    if (auteur == "client") {
        libelle = texte_membre(conv, "prenom");
        if (libelle.empty()) libelle = "Client";
    } else if (auteur == "agent") {
        libelle = "Agent";
    } else if (auteur == "auto") {
        libelle = "Message d'attente";
    } else if (auteur == "technicien") {
        libelle = texte_membre(rec, "utilisateur");
        if (libelle.empty()) libelle = "Équipe";
    } else {
        libelle = "Note";
    }
    rec["classe"] = auteur;
    rec["auteur_libelle"] = libelle;
    rec["cree_court"] = horodatage_court(texte_membre(rec, "cree"));
    return rec;
}

}  // namespace velk::app
