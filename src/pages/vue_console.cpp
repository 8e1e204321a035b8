#include "pages/vue_console.h"

#include "pages/libelles.h"
#include "store/store.h"

namespace velk::app {

namespace {

std::string texte_ou_vide(const Json& rec, const char* cle) {
    auto it = rec.find(cle);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

std::string libelle_motif_console(std::string_view code) {
    for (const auto& [c, libelle] : LIBELLES_MOTIFS)
        if (c == code) return std::string(libelle);
    return std::string(code);
}

std::string horodatage_court(const std::string& cree) {
    if (cree.size() < 16 || cree[4] != '-' || cree[10] != ' ') return cree;
    return cree.substr(8, 2) + "/" + cree.substr(5, 2) + " " + cree.substr(11, 5);
}

Json vue_conversation(Json rec, const std::string& requete_liste) {
    const std::string tel = texte_ou_vide(rec, "telephone");
    const std::string prenom = texte_ou_vide(rec, "prenom");
    const std::string motif = texte_ou_vide(rec, "motif");
    rec["telephone_affiche"] = "+" + tel;
    rec["nom_affiche"] = prenom.empty() ? "+" + tel : prenom;
    rec["est_humain"] = rec.value("etat", "") == "humain";
    rec["haute"] = texte_ou_vide(rec, "urgence") == "haute";
    rec["simulateur"] = rec.value("canal", "") != "whatsapp";
    rec["motif_libelle"] = motif.empty() ? Json(nullptr) : Json(libelle_motif_console(motif));
    rec["a_non_lus"] = rec.value("non_lus", 0LL) > 0;
    rec["maj_court"] = horodatage_court(texte_ou_vide(rec, "maj"));
    rec["lien"] = "/c/" + tel + requete_liste;
    return rec;
}

Json vue_message(Json rec, const Json& conv) {
    const std::string auteur = texte_ou_vide(rec, "auteur");
    std::string libelle;
    if (auteur == "client") {
        libelle = texte_ou_vide(conv, "prenom");
        if (libelle.empty()) libelle = "Client";
    } else if (auteur == "agent") {
        libelle = "Agent";
    } else if (auteur == "auto") {
        libelle = "Message d'attente";
    } else if (auteur == "technicien") {
        libelle = texte_ou_vide(rec, "utilisateur");
        if (libelle.empty()) libelle = "Équipe";
    } else {
        libelle = "Note";
    }
    rec["classe"] = auteur;
    rec["auteur_libelle"] = libelle;
    rec["cree_court"] = horodatage_court(texte_ou_vide(rec, "cree"));
    return rec;
}

std::string encoder_requete(std::string_view valeur) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : valeur) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += HEX[c >> 4];
            r += HEX[c & 15];
        }
    }
    return r;
}

}  // namespace velk::app
