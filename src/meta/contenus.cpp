/*
 * Turns the JSON of one incoming WhatsApp message into the fields of a MessageWhatsApp: its
 * nature, text, target message, position and notes. lire_contenu() branches on the type:
 * reactions, edits, deletions and system messages set a nature of their own, while other types go
 * through texte_message(), which picks a reader for each kind of content. Advertisement and error
 * notes are then added whatever the type. The readers tolerate absent or ill-typed fields by
 * falling back to a shorter or generic text. raison_erreur() and code_erreur() also serve callers
 * that hold a single error object.
 */
#include "meta/contenus.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commun/client.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "meta/graph.h"

namespace velk::meta {

namespace {

// Bounds of what one message may add to the stored text.
constexpr std::size_t MAX_ELEMENTS = 20;  // contacts, phones, order items, form fields
// Counted in code points, since texte::couper() does the cutting.
constexpr std::size_t MAX_VALEUR = 300;   // one name, address, field value
constexpr std::size_t MAX_REPONSE_FORMULAIRE = 64 * 1024;

// Gives a reference in every case, into `objet` or to a shared empty array, so callers can loop
// without testing. The static array outlives the call, as a local one would not.
const Json& liste(const Json& objet, const char* cle) {
    static const Json vide = Json::array();
    const Json& v = membre(objet, cle);
    return v.is_array() ? v : vide;
}

// Trimmed before it is cut, so that leading blanks do not use up the allowance.
std::string court(std::string_view s) {
    return texte::couper(texte::rogner(s), MAX_VALEUR);
}

// An unlisted type still gets a generic mention, so a new kind of message is never stored without
// words.
std::string_view mention(std::string_view type) {
    for (const auto& [t, libelle] : LIBELLES_TYPES)
        if (t == type) return libelle;
    return "un message non textuel";
}

// The caption sits in the member named after the type: for "image", in message.image.caption. It
// follows the bracketed mention uncut.
std::string mention_et_legende(const Json& message, const std::string& type) {
    std::string texte = "[Le client a envoyé " + std::string(mention(type)) + "]";
    std::string legende = type.empty() ? "" : texte_membre(membre(message, type), "caption");
    if (!legende.empty()) texte += " " + legende;
    return texte;
}

// Parts joined by `sep`, the empty ones left out.
std::string joindre(const std::vector<std::string>& parties, std::string_view sep) {
    std::string r;
    for (const auto& p : parties) {
        if (p.empty()) continue;
        if (!r.empty()) r += sep;
        r += p;
    }
    return r;
}

// A number or a numeric string, as its text; empty otherwise.
std::string nombre(const Json& v) {
    // A JSON number keeps its JSON spelling; a numeric string is returned trimmed but otherwise as
    // written, so "1.50" does not become "1.5".
    if (v.is_number()) return v.dump();
    if (v.is_string()) {
        double d = 0;
        std::string s = texte::rogner(v.get<std::string>());
        try {
            std::size_t fin = 0;
            d = std::stod(s, &fin);
            // stod stops at the first character it cannot use, so "12abc" ends at 2 of 5 and is
            // refused. It also reads "inf" and "nan", which isfinite turns away.
            if (fin == s.size() && std::isfinite(d)) return s;
        } catch (const std::exception&) {
        }
    }
    return {};
}

// Both bounds are included: 90 is a valid latitude, 90.1 is not.
bool dans(const std::string& s, double borne) {
    try {
        const double d = std::stod(s);
        return d >= -borne && d <= borne;
    } catch (const std::exception&) {
        return false;
    }
}

// Fills m.position as a side effect, but only when both coordinates read and lie in range: "48.85"
// and "2.35" give "48.85,2.35". The text prefers name and address and shows the coordinates when
// both are empty.
std::string texte_position(const Json& lieu, MessageWhatsApp& m) {
    const std::string lat = nombre(membre(lieu, "latitude"));
    const std::string lon = nombre(membre(lieu, "longitude"));
    if (!lat.empty() && !lon.empty() && dans(lat, 90) && dans(lon, 180))
        m.position = lat + "," + lon;
    std::string quoi =
        joindre({court(texte_membre(lieu, "name")), court(texte_membre(lieu, "address"))}, ", ");
    if (quoi.empty() && !m.position.empty()) quoi = lat + ", " + lon;
    return quoi.empty() ? "[Le client a envoyé une position]" : "[Position : " + quoi + "]";
}

// The formatted name wins; first and last names are joined only when it is empty.
std::string nom_du_contact(const Json& contact) {
    const Json& nom = membre(contact, "name");
    std::string n = court(texte_membre(nom, "formatted_name"));
    if (n.empty())
        n = joindre({court(texte_membre(nom, "first_name")), court(texte_membre(nom, "last_name"))},
                    " ");
    return n;
}

std::string texte_contacts(const Json& message) {
    std::vector<std::string> fiches;
    for (const Json& c : liste(message, "contacts")) {
        if (fiches.size() == MAX_ELEMENTS) break;
        std::vector<std::string> numeros;
        for (const Json& t : liste(c, "phones")) {
            if (numeros.size() == MAX_ELEMENTS) break;
            std::string n = court(texte_membre(t, "phone"));
            // Without a displayed number, the digits of the WhatsApp id stand in. If they are
            // empty too, joindre() drops the entry.
            if (n.empty()) n = texte::chiffres(texte_ou_nombre(membre(t, "wa_id")));
            numeros.push_back(std::move(n));
        }
        std::string fiche = joindre({nom_du_contact(c), joindre(numeros, ", ")}, ", ");
        // An empty card is not kept, so it does not count towards MAX_ELEMENTS.
        if (!fiche.empty()) fiches.push_back(std::move(fiche));
    }
    if (fiches.empty()) return "[Le client a envoyé un contact]";
    return "[Contact : " + joindre(fiches, " ; ") + "]";
}

std::string texte_commande(const Json& commande) {
    std::vector<std::string> articles;
    for (const Json& a : liste(commande, "product_items")) {
        if (articles.size() == MAX_ELEMENTS) break;
        std::string quantite = nombre(membre(a, "quantity"));
        // A quantity that does not read counts as 1. Quantity 2 of "A1" at 5 EUR gives "2 × A1 (5
        // EUR)"; without a price the currency is left out as well.
        std::string article = (quantite.empty() ? "1" : quantite) + " × " +
                              court(texte_ou_nombre(membre(a, "product_retailer_id")));
        std::string prix = nombre(membre(a, "item_price"));
        if (!prix.empty())
            article += " (" + joindre({prix, court(texte_membre(a, "currency"))}, " ") + ")";
        articles.push_back(std::move(article));
    }
    std::string texte =
        articles.empty() ? "[Commande]" : "[Commande : " + joindre(articles, " ; ") + "]";
    std::string mot = texte_membre(commande, "text");
    return mot.empty() ? texte : texte + " " + mot;
}

// One field of a flow's answer as the team reads it.
std::string valeur_champ(const Json& v) {
    if (v.is_string()) return court(v.get<std::string>());
    if (v.is_array()) {
        std::vector<std::string> parties;
        for (const Json& e : v) {
            if (parties.size() == MAX_ELEMENTS) break;
            parties.push_back(e.is_string() ? court(e.get<std::string>()) : texte_json(e));
        }
        // Each string was cut on its own, but twenty of them could still reach 6000 characters, so
        // the joined list is cut again.
        return texte::couper(joindre(parties, ", "), MAX_VALEUR);
    }
    return texte::couper(texte_json(v), MAX_VALEUR);
}

// A flow's answer: each field on a "champ : valeur" line; its token is Meta's, not the customer's.
std::string texte_formulaire(const Json& reponse) {
    std::string texte = "[Formulaire rempli]";
    // The answer is JSON text held inside a JSON string, hence this second parse with its own size
    // limit. Anything but an object leaves the heading alone.
    const Json champs = lire_json(texte_membre(reponse, "response_json"), MAX_REPONSE_FORMULAIRE);
    if (!champs.is_object()) return texte;
    std::size_t n = 0;
    for (const auto& [cle, valeur] : champs.items()) {
        if (cle == "flow_token" || valeur.is_null()) continue;
        // Counted after the skip above, so the token and null fields take none of the twenty
        // places.
        if (++n > MAX_ELEMENTS) break;
        texte += "\n" + court(cle) + " : " + valeur_champ(valeur);
    }
    return texte;
}

std::string texte_interactif(const Json& interactif) {
    // An absent or empty reply object passes on to the next kind; the customer's choice is the
    // title of the first one filled.
    for (const char* reponse : {"button_reply", "list_reply"}) {
        const Json& r = membre(interactif, reponse);
        if (r.is_object() && !r.empty()) return texte_membre(r, "title");
    }
    const Json& formulaire = membre(interactif, "nfm_reply");
    if (formulaire.is_object()) return texte_formulaire(formulaire);
    return {};
}

// The words of a message of any type: what is stored and what the agent reads.
std::string texte_message(const Json& message, MessageWhatsApp& m) {
    const std::string type = texte_membre(message, "type");
    if (type == "text") return texte_membre(membre(message, "text"), "body");
    if (type == "button") return texte_membre(membre(message, "button"), "text");
    if (type == "interactive") return texte_interactif(membre(message, "interactive"));
    if (type == "location") return texte_position(membre(message, "location"), m);
    if (type == "contacts") return texte_contacts(message);
    if (type == "order") return texte_commande(membre(message, "order"));
    // The agent reads a mention only, whether or not the file is fetched.
    return mention_et_legende(message, type);
}

// An id of the wrong form is dropped rather than stored.
std::string id_utilisateur(const Json& objet, const char* cle) {
    std::string uid = texte_membre(objet, cle);
    return est_id_utilisateur(uid) ? uid : "";
}

// A system message: a new number or user id, else a note of what Meta says.
void lire_systeme(const Json& systeme, MessageWhatsApp& m) {
    const std::string type = texte_membre(systeme, "type");
    m.texte = court(texte_membre(systeme, "body"));
    if (type == "user_changed_number" || type == "user_changed_user_id" ||
        type == "customer_changed_number") {
        m.nature = Nature::changement_numero;
        std::string tel = texte::chiffres(texte_ou_nombre(membre(systeme, "wa_id")));
        // The new number may come under either key; `wa_id` is tried first. With neither,
        // nouveau_tel is empty and the user id may be the only identity given.
        if (tel.empty()) tel = texte::chiffres(texte_ou_nombre(membre(systeme, "new_wa_id")));
        m.nouveau_tel = tel;
        m.nouvel_user_id = id_utilisateur(systeme, "user_id");
        return;
    }
    // Any other system type becomes a note, worded with Meta's body or, failing that, the bare
    // type name.
    m.nature = Nature::notes;
    m.notes.push_back("Meta signale : " + (m.texte.empty() ? type : m.texte));
}

}  // namespace

std::vector<std::string> notes_erreurs(const Json& erreurs) {
    std::vector<std::string> notes;
    if (!erreurs.is_array()) return notes;
    for (const Json& e : erreurs) {
        if (notes.size() == MAX_ELEMENTS) break;
        notes.push_back("Meta signale : " + raison_erreur(e));
    }
    return notes;
}

// Accepts the code as an integer or as a string of digits.
long long code_erreur(const Json& e) {
    long long code = 0;
    const Json& c = membre(e, "code");
    if (c.is_number_integer())
        code = c.get<long long>();
    else
        texte::entier(texte_membre(e, "code"), code);
    return code;
}

// Takes the most specific wording present: details, then message, then title. raison_echec()
// receives it with the code.
std::string raison_erreur(const Json& e) {
    const long long code = code_erreur(e);
    // Meta deprecates `title` for `message` and its details.
    std::string titre = texte_membre(membre(e, "error_data"), "details");
    if (titre.empty()) titre = texte_membre(e, "message");
    if (titre.empty()) titre = texte_membre(e, "title");
    return raison_echec(code, texte::couper(titre, MAX_VALEUR));
}

void lire_contenu(const Json& message, MessageWhatsApp& m) {
    const std::string type = texte_membre(message, "type");
    if (type == "reaction") {
        const Json& r = membre(message, "reaction");
        m.nature = Nature::reaction;
        m.cible = texte_ou_nombre(membre(r, "message_id"));
        // Some emoji are sequences of several code points, so cutting to one would break them.
        m.texte = texte::couper(texte_membre(r, "emoji"), 16);
    } else if (type == "edit") {
        const Json& e = membre(message, "edit");
        m.nature = Nature::modification;
        m.cible = texte_ou_nombre(membre(e, "original_message_id"));
        // A throwaway target: an edited location would otherwise write its position into `m`,
        // which describes the edit itself.
        MessageWhatsApp nouveau;
        m.texte = texte_message(membre(e, "message"), nouveau);
    } else if (type == "revoke") {
        // Only the target matters here; m.texte is left untouched.
        m.nature = Nature::suppression;
        m.cible = texte_ou_nombre(membre(membre(message, "revoke"), "original_message_id"));
    } else if (type == "system") {
        lire_systeme(membre(message, "system"), m);
    } else {
        // m.nature is not set on this path, so it keeps the value the caller gave it.
        m.texte = texte_message(message, m);
        // A reply names the message it quotes; a forwarded one names none.
        m.cible = texte_ou_nombre(membre(membre(message, "context"), "id"));
    }
    // Placed after the branches so that it covers every type. A headline "Soldes" gives "Le client
    // écrit depuis une publicité : « Soldes »", followed by the link in parentheses if there is
    // one.
    const Json& pub = membre(message, "referral");
    if (pub.is_object() && !pub.empty()) {
        std::string titre = court(texte_membre(pub, "headline"));
        if (titre.empty()) titre = court(texte_membre(pub, "body"));
        std::string note = "Le client écrit depuis une publicité";
        if (!titre.empty()) note += " : « " + titre + " »";
        if (std::string url = court(texte_membre(pub, "source_url")); !url.empty())
            note += " (" + url + ")";
        m.notes.push_back(std::move(note));
    }
    // Appended last, after any note from lire_systeme() or the advertisement.
    for (auto& note : notes_erreurs(membre(message, "errors"))) m.notes.push_back(std::move(note));
}

}  // namespace velk::meta
