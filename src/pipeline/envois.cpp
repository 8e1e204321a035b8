/*
 * Carries a message from the store to Meta and writes back what became of it. equipe and
 * fichier_equipe store the message first, then en_fond queues expedier, which tries, pauses and
 * tries again until the send is accepted or failed. reessayer and relancer come back to the same
 * expedier with the text, template and file read from the store, so what is stored must be enough
 * to rebuild the send. The pauses are the only state guarded here, and they are copied out before
 * use.
 */
#include "pipeline/envois.h"

#include <spdlog/logger.h>

#include <utility>

#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "meta/graph.h"
#include "pipeline/configuration.h"
#include "pipeline/fichiers.h"

namespace velk::pipeline {

namespace {

constexpr const char* NOTE_NON_CONFIGURE = "Non envoyé : WhatsApp (Meta) n'est pas configuré.";
// Meta may have taken the message before the stop: the customer may have it.
constexpr const char* RAISON_INTERROMPU =
    "le programme s'est arrêté avant la réponse de Meta ; le client l'a peut-être reçu : "
    "vérifiez avant de le renvoyer";
constexpr const char* NON_WHATSAPP =
    "Les fichiers ne s'envoient que dans une conversation WhatsApp.";

// What the team and the agent read of a file the team sent; the caption follows it.
std::string mention_equipe(const store::Store::Fichier& f) {
    // Built the same way when the file is stored and when it is sent: expedier_fichier finds the
    // caption by removing exactly this prefix.
    return mention_fichier_equipe(f.type == "image", f.nom);
}

std::string modele_json(const ModeleAEnvoyer& m) {
    return Json{{"nom", m.nom}, {"langue", m.langue}, {"parametres", m.parametres}}.dump();
}

// Reads back what modele_json wrote. Empty or unparsable text gives nothing, and the message then
// goes out as plain text; parameters keep their order, since their position is what ties them to
// the template.
std::optional<ModeleAEnvoyer> lire_modele(const std::string& texte) {
    if (texte.empty()) return std::nullopt;
    Json j = Json::parse(texte, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    ModeleAEnvoyer m{j.value("nom", ""), j.value("langue", ""), {}};
    for (const auto& p : j.value("parametres", Json::array()))
        if (p.is_string()) m.parametres.push_back(p.get<std::string>());
    return m;
}

// A future that is ready at once, for messages with no send to wait for.
std::shared_future<void> deja_fait() {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
}

}  // namespace

void Envois::expedier(const Client& client, long long message_id, const std::string& texte,
                      const std::optional<ModeleAEnvoyer>& modele,
                      const std::optional<store::Store::Fichier>& fichier) {
    const std::string& tel = client.cle();
    // Read when the send runs, not when it was queued, so a link changed in between is used. The
    // retries below keep this copy.
    auto lien = m_.configuration.meta();
    if (!lien.peut_envoyer()) {
        m_.store.envoi_echoue(message_id, "WhatsApp (Meta) n'est pas configuré");
        return;
    }
    // Two separate allowances, one pause per retry. With the default lists, outages alone give
    // three attempts (pauses of 2 s and 8 s), and a mix of both kinds of error at most 1 + 2 + 4 =
    // 7.
    const auto pauses = this->pauses();
    std::size_t pannes = 0, plus_tard = 0;
    // Only a plain text carries a quote; an empty id means none.
    const std::string cite =
        fichier || modele ? "" : m_.store.meta_id_cite(message_id).value_or("");
    for (;;) {
        try {
            std::string meta_id =
                fichier  ? expedier_fichier(client, lien, texte, *fichier)
                : modele ? m_.graph.envoyer_modele(lien.phone_id, lien.jeton, tel, modele->nom,
                                                   modele->langue, modele->parametres)
                         : m_.graph.envoyer_texte(lien.phone_id, lien.jeton, tel, texte, cite);
            // A failure for later may have been reported before the id was stored.
            for (const auto& r : m_.store.envoi_accepte(message_id, meta_id, relances_max()))
                relancer(r);
            return;
        } catch (const meta::ErreurMeta& e) {
            std::optional<std::chrono::milliseconds> pause;
            // An error that fits both kinds uses up the outage pauses first, then those for later.
            if (meta::reessayable(e) && pannes < pauses.panne.size())
                pause = pauses.panne[pannes++];
            else if (meta::plus_tard(e) && plus_tard < pauses.plus_tard.size())
                pause = pauses.plus_tard[plus_tard++];
            if (pause) {
                journal("velk-whatsapp")
                    ->warn("Envoi Meta vers {} échoué, nouvel essai : {}", tel, e.what());
                // A wait that returns false was cut short: the send falls through and is stored as
                // failed rather than tried again.
                if (m_.pauses.attendre(*pause)) continue;
            }
            journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
            m_.store.envoi_echoue(message_id, e.what());
            return;
        } catch (const Erreur& e) {
            // The kept file could not be read back: sending again would not help.
            journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
            m_.store.envoi_echoue(message_id, e.what());
            return;
        }
    }
}

std::string Envois::expedier_fichier(const Client& client, const ReglagesMeta& lien,
                                     const std::string& texte, const store::Store::Fichier& f) {
    // Read and uploaded again at each attempt, so a retry never depends on the media id of an
    // earlier one.
    std::string octets = lire_fichier(m_.dossier_fichiers, f.stockage);
    // The caption is what follows the mention in the stored text.
    std::string mention = mention_equipe(f);
    // Trimming drops the space fichier_equipe puts between mention and caption: a stored
    // "<mention> Voici le devis" gives "Voici le devis". Text that does not start with the mention
    // is sent without a caption.
    std::string legende =
        texte.starts_with(mention) ? texte::rogner(texte.substr(mention.size())) : "";
    std::string media_id = m_.graph.televerser(lien.phone_id, lien.jeton, octets, f.mime, f.nom);
    return m_.graph.envoyer_media(lien.phone_id, lien.jeton, client.cle(), f.type, media_id,
                                  legende, f.nom);
}

std::shared_future<void> Envois::en_fond(const Client& client, long long message_id,
                                         const std::string& texte,
                                         const std::optional<ModeleAEnvoyer>& modele,
                                         const std::optional<store::Store::Fichier>& fichier) {
    // Dropped unsent (a stop), the promise breaks: the future is ready all
    // the same, and the next start marks the send interrupted.
    auto fait = std::make_shared<std::promise<void>>();
    auto futur = fait->get_future().share();
    // Everything is captured by value: the task may run after the caller's references are gone.
    m_.en_fond(client, File::envois, [this, client, message_id, texte, modele, fichier, fait] {
        // Set on leaving the task, even by an exception, so a waiter is never left hanging; being
        // declared before the call, it fires after expedier has stored the outcome.
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{*fait};
        expedier(client, message_id, texte, modele, fichier);
    });
    return futur;
}

EnvoiEquipe Envois::equipe(const Client& client, Canal canal, const std::string& texte,
                           long long utilisateur_id, const std::optional<ModeleAEnvoyer>& modele,
                           std::optional<long long> cite) {
    const std::string& tel = client.cle();
    auto lien = m_.configuration.meta();
    // Without a usable WhatsApp link the message is stored with no send, and the quote is not
    // kept. The system note is added only where the customer was expecting WhatsApp, and the id
    // returned stays that of the team's message.
    if (canal != Canal::whatsapp || !lien.peut_envoyer()) {
        const long long id = m_.store.ajouter(tel, Auteur::technicien, texte, utilisateur_id);
        if (canal == Canal::whatsapp) m_.store.ajouter(tel, Auteur::systeme, NOTE_NON_CONFIGURE);
        return {id, deja_fait()};
    }
    // Stored before it is queued: the task needs the id to record its outcome, and the template is
    // kept as JSON for a later retry.
    const long long id = m_.store.ajouter_a_envoyer(tel, Auteur::technicien, texte, utilisateur_id,
                                                    modele ? modele_json(*modele) : "", cite);
    return {id, en_fond(client, id, texte, modele)};
}

std::shared_future<void> Envois::reessayer(long long message_id) {
    auto a = m_.store.a_envoyer(message_id);
    const bool envoyable = a && (a->auteur == Auteur::technicien || a->auteur == Auteur::agent ||
                                 a->auteur == Auteur::automatique);
    // A message stored without a send has no outcome to retry, so it is refused like an unknown
    // one.
    if (!envoyable || !a->envoi) throw Erreur(TypeErreur::introuvable, "Message introuvable");
    if (a->envoi->etat != "echec") throw Erreur(TypeErreur::invalide, "Message non en échec");
    // Put back under way before queueing, so the stored state already shows the new try while it
    // waits its turn.
    m_.store.envoi_commence(message_id);
    return en_fond(Client(a->telephone), message_id, a->texte, lire_modele(a->modele),
                   m_.store.fichier_du_message(message_id));
}

void Envois::relancer(const store::Relance& relance) {
    m_.en_fond(relance.client, File::envois, [this, relance] {
        const auto pauses = this->pauses().plus_tard;
        // Tries count from 1: try 1 waits pauses[0], 10 s by default, and try 4 waits 120 s. A
        // rank past the end of the list sends without waiting.
        const auto rang = static_cast<std::size_t>(relance.essai - 1);
        journal("velk-whatsapp")
            ->warn("Envoi Meta vers {} signalé en échec, à refaire plus tard (essai {})",
                   relance.client.cle(), relance.essai);
        if (rang < pauses.size() && !m_.pauses.attendre(pauses[rang])) return;
        // Read after the pause, not before, since the message may have changed during it.
        auto a = m_.store.a_envoyer(relance.message_id);
        // Nothing to do when it was settled meanwhile (an erasure, a stop's failure).
        if (!a || !a->envoi || a->envoi->etat != "en_cours") return;
        expedier(relance.client, relance.message_id, a->texte, lire_modele(a->modele),
                 m_.store.fichier_du_message(relance.message_id));
    });
}

int Envois::relances_max() const {
    return static_cast<int>(pauses().plus_tard.size());
}

void Envois::verifier_fichier_equipe(const std::string& octets) {
    if (octets.empty()) throw Erreur(TypeErreur::invalide, "Choisissez un fichier à envoyer.");
    // The type comes from the bytes, not from a name. It is settled before the size because photos
    // and PDFs have different limits.
    const std::string mime = type_envoyable(octets);
    if (mime.empty()) throw Erreur(TypeErreur::invalide, REFUS_TYPE_EQUIPE);
    const bool photo = mime != "application/pdf";
    const std::size_t max = photo ? MAX_PHOTO_EQUIPE : MAX_PDF_EQUIPE;
    if (octets.size() > max) throw Erreur(TypeErreur::invalide, refus_taille_equipe(photo));
}

EnvoiEquipe Envois::fichier_equipe(const Client& client, Canal canal, const std::string& octets,
                                   const std::string& nom, const std::string& legende,
                                   long long utilisateur_id) {
    const std::string& tel = client.cle();
    const std::string mime = type_envoyable(octets);
    const bool photo = mime != "application/pdf";
    // Refused before anything is written, so no file is left on disk.
    if (canal != Canal::whatsapp) throw Erreur(TypeErreur::invalide, NON_WHATSAPP);

    store::Store::Fichier f;
    f.type = photo ? "image" : "document";
    f.mime = mime;
    f.nom = nom_affiche(nom, photo ? "photo" : "document.pdf");
    f.taille = static_cast<long long>(octets.size());
    // Written before the row that names it, so a stored message does not point to a file not yet
    // there. If storing fails, the catch below removes the file and passes the error on.
    f.stockage = ecrire_fichier(m_.dossier_fichiers, octets);
    std::string texte = mention_equipe(f);
    // Cut here, so the stored text and the caption sent later are the same. An empty caption adds
    // nothing, not even the space.
    const std::string l = texte::couper(texte::rogner(legende), meta::LONGUEUR_MAX_LEGENDE);
    if (!l.empty()) texte += " " + l;
    long long id = 0;
    try {
        id = m_.store.ajouter_fichier_a_envoyer(tel, texte, utilisateur_id, f);
    } catch (...) {
        effacer_fichier(m_.dossier_fichiers, f.stockage);
        throw;
    }
    f.id = 0;
    f.message_id = id;
    return {id, en_fond(client, id, texte, std::nullopt, f)};
}

// Applies to sends that start afterwards: one already in its loop works from its own copy.
void Envois::regler_pauses(std::vector<std::chrono::milliseconds> pauses) {
    std::lock_guard verrou(pauses_mutex_);
    pauses_.panne = std::move(pauses);
}

void Envois::regler_pauses_plus_tard(std::vector<std::chrono::milliseconds> pauses) {
    std::lock_guard verrou(pauses_mutex_);
    pauses_.plus_tard = std::move(pauses);
}

// Returned by value so that the lock is not held during waits that can last minutes.
Envois::PausesEssais Envois::pauses() const {
    std::lock_guard verrou(pauses_mutex_);
    return pauses_;
}

void Envois::interrompus() {
    if (int n = m_.store.interrompre_envois(RAISON_INTERROMPU))
        journal("velk-whatsapp")
            ->warn("{} envoi(s) interrompu(s) par l'arrêt marqué(s) en échec", n);
}

}  // namespace velk::pipeline
