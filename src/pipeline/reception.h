// The one road of every customer message, WhatsApp's or the simulator's:
// checked, trimmed and stored, then its turn made due (pipeline/ordonnanceur.h)
// and its file (pipeline/fichiers_recus.h) queued. A WhatsApp notification commits on
// the webhook's own thread, so Meta's 200 waits for its commit only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commun/client.h"
#include "meta/notifications.h"
#include "pipeline/moyens.h"
#include "pipeline/tours.h"
#include "store/store.h"

namespace velk::pipeline {

class Envois;
class FichiersRecus;
class Ordonnanceur;

class Reception {
  public:
    Reception(const Moyens& moyens, Tours& tours, Ordonnanceur& ordonnanceur,
              FichiersRecus& fichiers, Envois& envois)
        : m_(moyens),
          tours_(tours),
          ordonnanceur_(ordonnanceur),
          fichiers_(fichiers),
          envois_(envois) {}

    // The simulator's road: stores the customer's message, runs the agent's
    // turn and sends the answer, on the customer's turn queue. Erreur
    // invalide "Message vide".
    BilanTour recevoir(const Client& client, const std::string& texte, Canal canal,
                       const std::string& prenom);
    // The WhatsApp road: returns once the notification's messages are
    // committed, each Meta id once however often it is delivered, and
    // throws (nothing of them stored) when they could not be. Notifications
    // arriving together share one commit (the store's writer queue).
    // Delivery statuses of our own messages commit with them; a status
    // creates nothing and starts no turn. A send reported failed with a
    // code Meta says to retry later goes again (Envois::relancer) before it
    // counts as failed.
    void recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages,
                           const std::vector<meta::StatutWhatsApp>& statuts);
    // Forgets the Meta ids received over a month ago (Meta retries a
    // notification for a week).
    void oublier_ids_meta();

  private:
    // recevoir once the message is checked and its arrival times read.
    BilanTour traiter(const Client& client, const std::string& message, Canal canal,
                      const std::string& prenom, Instant quand,
                      std::chrono::steady_clock::time_point arrivee_tour);
    // What follows a stored message: its turn due, or the note for Meta's
    // account; after a repeated delivery, the turn its message still waits for.
    void apres_stockage(const store::Store::Arrivee& arrivee);

    const Moyens& m_;
    Tours& tours_;
    Ordonnanceur& ordonnanceur_;
    FichiersRecus& fichiers_;
    Envois& envois_;
};

}  // namespace velk::pipeline
