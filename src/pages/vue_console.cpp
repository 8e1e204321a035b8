/*
 * Shapes stored records into the JSON that the console displays: conversations, messages, sending
 * states, marks and the reply window. vue_conversation and vue_message take a copy of the record
 * and add display members beside the stored ones, so raw and readable values travel together. They
 * share the helpers for author names and short times, so a change to either helper shows in both
 * views. The current time comes from the caller, and nothing here writes to the store.
 */
#include "pages/vue_console.h"

#include <algorithm>
#include <map>

#include "commun/client.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "pages/libelles.h"
#include "pipeline/avis_pret.h"
#include "pipeline/fichiers.h"
#include "store/store.h"

namespace velk::pages {

namespace {

template <class T>
Json ou_nul(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string libelle_auteur(std::string_view auteur, const std::string& prenom,
                           const std::string& utilisateur) {
    // The first name stands for the customer and the user name for a team member, each with a
    // general word when empty. A code outside the four tested, such as "systeme", reads as a note.
    if (auteur == "client") return prenom.empty() ? "Client" : prenom;
    if (auteur == "agent") return "Agent";
    if (auteur == "auto") return "Message d'attente";
    if (auteur == "technicien") return utilisateur.empty() ? "Équipe" : utilisateur;
    return "Note";
}

// The set of keys is the same for every conversation: an optional field without a value gives
// null, not a missing key.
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
            {"boutique", ou_nul(c.boutique)},
            {"user_id", ou_nul(c.user_id)},
            {"username", ou_nul(c.username)}};
}

std::string identite_affichee(const std::string& cle, const std::string& username) {
    // A key that is not a user id is a phone number held without its plus sign: "2250708123456"
    // shows as "+2250708123456", followed by the username if there is one. A user id is not shown
    // itself: the username or SANS_NUMERO takes its place.
    if (!est_id_utilisateur(cle))
        return username.empty() ? "+" + cle : "+" + cle + " · " + username;
    return username.empty() ? std::string(SANS_NUMERO) : username;
}

std::string horodatage_court(const std::string& cree, Instant maintenant) {
    // The cuts below use fixed positions, so a text too short or without the dash and space of a
    // stored time is returned unchanged.
    if (cree.size() < 16 || cree[4] != '-' || cree[10] != ' ') return cree;
    const std::string jour = cree.substr(0, 10);
    std::string heure = cree.substr(11, 5);
    // Calendar days are compared, not elapsed hours: a message of 23:50 read at 00:10 is already
    // "hier". Seen on 2025-03-10, a time of 14:05 gives "14:05" that day, "hier 14:05" for the
    // 9th, "02/01 14:05" for 2 January and "30/12/2024 14:05" for the year before.
    const auto aujourdhui = std::chrono::floor<std::chrono::days>(maintenant);
    if (jour == temps::formater_date(aujourdhui)) return heure;
    if (jour == temps::formater_date(aujourdhui - std::chrono::days(1))) return "hier " + heure;
    std::string date = cree.substr(8, 2) + "/" + cree.substr(5, 2);
    if (jour.substr(0, 4) != temps::formater_date(aujourdhui).substr(0, 4))
        date += "/" + jour.substr(0, 4);
    return date + " " + heure;
}

Json vue_conversation(Json rec, Instant maintenant, const std::string& requete_liste) {
    const std::string tel = texte_membre(rec, "telephone");
    const std::string prenom = texte_membre(rec, "prenom");
    const std::string motif = texte_membre(rec, "motif");
    const std::string qui = identite_affichee(tel, texte_membre(rec, "username"));
    rec["telephone_affiche"] = qui;
    rec["nom_affiche"] = prenom.empty() ? qui : prenom;
    // etat, canal and non_lus are read with value(), whose default covers a missing key but not a
    // null one; conversation_json gives all three a value. Fields that may be null go through
    // texte_membre.
    rec["est_humain"] = rec.value("etat", "") == "humain";
    rec["haute"] = texte_membre(rec, "urgence") == "haute";
    // A record counts as simulated unless its channel is exactly "whatsapp", a missing channel
    // included.
    rec["simulateur"] = rec.value("canal", "") != "whatsapp";
    rec["motif_libelle"] = motif.empty() ? Json(nullptr) : Json(libelle_motif(motif));
    rec["a_non_lus"] = rec.value("non_lus", 0LL) > 0;
    rec["maj_court"] = horodatage_court(texte_membre(rec, "maj"), maintenant);
    // The list's query is appended as it stands, so it must be empty or bring its own question
    // mark.
    rec["lien"] = "/c/" + tel + requete_liste;
    // The latest words, their author named when it is not the customer.
    const std::string dernier = texte_membre(rec, "dernier");
    const std::string auteur = texte_membre(rec, "dernier_auteur");
    rec["apercu"] =
        auteur.empty() || auteur == "client"
            ? dernier
            : libelle_auteur(auteur, prenom, texte_membre(rec, "dernier_nom")) + " : " + dernier;
    // Filled in only when absent, so a value already in the record is kept.
    if (!rec.contains("echec_envoi")) rec["echec_envoi"] = false;
    return rec;
}

Json vue_envoi(long long message_id, const std::string& etat, const std::string& raison,
               const std::string& auteur, bool incertain) {
    // The label starts as in progress, and the states tested below replace it. "distribue" and
    // "lu" share the same ticks; the lu member tells them apart.
    std::string libelle = "Envoi en cours…", coches;
    if (etat == "envoye") libelle = "Envoyé", coches = "✓";
    if (etat == "distribue") libelle = "Distribué", coches = "✓✓";
    if (etat == "lu") libelle = "Lu", coches = "✓✓";
    if (etat == "echec") libelle = "Échec de l'envoi";
    // Meta may have taken it before the stop: not "not delivered".
    const bool douteux = etat == "echec" && incertain;
    if (douteux) libelle = "Envoi incertain";
    // echec and incertain are never both true: an uncertain failure sets only the second. The
    // retry follows the stored state, so it is offered in both cases, except for messages from the
    // system or the customer.
    return {{"id", message_id},
            {"etat", etat},
            {"libelle", libelle},
            {"raison", raison},
            {"coches", coches},
            {"lu", etat == "lu"},
            {"echec", etat == "echec" && !douteux},
            {"incertain", douteux},
            {"en_cours", etat == "en_cours"},
            {"reessayer", etat == "echec" && auteur != "systeme" && auteur != "client"}};
}

Json vue_fenetre(const std::optional<std::string>& dernier, Instant maintenant) {
    using namespace std::chrono;
    if (!pipeline::fenetre_ouverte(dernier, maintenant))
        return {{"ouverte", false}, {"libelle", "Fenêtre de 24 h fermée"}};
    // A missing or unreadable time counts as now, which leaves the whole window.
    const Instant depuis = temps::lire(dernier.value_or("")).value_or(maintenant);
    // Cut down to whole minutes, so the time left is not overstated. A last message 20 h 55 min
    // old leaves "3 h 05", the minutes padded to two digits; below one hour only minutes are
    // shown, and under one minute the count is zero and takes the last branch.
    auto reste = duration_cast<minutes>(pipeline::FENETRE_META - (maintenant - depuis));
    std::string duree;
    if (reste >= hours(1)) {
        auto h = duration_cast<hours>(reste);
        auto m = (reste - h).count();
        duree = std::to_string(h.count()) + " h " + (m < 10 ? "0" : "") + std::to_string(m);
    } else if (reste.count() > 0) {
        duree = std::to_string(reste.count()) + " min";
    } else {
        duree = "moins d'une minute";
    }
    return {{"ouverte", true}, {"libelle", "Réponse libre possible encore " + duree}};
}

std::string lien_carte(const std::string& position) {
    // Accepts digits, dots, minus signs and exactly one comma with something on both sides;
    // anything else gives an empty link. The character test matters because both halves go into
    // the address unescaped. "5.35,-4.01" gives mlat=5.35, mlon=-4.01 and a map centred on the
    // same point.
    const auto virgule = position.find(',');
    const bool nombres = position.find_first_not_of("0123456789.,-") == std::string::npos;
    if (!nombres || virgule == std::string::npos || virgule == 0 ||
        virgule + 1 == position.size() || position.find(',', virgule + 1) != std::string::npos)
        return {};
    const std::string lat = position.substr(0, virgule), lon = position.substr(virgule + 1);
    return "https://www.openstreetmap.org/?mlat=" + lat + "&mlon=" + lon + "#map=17/" + lat + "/" +
           lon;
}

namespace {

// "supprimé par le client", "modifié" or null, from a message's marks.
Json retouche(const Json& rec) {
    // Deletion is tested first: a message both modified and deleted is marked as deleted.
    if (!texte_membre(rec, "supprime").empty()) return MENTION_SUPPRIME;
    if (!texte_membre(rec, "modifie").empty()) return MENTION_MODIFIE;
    return nullptr;
}

// A text left out of a record is null, as the store gives it.
Json texte_ou_nul(const Json& rec, const char* cle) {
    std::string t = texte_membre(rec, cle);
    return t.empty() ? Json(nullptr) : Json(std::move(t));
}

}  // namespace

Json vue_message(Json rec, const Json& conv, Instant maintenant, const Json& envoi) {
    const std::string auteur = texte_membre(rec, "auteur");
    const std::string prenom = texte_membre(conv, "prenom");
    rec["classe"] = auteur;
    rec["auteur_libelle"] = libelle_auteur(auteur, prenom, texte_membre(rec, "utilisateur"));
    rec["cree_court"] = horodatage_court(texte_membre(rec, "cree"), maintenant);
    rec["envoi"] = envoi;
    const std::string cite = texte_membre(rec, "cite_texte");
    // The quoted author's user name is passed empty, so a quoted team message is signed "Équipe"
    // and not with a person's name.
    rec["cite"] =
        cite.empty()
            ? Json(nullptr)
            : Json{{"auteur_libelle", libelle_auteur(texte_membre(rec, "cite_auteur"), prenom, "")},
                   {"texte", texte::couper(cite, MAX_CITATION)}};
    const std::string carte = lien_carte(texte_membre(rec, "position"));
    rec["carte"] = carte.empty() ? Json(nullptr) : Json(carte);
    rec["retouche"] = retouche(rec);
    rec["original"] = texte_ou_nul(rec, "original");
    // A record without reactions gets an empty array, so the member is present in every message
    // view.
    if (!rec.contains("reactions")) rec["reactions"] = Json::array();
    // The channel is the conversation's, not the message's.
    rec["whatsapp"] = texte_membre(conv, "canal") == "whatsapp";
    return rec;
}

// Gives the changeable parts of a message under the same keys as vue_message. Each reaction is
// rebuilt with a readable name in "qui", worked out from its author code and the customer's first
// name.
Json vue_marque(const Json& marque, const Json& conv) {
    const std::string prenom = texte_membre(conv, "prenom");
    Json reactions = Json::array();
    for (const auto& r : membre(marque, "reactions")) {
        const std::string auteur = texte_membre(r, "auteur");
        reactions.push_back(
            {{"auteur", auteur},
             {"emoji", texte_membre(r, "emoji")},
             {"qui", libelle_auteur(auteur, prenom, texte_membre(r, "utilisateur"))}});
    }
    return {{"id", membre(marque, "id")},
            {"texte", texte_membre(marque, "texte")},
            {"retouche", retouche(marque)},
            {"original", texte_ou_nul(marque, "original")},
            {"reactions", std::move(reactions)}};
}

void joindre_marques(Json& messages, const Json& marques) {
    // Points into marques, which must not change during the call. If two marks share an id, the
    // first is kept.
    std::map<long long, const Json*> par_id;
    for (const auto& m : marques) par_id.emplace(m.value("id", 0LL), &m);
    // Only the reactions are copied, replacing those already there; a message without a matching
    // mark is left as it was. A mark that matches must have a "reactions" member, because it is
    // read through a const reference, which cannot create it.
    for (auto& m : messages)
        if (auto it = par_id.find(m.value("id", 0LL)); it != par_id.end())
            m["reactions"] = (*it->second)["reactions"];
}

std::string titre_modele(std::string nom) {
    // "suivi_devis" becomes "Suivi devis". Only a first letter from a to z is raised, so an
    // accented one or a digit stays as it is.
    std::replace(nom.begin(), nom.end(), '_', ' ');
    if (!nom.empty() && nom[0] >= 'a' && nom[0] <= 'z')
        nom[0] = static_cast<char>(nom[0] - 'a' + 'A');
    return nom;
}

Json modeles_de_message() {
    // Blank records under key names that vue_message and vue_envoi also use. The optional parts of
    // the message are false, whereas echec and reessayer are true in the sending state.
    return {{"modele_message",
             {{"id", ""},
              {"classe", ""},
              {"auteur_libelle", ""},
              {"texte", ""},
              {"cree", ""},
              {"cree_court", ""},
              {"cite", false},
              {"carte", false},
              {"retouche", false},
              {"original", false},
              {"reactions", Json::array()},
              {"envoi", false}}},
            {"modele_envoi",
             {{"id", ""},
              {"etat", ""},
              {"libelle", ""},
              {"coches", ""},
              {"raison", ""},
              {"echec", true},
              {"reessayer", true}}}};
}

Json envoi_fichiers_equipe() {
    // The limits and sentences come from the pipeline's own definitions, so the page follows a
    // change made there. "{nom}" is passed where a real file name would go.
    return {{"max_photo", pipeline::MAX_PHOTO_EQUIPE},
            {"max_pdf", pipeline::MAX_PDF_EQUIPE},
            {"refus_type", pipeline::REFUS_TYPE_EQUIPE},
            {"photo_lourde", pipeline::refus_taille_equipe(true)},
            {"pdf_lourd", pipeline::refus_taille_equipe(false)},
            {"mention_photo", pipeline::mention_fichier_equipe(true, "")},
            {"mention_document", pipeline::mention_fichier_equipe(false, "{nom}")}};
}

}  // namespace velk::pages
