/*
 * Turns the JSON of a Meta webhook call into typed messages, statuses and error notes, and checks
 * the signature of its raw body. The readers walk entry, changes and value through one shared
 * loop, which sorts changes by phone number id, and differ mainly in the callback they hand it.
 * Malformed members read as empty, so a bad item is skipped and its neighbours are still read. The
 * readers do not check the signature themselves: signature_valide has to be called on the
 * untouched body before it is parsed. Nothing is kept from one call to the next.
 */
#include "meta/notifications.h"

#include "meta/contenus.h"
#include "meta/graph.h"

#include <algorithm>
#include <map>
#include <utility>

#include "commun/client.h"
#include "commun/crypto.h"
#include "commun/json_borne.h"
#include "commun/texte.h"

namespace velk::meta {

namespace {

// A missing member or one that is not an array reads as an empty list, so callers can loop without
// testing. The empty array is static because a reference to it is returned.
const Json& liste(const Json& objet, const char* cle) {
    static const Json vide = Json::array();
    const Json& v = membre(objet, cle);
    return v.is_array() ? v : vide;
}

// The file types are listed because `type` also serves as a key below: a text message or a type
// unknown here yields no medium, and neither does a file without an id.
std::optional<MediaWhatsApp> media_du_message(const Json& message) {
    std::string type = texte_membre(message, "type");
    static constexpr std::string_view FICHIERS[] = {"image", "audio",    "voice",
                                                    "video", "document", "sticker"};
    if (std::find(std::begin(FICHIERS), std::end(FICHIERS), type) == std::end(FICHIERS))
        return std::nullopt;
    // The details sit under a member named after the type: {"type": "image", "image": {"id":
    // ...}}. This lookup has to come before "voice" is renamed to "audio", or a voice note's
    // details would not be found.
    const Json& m = membre(message, type);
    std::string id = texte_ou_nombre(membre(m, "id"));
    if (id.empty()) return std::nullopt;
    std::string mime = texte_membre(m, "mime_type");
    // "Audio/OGG; codecs=opus" becomes "audio/ogg". Without a semicolon, find gives npos and
    // substr keeps the whole text.
    mime = texte::minuscules(texte::rogner(mime.substr(0, mime.find(';'))));
    return MediaWhatsApp{std::move(id), type == "voice" ? "audio" : type, std::move(mime),
                         texte::couper(texte_membre(m, "filename"), 200)};
}

}  // namespace

// The comparison is exact, so `tel` must already be reduced to digits, without "+" or spaces.
bool est_compte_meta(std::string_view tel) {
    return std::find(COMPTES_META.begin(), COMPTES_META.end(), tel) != COMPTES_META.end();
}

bool signature_valide(std::string_view corps, std::optional<std::string_view> entete,
                      std::string_view secret) {
    constexpr std::string_view PREFIXE = "sha256=";
    // HMAC accepts an empty key, so without this test an unset secret would let anyone compute a
    // matching signature.
    if (secret.empty() || !entete || !entete->starts_with(PREFIXE)) return false;
    // The digest covers the exact bytes received. JSON that was parsed and written out again may
    // differ in spacing or escapes and would no longer match.
    std::string attendu = crypto::hmac_sha256_hex(secret, corps);
    return crypto::egal_constant(entete->substr(PREFIXE.size()), attendu);
}

namespace {

// A change without this id gives an empty string, which differs from a non-empty phone_id: it is
// then treated as addressed to another number.
std::string numero_du_changement(const Json& valeur) {
    return texte_ou_nombre(membre(membre(valeur, "metadata"), "phone_number_id"));
}

// Calls `lire` with the value of each change, and `autre` with the number
// id of each change for another number than the linked one.
template <class Lire, class Autre>
void pour_chaque_changement(const Json& charge, std::string_view phone_id, Lire&& lire,
                            Autre&& autre) {
    for (const Json& entree : liste(charge, "entry")) {
        for (const Json& changement : liste(entree, "changes")) {
            const Json& valeur = membre(changement, "value");
            // Several numbers may share one app: keep only the linked one's.
            if (std::string numero = numero_du_changement(valeur);
                !phone_id.empty() && numero != phone_id)
                autre(std::move(numero));
            else
                lire(valeur);
        }
    }
}

// Calls `lire` with the value of each change of the linked number.
template <class Lire>
void pour_chaque_valeur(const Json& charge, std::string_view phone_id, Lire&& lire) {
    // Changes for other numbers are dropped in silence here; autres_numeros walks the same loop to
    // report them.
    pour_chaque_changement(charge, phone_id, std::forward<Lire>(lire), [](const std::string&) {});
}

// The French reason of a failed status and Meta's code, from its first error.
std::pair<std::string, long long> raison_statut(const Json& statut) {
    const Json& erreurs = liste(statut, "errors");
    // A failed status without errors still gets a reason, the one for code 0, and erreurs[0] is
    // only read when it exists.
    if (erreurs.empty()) return {raison_echec(0, ""), 0};
    return {raison_erreur(erreurs[0]), code_erreur(erreurs[0])};
}

// What the status says Meta bills; nothing without a category.
std::optional<TarifWhatsApp> tarif_statut(const Json& statut) {
    const Json& p = membre(statut, "pricing");
    std::string categorie = texte::couper(texte_membre(p, "category"), 40);
    if (categorie.empty()) return std::nullopt;
    const Json& f = membre(p, "billable");
    // `billable` is accepted as a JSON boolean or as the text "true"; a missing member or other
    // text counts as not billable.
    return TarifWhatsApp{std::move(categorie), texte::couper(texte_membre(p, "type"), 40),
                         texte::couper(texte_membre(p, "pricing_model"), 40),
                         f.is_boolean() ? f.get<bool>() : texte_membre(p, "billable") == "true"};
}

// A sender as the notification's contacts describe them.
struct Contact {
    std::string tel, user_id, prenom, username;
};

// An invalid user id is blanked while its contact is kept, since the phone number may still match.
// A contact left with neither id does no harm: trouver_contact ignores empty ids.
std::vector<Contact> lire_contacts(const Json& valeur) {
    std::vector<Contact> contacts;
    for (const Json& contact : liste(valeur, "contacts")) {
        std::string uid = texte_membre(contact, "user_id");
        contacts.push_back({texte::chiffres(texte_ou_nombre(membre(contact, "wa_id"))),
                            est_id_utilisateur(uid) ? uid : "",
                            texte_membre(membre(contact, "profile"), "name"),
                            texte::couper(texte_membre(contact, "username"), 60)});
    }
    return contacts;
}

// Without the emptiness tests, a message lacking a user id would match the first contact that
// lacks one too, and take a stranger's name. The pointer leads into `contacts`, so it is valid
// only while that vector lives unchanged.
const Contact* trouver_contact(const std::vector<Contact>& contacts, const std::string& tel,
                               const std::string& uid) {
    // The later contact of a sender wins.
    for (auto c = contacts.rbegin(); c != contacts.rend(); ++c)
        if ((!tel.empty() && c->tel == tel) || (!uid.empty() && c->user_id == uid)) return &*c;
    return nullptr;
}

}  // namespace

std::vector<StatutWhatsApp> extraire_statuts(const Json& charge, std::string_view phone_id) {
    static constexpr std::string_view CONNUS[] = {"sent", "delivered", "read", "failed"};
    std::vector<StatutWhatsApp> sortie;
    pour_chaque_valeur(charge, phone_id, [&](const Json& valeur) {
        for (const Json& statut : liste(valeur, "statuses")) {
            std::string id = texte_ou_nombre(membre(statut, "id"));
            std::string etat = texte_membre(statut, "status");
            if (id.empty() ||
                std::find(std::begin(CONNUS), std::end(CONNUS), etat) == std::end(CONNUS))
                continue;
            // Only a failed status is searched for errors; the others get an empty reason and code
            // 0. `etat` is compared here, before it is moved into the record below.
            auto [raison, code] =
                etat == "failed" ? raison_statut(statut) : std::pair<std::string, long long>{};
            std::string uid = texte_membre(statut, "recipient_user_id");
            sortie.push_back({std::move(id), std::move(etat), std::move(raison),
                              texte::chiffres(texte_ou_nombre(membre(statut, "recipient_id"))),
                              est_id_utilisateur(uid) ? uid : "", code, tarif_statut(statut)});
        }
    });
    return sortie;
}

namespace {

// The customer a change's first status names, as a sender of notes; none
// when no status has a recipient.
std::optional<MessageWhatsApp> destinataire_des_statuts(const Json& valeur) {
    // Statuses without a usable recipient are passed over: if the first has none and the second
    // names a customer, the second is used. The entry returned has no message id and a zero
    // timestamp.
    for (const Json& statut : liste(valeur, "statuses")) {
        MessageWhatsApp m;
        m.nature = Nature::notes;
        m.tel = texte::chiffres(texte_ou_nombre(membre(statut, "recipient_id")));
        m.user_id = texte_membre(statut, "recipient_user_id");
        if (!est_id_utilisateur(m.user_id)) m.user_id.clear();
        if (!m.tel.empty() || !m.user_id.empty()) return m;
    }
    return std::nullopt;
}

// Whether a message stored as such has nothing to say. An event may be
// blank (a reaction taken away); notes are never nothing.
bool vide(const MessageWhatsApp& m) {
    // Trimming serves the test only: a text of spaces and line breaks is blank, but a text that is
    // kept keeps its spaces.
    return m.nature == Nature::message && texte::rogner(m.texte).empty();
}

}  // namespace

std::vector<MessageWhatsApp> extraire_messages(const Json& charge, std::string_view phone_id) {
    std::vector<MessageWhatsApp> sortie;
    pour_chaque_valeur(charge, phone_id, [&](const Json& valeur) {
        const auto contacts = lire_contacts(valeur);
        // Marks where this change's messages begin. If earlier changes gave two messages, `debut`
        // is 2 and this change's errors go to sortie[2], not to another customer's message.
        const std::size_t debut = sortie.size();
        for (const Json& message : liste(valeur, "messages")) {
            MessageWhatsApp m;
            m.tel = texte::chiffres(texte_ou_nombre(membre(message, "from")));
            m.user_id = texte_membre(message, "from_user_id");
            if (!est_id_utilisateur(m.user_id)) m.user_id.clear();
            // Has to run before the tests below, which depend on the nature and text it sets.
            lire_contenu(message, m);
            // A changed user id: the conversation is the previous one's.
            if (m.nature == Nature::changement_numero) {
                // The previous id survives the contact lookup further down, because a contact
                // fills user_id only when it is empty.
                std::string ancien = texte_membre(membre(message, "system"), "previous_user_id");
                if (est_id_utilisateur(ancien)) m.user_id = std::move(ancien);
            }
            // Dropped before the contact lookup, which could not help: with both ids empty no
            // contact can match.
            if ((m.tel.empty() && m.user_id.empty()) || vide(m)) continue;
            // The contact names the sender by either id; it may give the one
            // the message leaves out.
            const Contact* c = trouver_contact(contacts, m.tel, m.user_id);
            texte::entier(texte_ou_nombre(membre(message, "timestamp")), m.horodatage);
            if (c && m.tel.empty()) m.tel = c->tel;
            if (c && m.user_id.empty()) m.user_id = c->user_id;
            if (c) m.prenom = c->prenom, m.username = c->username;
            m.id = texte_ou_nombre(membre(message, "id"));
            if (m.nature == Nature::message) m.media = media_du_message(message);
            sortie.push_back(std::move(m));
        }
        auto notes = notes_erreurs(membre(valeur, "errors"));
        if (notes.empty()) return;
        // True when no message of this change was kept. The errors then need an entry of their
        // own, for the customer its statuses name, and are left out when they name none.
        if (sortie.size() == debut) {
            auto qui = destinataire_des_statuts(valeur);
            if (!qui) return;
            sortie.push_back(std::move(*qui));
        }
        // The reference is taken after the push_back above, which may move the vector's elements.
        // The errors go after the notes the message already has, and on one message only, so they
        // are not repeated for each.
        auto& premier = sortie[debut].notes;
        premier.insert(premier.end(), notes.begin(), notes.end());
    });
    return sortie;
}

// Applies the same destinataire_des_statuts test as extraire_messages, and leaves aside changes
// that carry messages, so one error is never returned by both.
std::vector<std::string> erreurs_sans_client(const Json& charge, std::string_view phone_id) {
    std::vector<std::string> sortie;
    pour_chaque_valeur(charge, phone_id, [&](const Json& valeur) {
        if (!liste(valeur, "messages").empty() || destinataire_des_statuts(valeur)) return;
        for (auto& note : notes_erreurs(membre(valeur, "errors")))
            sortie.push_back(std::move(note));
    });
    return sortie;
}

// One id is returned per change: two changes for the same other number give it twice. With an
// empty phone_id the second callback is never called and the list stays empty.
std::vector<std::string> autres_numeros(const Json& charge, std::string_view phone_id) {
    std::vector<std::string> sortie;
    pour_chaque_changement(
        charge, phone_id, [](const Json&) {},
        [&](std::string numero) { sortie.push_back(std::move(numero)); });
    return sortie;
}

}  // namespace velk::meta
