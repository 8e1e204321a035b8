#include "meta/notifications.h"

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

const Json& liste(const Json& objet, const char* cle) {
    static const Json vide = Json::array();
    const Json& v = membre(objet, cle);
    return v.is_array() ? v : vide;
}

std::string_view mention(std::string_view type) {
    for (const auto& [t, libelle] : LIBELLES_TYPES)
        if (t == type) return libelle;
    return "un message non textuel";
}

std::string texte_message(const Json& message) {
    std::string type = texte_membre(message, "type");
    if (type == "text") return texte_membre(membre(message, "text"), "body");
    if (type == "button") return texte_membre(membre(message, "button"), "text");
    if (type == "interactive") {
        const Json& interactif = membre(message, "interactive");
        const Json& bouton = membre(interactif, "button_reply");
        if (bouton.is_object() && !bouton.empty()) return texte_membre(bouton, "title");
        return texte_membre(membre(interactif, "list_reply"), "title");
    }
    // The agent reads a mention only, whether or not the file is fetched.
    std::string texte = "[Le client a envoyé " + std::string(mention(type)) + "]";
    std::string legende = type.empty() ? "" : texte_membre(membre(message, type), "caption");
    if (!legende.empty()) texte += " " + legende;
    return texte;
}

std::optional<MediaWhatsApp> media_du_message(const Json& message) {
    std::string type = texte_membre(message, "type");
    static constexpr std::string_view FICHIERS[] = {"image", "audio",    "voice",
                                                    "video", "document", "sticker"};
    if (std::find(std::begin(FICHIERS), std::end(FICHIERS), type) == std::end(FICHIERS))
        return std::nullopt;
    const Json& m = membre(message, type);
    std::string id = texte_ou_nombre(membre(m, "id"));
    if (id.empty()) return std::nullopt;
    std::string mime = texte_membre(m, "mime_type");
    mime = texte::minuscules(texte::rogner(mime.substr(0, mime.find(';'))));
    return MediaWhatsApp{std::move(id), type == "voice" ? "audio" : type, std::move(mime),
                         texte::couper(texte_membre(m, "filename"), 200)};
}

}  // namespace

bool est_compte_meta(std::string_view tel) {
    return std::find(COMPTES_META.begin(), COMPTES_META.end(), tel) != COMPTES_META.end();
}

bool signature_valide(std::string_view corps, std::optional<std::string_view> entete,
                      std::string_view secret) {
    constexpr std::string_view PREFIXE = "sha256=";
    if (secret.empty() || !entete || !entete->starts_with(PREFIXE)) return false;
    std::string attendu = crypto::hmac_sha256_hex(secret, corps);
    return crypto::egal_constant(entete->substr(PREFIXE.size()), attendu);
}

namespace {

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
    pour_chaque_changement(charge, phone_id, std::forward<Lire>(lire), [](const std::string&) {});
}

// The French reason of a failed status and Meta's code, from its first error.
std::pair<std::string, long long> raison_statut(const Json& statut) {
    const Json& erreurs = liste(statut, "errors");
    if (erreurs.empty()) return {raison_echec(0, ""), 0};
    const Json& e = erreurs[0];
    long long code = 0;
    const Json& c = membre(e, "code");
    if (c.is_number_integer())
        code = c.get<long long>();
    else
        texte::entier(texte_membre(e, "code"), code);
    // Meta deprecates `title` for `message` and its details.
    std::string titre = texte_membre(membre(e, "error_data"), "details");
    if (titre.empty()) titre = texte_membre(e, "message");
    if (titre.empty()) titre = texte_membre(e, "title");
    return {raison_echec(code, texte::couper(titre, 300)), code};
}

// What the status says Meta bills; nothing without a category.
std::optional<TarifWhatsApp> tarif_statut(const Json& statut) {
    const Json& p = membre(statut, "pricing");
    std::string categorie = texte::couper(texte_membre(p, "category"), 40);
    if (categorie.empty()) return std::nullopt;
    const Json& f = membre(p, "billable");
    return TarifWhatsApp{std::move(categorie), texte::couper(texte_membre(p, "type"), 40),
                         texte::couper(texte_membre(p, "pricing_model"), 40),
                         f.is_boolean() ? f.get<bool>() : texte_membre(p, "billable") == "true"};
}

// A sender as the notification's contacts describe them.
struct Contact {
    std::string tel, user_id, prenom, username;
};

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

std::vector<MessageWhatsApp> extraire_messages(const Json& charge, std::string_view phone_id) {
    std::vector<MessageWhatsApp> sortie;
    pour_chaque_valeur(charge, phone_id, [&](const Json& valeur) {
        const auto contacts = lire_contacts(valeur);
        for (const Json& message : liste(valeur, "messages")) {
            std::string de = texte_ou_nombre(membre(message, "from"));
            std::string uid = texte_membre(message, "from_user_id");
            if (!est_id_utilisateur(uid)) uid.clear();
            std::string tel = texte::chiffres(de);
            std::string texte = texte_message(message);
            if ((tel.empty() && uid.empty()) || texte::rogner(texte).empty()) continue;
            // The contact names the sender by either id; it may give the one
            // the message leaves out.
            const Contact* c = trouver_contact(contacts, tel, uid);
            long long quand = 0;
            texte::entier(texte_ou_nombre(membre(message, "timestamp")), quand);
            if (c && tel.empty()) tel = c->tel;
            if (c && uid.empty()) uid = c->user_id;
            sortie.push_back({texte_ou_nombre(membre(message, "id")), std::move(tel),
                              std::move(texte), c ? c->prenom : "", media_du_message(message),
                              std::move(uid), c ? c->username : "", quand});
        }
    });
    return sortie;
}

std::vector<std::string> autres_numeros(const Json& charge, std::string_view phone_id) {
    std::vector<std::string> sortie;
    pour_chaque_changement(
        charge, phone_id, [](const Json&) {},
        [&](std::string numero) { sortie.push_back(std::move(numero)); });
    return sortie;
}

}  // namespace velk::meta
