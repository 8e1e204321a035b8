// The files of messages: customers' files fetched from Meta and the team's
// files sent, their states and their retention.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class Fichiers : protected virtual Base {
  protected:
    Fichiers() {}

  public:
    struct Fichier {
        long long id = 0, message_id = 0;
        std::string telephone;
        std::string sens;  // recu or envoye
        std::string media_id, type, mime, nom;
        long long taille = 0;
        std::string stockage, etat, raison;
        long long essais = 0;
        std::string cree;

        bool operator==(const Fichier&) const = default;
    };
    std::optional<Fichier> fichier(long long id) const;
    // The file of a message, if it has one.
    std::optional<Fichier> fichier_du_message(long long message_id) const;
    // Files still to fetch (etat attente), oldest first.
    std::vector<Fichier> fichiers_en_attente() const;
    // The files of the conversation's `limite` latest messages that have one, oldest first.
    std::vector<Fichier> fichiers(const std::string& telephone,
                                  long long limite = MAX_MESSAGES) const;
    // The file was fetched and kept under `stockage`, its type `mime`.
    void fichier_pret(long long id, const std::string& stockage, const std::string& mime,
                      long long taille);
    // A fetch failed for `raison`; attempts counted. `definitif`: etat echec,
    // else it stays attente for the next attempt.
    void fichier_echoue(long long id, const std::string& raison, bool definitif);
    // Fetched again: back to attente. False when the file is not a failed one.
    bool fichier_a_reprendre(long long id);
    // A message of the team carrying a file, stored with its send en_cours
    // (as ajouter_a_envoyer) and the file record (etat pret), in one transaction.
    long long ajouter_fichier_a_envoyer(const std::string& telephone, const std::string& texte,
                                        long long utilisateur_id, const Fichier& fichier);
    // Kept files stored before `avant`, oldest first (at most `limite`).
    std::vector<Fichier> fichiers_gardes_avant(const std::string& avant,
                                               long long limite = 1000) const;
    // The file's bytes were removed: etat efface, its message stays.
    void fichier_efface(long long id);
    // Bytes of the files kept.
    long long octets_fichiers() const;

  private:
    void _changement_fichier(Connexion& cx, long long fichier_id);
};

}  // namespace velk::store
