/*
 * Turns incoming customer messages into stored records and then starts what follows from them. The
 * simulator's path runs store and turn together on the customer's queue and returns the outcome;
 * the WhatsApp path converts a whole notification, stores it in one call, and only then signals
 * turns, queues files and relaunches failed sends. Both paths share the same trimming and length
 * limits, and both keep Meta's own account from getting a turn, leaving a system note instead.
 */
#include "pipeline/reception.h"

#include <spdlog/logger.h>

#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "meta/codes.h"
#include "pipeline/configuration.h"
#include "pipeline/envois.h"
#include "pipeline/fichiers.h"
#include "pipeline/fichiers_recus.h"
#include "pipeline/ordonnanceur.h"

namespace velk::pipeline {

namespace {

constexpr std::size_t MAX_MESSAGE = 4000;
constexpr std::size_t MAX_PRENOM = 60;
constexpr const char* NOTE_META = "Notification de Meta : l'agent ne répond pas à ce compte.";
// Meta retries a notification for a week: its ids are kept a month.
constexpr auto GARDE_IDS_META = std::chrono::hours(24 * 30);
constexpr auto HORIZON_META = std::chrono::hours(24 * 7);

// When a message arriving at `arrivee` was written, from Meta's timestamp
// (Unix seconds): its age now, taken from the arrival on the program's own
// clock. A time in the future or beyond Meta's week of retries is not
// believed: the arrival stands.
Instant ecrit_le(long long horodatage, Instant arrivee) {
    // With the clock at 1000100 and a timestamp of 1000040, the age is 60 s and the result is the
    // arrival minus 60 s. An age of exactly seven days is still accepted.
    const auto age = std::chrono::seconds(temps::secondes_unix() - horodatage);
    if (horodatage <= 0 || age.count() < 0 || age > HORIZON_META) return arrivee;
    return arrivee - age;
}

// Meta's status names, in our states.
std::string etat_du_statut(const std::string& statut) {
    if (statut == "sent") return "envoye";
    if (statut == "delivered") return "distribue";
    if (statut == "read") return "lu";
    // "failed" ends here, and so does a status name not listed above.
    return "echec";
}

// A status as the store keeps it.
store::StatutEnvoi statut_envoi(const meta::StatutWhatsApp& s) {
    // The last field marks a failure worth sending again: it needs both the "failed" status and a
    // code that meta::code_plus_tard accepts.
    store::StatutEnvoi e{s.id, etat_du_statut(s.statut), s.raison,
                         s.statut == "failed" && meta::code_plus_tard(s.code)};
    if (s.tarif)
        e.tarif =
            store::Tarif{s.tarif->categorie, s.tarif->type, s.tarif->modele, s.tarif->facturable};
    e.telephone = s.tel;
    e.user_id = s.user_id;
    return e;
}

store::Store::Evenement evenement(meta::Nature n) {
    using E = store::Store::Evenement;
    switch (n) {
        case meta::Nature::reaction:
            return E::reaction;
        case meta::Nature::modification:
            return E::modification;
        case meta::Nature::suppression:
            return E::suppression;
        case meta::Nature::changement_numero:
            return E::changement_numero;
        case meta::Nature::notes:
            return E::notes;
        // Leaves the switch for the return below, which also covers a value outside the enum.
        // Without a default label, compilers can warn when a new Nature has no case.
        case meta::Nature::message:
            break;
    }
    return E::message;
}

// A customer's text as stored: trimmed, then cut to MAX_MESSAGE code points.
std::string message_client(const std::string& texte) {
    // Trimming comes first so that leading blanks do not use up the 4000 code points, and a text
    // made of blanks alone ends up empty and is refused.
    std::string message = texte::couper(texte::rogner(texte), MAX_MESSAGE);
    if (message.empty()) throw Erreur(TypeErreur::invalide, "Message vide");
    return message;
}

}  // namespace

BilanTour Reception::recevoir(const Client& client, const std::string& texte, Canal canal,
                              const std::string& prenom) {
    // An empty message throws here, before anything is queued or stored.
    std::string message = message_client(texte);
    // Read before waiting for the number.
    const Instant quand = m_.horloge();
    const auto arrivee = std::chrono::steady_clock::now();
    BilanTour resultat;
    // The lambda works on locals by reference and resultat is read right after, so this relies on
    // executer having finished the work when it returns.
    m_.files.executer(client, File::tours,
                      [&] { resultat = traiter(client, message, canal, prenom, quand, arrivee); });
    return resultat;
}

BilanTour Reception::traiter(const Client& client, const std::string& message, Canal canal,
                             const std::string& prenom, Instant quand,
                             std::chrono::steady_clock::time_point arrivee_tour) {
    const std::string& tel = client.cle();
    bool whatsapp = canal == Canal::whatsapp;
    bool compte_meta = whatsapp && meta::est_compte_meta(tel);
    // The last field asks for a turn, and is false for Meta's own account. When the store grants
    // none, the default BilanTour goes back, with transfere absent.
    auto arrivee = m_.store.recevoir(
        {tel, message, texte::couper(prenom, MAX_PRENOM), whatsapp, "", !compte_meta});
    if (compte_meta) m_.store.ajouter(tel, Auteur::systeme, NOTE_META);
    if (!arrivee.tour) return {};
    // The turn uses the channel the store returned, not the one passed in.
    return tours_.tour(client, {arrivee.id, quand, arrivee.canal, arrivee_tour});
}

void Reception::recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages,
                                  const std::vector<meta::StatutWhatsApp>& statuts) {
    const Instant quand = m_.horloge();
    std::vector<store::Store::StatutEnvoi> etats;
    for (const auto& s : statuts) etats.push_back(statut_envoi(s));
    store::Store::Livraison recus;
    const bool fichiers = m_.configuration.fichiers().actifs;
    for (const auto& m : messages) {
        // The try sits inside the loop so that an Erreur drops its own message and the rest of the
        // notification goes on. Other exception types leave the method before anything is stored.
        try {
            const Instant ecrit = ecrit_le(m.horodatage, quand);
            const bool message = m.nature == meta::Nature::message;
            // Only an ordinary message must have text. Reactions, deletions and the other events
            // are trimmed and cut the same way, but an empty text is accepted for them.
            recus.push_back({m.tel,
                             message ? message_client(m.texte)
                                     : texte::couper(texte::rogner(m.texte), MAX_MESSAGE),
                             texte::couper(m.prenom, MAX_PRENOM), true, m.id,
                             message && !meta::est_compte_meta(m.tel), std::nullopt, m.user_id,
                             m.username, temps::formater(ecrit)});
            auto& recu = recus.back();
            recu.evenement = evenement(m.nature);
            recu.cible = m.cible;
            recu.nouveau_tel = m.nouveau_tel;
            recu.nouvel_user_id = m.nouvel_user_id;
            recu.position = m.position;
            recu.notes = m.notes;
            if (fichiers && m.media && !meta::est_compte_meta(m.tel))
                recus.back().fichier = store::Store::FichierRecu{
                    m.media->id, m.media->type, m.media->mime, nom_affiche(m.media->nom, "")};
        } catch (const Erreur& e) {
            journal("velk-whatsapp")
                ->warn("Message Meta de {} ignoré : {}", Client::de(m.tel, m.user_id).cle(),
                       e.what());
        }
    }
    if (recus.empty() && etats.empty()) return;
    // Everything below depends on this call having returned: if it throws, no turn is signalled,
    // no file is queued and no send is relaunched.
    const auto recu = m_.store.recevoir_notification(recus, etats, envois_.relances_max());
    for (const auto& arrivee : recu.arrivees) apres_stockage(arrivee);
    for (const auto& r : recu.relances) envois_.relancer(r);
}

void Reception::apres_stockage(const store::Store::Arrivee& arrivee) {
    const Client& client = arrivee.client;
    if (arrivee.doublon()) {
        // Meta delivers again what we refused: the message may be stored
        // all the same, its turn not run (a failed sync after its commit).
        if (arrivee.tour_a_reprendre) ordonnanceur_.signaler(arrivee.tour_a_reprendre);
        return;
    }
    if (arrivee.fichier_id) fichiers_.en_fond(client, arrivee.fichier_id);
    // With no turn granted and a sender other than Meta's account, nothing more happens. The
    // note's lambda copies client because it may run after arrivee is gone.
    if (arrivee.tour)
        ordonnanceur_.signaler(arrivee.id);
    else if (meta::est_compte_meta(client.telephone))
        m_.en_fond(client, File::conversation,
                   [this, client] { m_.store.ajouter(client.cle(), Auteur::systeme, NOTE_META); });
}

void Reception::oublier_ids_meta() {
    // The limit is 30 days before now: on 31 March, ids received before 1 March at the same hour
    // are dropped.
    m_.store.oublier_recus_meta(temps::formater(m_.horloge() - GARDE_IDS_META));
}

}  // namespace velk::pipeline
