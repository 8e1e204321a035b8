// Store: the only way into the shop's SQLite database, made of one base
// (store/base.h: connections, the writer's queue, schema and upgrades) and
// its repositories, each with its own header: settings (parametres.h),
// conversations and messages (conversations.h), intake and turns
// (reception.h), reactions, edits and quotes (retouches.h), sends and delivery (envois.h), files
// (fichiers.h), accounts and sessions (comptes.h), statistics and export (statistiques.h),
// customers' data and the journal (donnees_clients.h), the assistant's drafts and ready-notices
// (assistance.h). A caller that needs one of them takes it alone.
//
// Contract:
// - The database keeps a write-ahead log (whatsapp.db-wal beside it while it
//   is open), and a write returns once it is on the disk.
// - Every read works on a connection of its own (10 s busy wait, foreign
//   keys on), taken for the operation and handed back clean at its end: a
//   few are kept open for the next operations, none is used by two at once,
//   so one Store is shared by every thread of the process.
// - Writes go through one writing connection, by one queue (FileEcritures):
//   the writes waiting share a transaction, each in a savepoint of its own,
//   and never run while another operation of their caller does (it is not
//   re-entrant); customers' messages (recevoir) go before the other writers
//   waiting.
//   Every write, composite ones included (passer_a_humain, rendre_a_agent,
//   attribuer, recevoir, conclure_tour), commits in one transaction.
// - Settings are also kept in memory (param_en_memoire): a copy of the table
//   taken at opening and updated by set_param once its write is committed.
// - Reads take no lock and open no transaction: each query sees what was
//   committed when it began.
// - A database refusal (constraint, busy, I/O) rolls the operation's
//   transaction back and is thrown as ErreurBase carrying SQLite's message.
// - A conversation is read as a struct (Conversation). Other records are Json
//   objects whose keys follow the column order of the table (then the joined
//   names); lists are Json arrays.
//
// Concurrency, the whole program's (each lock is declared beside what it guards):
// - Serialisation of a customer's work is the pipeline's customer queues
//   (pipeline/files_client.h), not a lock: no mutex is held while a queue's
//   task runs, and a task waits on another queue of its customer only in the
//   order turns -> conversation, turns -> sends.
// - The store's mutexes, none held while SQL runs or a disk syncs:
//     Connexions::_verrou             the idle read connections (taken alone)
//     FileEcritures::_mutex           the writes waiting and the sync under way
//                                     (released while a lot runs and syncs)
//     Repliage::_mutex                the checkpoint thread's work (taken alone)
//     Base::_params_verrou            the settings in memory (taken alone)
//     Base::_suivis, _suivis_changements (commun/abonnes.h) the followers of
//                                     the settings and of the changes: their
//                                     lists only, never held during a call
//     Comptes::_attente_verrou        the session changes kept in memory
//                                     (taken alone)
// - Elsewhere: the agent's members (Agent::_verrou), the pipeline's source,
//   pauses and stop, the configuration's values, ParNumero's queues, the
//   web frame's live streams (web/flux_evenements.h), the pages' relays
//   (pages/relais.h), failure counters (pages/echecs.h) and live hub
//   (pages/direct.h), the daily backups' wake-up, the followers' lists
//   (commun/abonnes.h): each taken alone, around its own members only, never
//   while calling out.
// - No mutex is held while calling another module, and no two are ever held
//   together: the followers of the settings, of the changes and of the
//   configuration (commun/abonnes.h) are called with none held.
#pragma once

#include <string>

#include "commun/temps.h"
#include "store/assistance.h"
#include "store/base.h"
#include "store/comptes.h"
#include "store/conversations.h"
#include "store/donnees_clients.h"
#include "store/envois.h"
#include "store/fichiers.h"
#include "store/parametres.h"
#include "store/reception.h"
#include "store/retouches.h"
#include "store/statistiques.h"

namespace velk::store {

class Store final : public Parametres,
                    public Conversations,
                    public Reception,
                    public Retouches,
                    public Envois,
                    public Fichiers,
                    public Comptes,
                    public Statistiques,
                    public DonneesClients,
                    public Assistance {
  public:
    // Opens (creating when needed, mode 0600) the database at `chemin`, creates
    // missing tables, adds the `canal` column to an old database and seeds the
    // quick replies of a new one. A database without the search indexes and
    // the derived counters (store/derives.h) gets them, filled from its rows:
    // about a minute and a half for a million messages, once, its progress
    // logged. The folder must exist.
    // `horloge` feeds maintenant(), so tests can fix the time.
    explicit Store(std::string chemin, Horloge horloge = temps::horloge_systeme(),
                   MiseANiveau mise_a_niveau = {});
    ~Store();

    using Base::apres_arret_brutal;
    using Base::chemin;
    using Base::ecritures_arretees;
    using Base::maintenant;
    using Base::SuiviChangements;
    using Base::suivre_changements;

  private:
    void _assembler() override {}
};

}  // namespace velk::store
