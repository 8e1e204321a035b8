// The shop's duties over its customers' data: erasing a customer, reading
// all that is kept about one, the conversations past their retention, and the
// journal of sensitive actions (who did what, from where).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class DonneesClients : protected virtual Base {
  protected:
    DonneesClients() {}

  public:
    // A sensitive action of the console, for the journal: who (the user, with
    // the name they had then, or what was typed at a refused login), from
    // which address, what kind (a code of the page's list) and a detail that
    // never holds a secret.
    struct ActionSensible {
        std::string type, detail;
        std::optional<long long> utilisateur_id{};
        std::string nom{}, adresse{};
    };
    // How long the journal keeps its rows.
    static constexpr int JOURS_JOURNAL = 365;
    void journaliser(const ActionSensible& action);
    // The latest `limite` rows, newest first, of one user and/or one kind
    // (none: all): id, cree, utilisateur_id, nom, adresse, type, detail.
    Json journal_actions(std::optional<long long> utilisateur_id, const std::string& type,
                         long long limite = MAX_CONVERSATIONS) const;
    // The users who appear in the journal: utilisateur_id, nom (their current one).
    Json personnes_du_journal() const;
    // Forgets the rows written before `avant`; returns how many.
    int oublier_actions(const std::string& avant);
    // Every setting as memory holds it (param_en_memoire), as one object: what
    // a settings change changed is the difference of two of these.
    Json params_en_memoire() const;

    struct Effacement {
        bool trouve = false;  // the number had a conversation
        long long messages = 0, fichiers = 0;
        // Names in the files folder of the files it had: the caller removes
        // them once this returns (the rows are gone, so nothing serves them).
        std::vector<std::string> stockages;
    };
    // Erases everything kept about the number's customer, in one
    // transaction with the journal's record of it (`trace`): the
    // conversation, its messages, events, sends and their statuses, Meta's
    // ids, read marks, files and turns waiting, its search entries and its
    // share of the statistics counters. A new message from the number then
    // starts a conversation afresh. With `inactive_avant`, only a
    // conversation that still has had no message since then (as
    // conversations_inactives) is erased.
    Effacement effacer_client(const std::string& telephone, const ActionSensible& trace,
                              const std::string& inactive_avant = "");
    // Numbers of the conversations with no message since `avant` (nor a
    // change, for one without messages), oldest first, at most `limite`.
    std::vector<std::string> conversations_inactives(const std::string& avant,
                                                     long long limite = 500) const;
    long long nb_conversations_inactives(const std::string& avant) const;
    // Everything kept about the number's customer but its files (read with
    // Fichiers::fichiers), for its hand-over; nothing when the number has no
    // conversation (none is created): the conversation (its row with the
    // names it points to), its messages (id, cree, auteur, utilisateur,
    // texte: all of them, oldest first) and events (cree, type, motif,
    // utilisateur).
    struct DonneesClient {
        Json conversation, messages, evenements;
    };
    std::optional<DonneesClient> donnees_client(const std::string& telephone) const;
};

// Creates the journal's table and indexes when missing (the store's opening).
void installer_journal_actions(Connexion& cx);

// Records `action` at `cree` in the database file `base`, which no program
// has open (a restore just put in place), its table created when missing.
void journaliser_hors_programme(const std::filesystem::path& base, const std::string& cree,
                                const DonneesClients::ActionSensible& action);

}  // namespace velk::store
