// Store: the only way into the shop's SQLite database.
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
//     Store::_params_verrou           the settings in memory (taken alone)
//     Store::_suivis_verrou           the settings' followers, held while they
//                                     are called (see below)
//     Store::_suivi_changements_verrou  the change follower, held (shared)
//                                     while it is called (see below)
// - Elsewhere: the agent's members (Agent::_verrou), the pipeline's source,
//   pauses and stop, the configuration's values, ParNumero's queues, the
//   web frame's live streams (web/flux_evenements.h), the pages' relays
//   (pages/relais.h), failure counters (pages/echecs.h) and live hub
//   (pages/direct.h), the daily backups' wake-up: each taken alone, around
//   its own members only, never while calling out.
// - The one order in which two are ever held together, for the followers'
//   calls (a follower's handle may go right after, so its call is waited for):
//     Store::_suivis_verrou -> Configuration::rafraichissement_
//       -> Configuration::lecteurs_verrou_
//       -> (Configuration::verrou_ | Pipeline::source_mutex_ | Agent::_verrou)
//     Store::_suivi_changements_verrou -> the live hub's own mutex (pages/direct.h)
//   Nothing taken on the right ever takes one on its left.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.h"
#include "commun/json.h"
#include "commun/temps.h"
#include "store/connexions.h"
#include "store/file_ecritures.h"
#include "store/repliage.h"

namespace velk::store {

// A failure reported by SQLite; what() is SQLite's own message. A database
// that cannot write now is of type indisponible, with the cause
// "disque_plein", "lecture_seule", "occupee" (held past the busy wait) or
// "disque" (input/output error); any other failure is interne.
class ErreurBase : public Erreur {
  public:
    ErreurBase(const std::string& message, int code);
    // SQLite's extended result code (SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE...).
    int code() const noexcept { return _code; }

  private:
    int _code;
};

// A shop name that another shop already has.
class NomDejaUtilise : public Erreur {
  public:
    NomDejaUtilise() : Erreur(TypeErreur::invalide, "Nom déjà utilisé") {}
};

class Connexion;  // store/sqlite.h
class Instruction;

// One exported message; its views are valid only during the call that
// receives it. Fields as in export_messages, the bytes as stored (an invalid
// UTF-8 sequence replaced by U+FFFD).
struct LigneExport {
    std::string_view date, telephone;
    std::optional<std::string_view> prenom;  // absent when the conversation has none
    std::string_view auteur, employe, texte;
};

// A conversation's row, with the names of the user and the shop it points to.
struct Conversation {
    long long id = 0;
    std::string telephone;
    std::optional<std::string> prenom;
    std::string etat;  // "agent" or "humain"
    std::optional<std::string> motif, resume, urgence;
    std::optional<long long> attribue_a, boutique_id;
    long long non_lus = 0;
    std::string canal;  // "whatsapp" or "simulateur"
    std::string maj;
    std::optional<std::string> attribue_nom, boutique;

    bool operator==(const Conversation&) const = default;
};

// What one committed write did to a conversation, for those who follow the
// console live. A write tells of each message it stored, and once of the
// conversation itself.
struct Changement {
    std::string telephone;
    long long message_id = 0;  // the message stored; 0 for the conversation's own change
    std::string auteur;        // that message's author
    // The customer now waits for a person: the agent handed the conversation
    // to the team, or the customer wrote while the team has it.
    bool attend_equipe = false;
};

// Bounds of the list reads.
inline constexpr long long MAX_CONVERSATIONS = 300;
inline constexpr long long MAX_MESSAGES = 200;

// What opening a database does about the program's versions.
struct MiseANiveau {
    // The program's version, recorded in the database (setting "version") at
    // each opening; nothing is recorded when it is empty.
    std::string version;
    // Called before the schema of an existing database is changed (any
    // table, column, index or trigger that a new database has and this one
    // lacks), nothing changed yet, with the version recorded by the program
    // that opened it last (empty when none was). What it throws stops the
    // opening, which then changes nothing.
    std::function<void(const std::string& version_precedente)> avant;
};

class Store {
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
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& chemin() const { return _chemin; }

    // The current local time, "%Y-%m-%d %H:%M:%S": the form of every time column.
    std::string maintenant() const;

    // ---- settings ----
    // Absent key -> nullopt; a key stored as JSON null -> Json(nullptr).
    // Throws the JSON decoding error (Json::parse_error) when the stored text
    // is not JSON, is longer than 16 MiB or nests deeper than JSON from
    // outside may (commun/json_borne.h).
    std::optional<Json> param(std::string_view cle) const;
    // `defaut` only when the key has no row.
    Json param(std::string_view cle, Json defaut) const;
    // The same setting served from memory, so that its reader never waits on
    // the file (a commit in progress): the webhook's acknowledgement, message
    // handling. Rows written to the file by other means than set_param are not
    // seen; a row that param() would refuse reads as absent.
    Json param_en_memoire(std::string_view cle, Json defaut) const;
    // Upsert; text outside ASCII is stored as itself, not escaped.
    void set_param(std::string_view cle, const Json& valeur);
    // Calls `rappel` after each committed set_param, once memory holds the
    // new value, outside the write lock and one call at a time, until the
    // handle is destroyed (which waits for a call under way). `rappel` must
    // not write settings.
    class Suivi;
    [[nodiscard]] std::unique_ptr<Suivi> suivre_params(std::function<void()> rappel);

    // Calls `rappel` after each committed write on conversations and
    // messages, with what it changed, outside the write lock, on the writer's
    // thread: it must be quick and must not write. Replacing it (null: no
    // follower) waits for the calls under way.
    void suivre_changements(std::function<void(const std::vector<Changement>&)> rappel);

    // ---- conversations, messages, events ----
    // The number's conversation, created when missing.
    Conversation conversation(const std::string& telephone);
    // At most MAX_CONVERSATIONS records with `dernier`; team conversations
    // first, then most recent `maj`. filtre: toutes, equipe, agent, non_lues,
    // miennes (needs utilisateur_id). boutique_id 0 counts as none.
    Json conversations(const std::string& recherche = "", const std::string& filtre = "toutes",
                       std::optional<long long> utilisateur_id = {},
                       std::optional<long long> boutique_id = {}) const;
    // Sets the allowed fields present in `champs` (etat, canal, motif, prenom,
    // resume, non_lus, urgence, attribue_a, boutique_id; others are ignored,
    // Json null writes NULL; an object or array is refused with
    // std::invalid_argument) and always `maj`. Creates nothing.
    void maj_conversation(const std::string& telephone, const Json& champs);
    void _evenement(const std::string& telephone, const std::string& type,
                    std::optional<std::string> motif = {},
                    std::optional<long long> utilisateur_id = {});
    // A `note`, when not empty, is stored as a "systeme" message in the same
    // transaction as the change it tells of: never one without the other.
    // Event `reprise` with a user (and assignment), `transfert` without.
    void passer_a_humain(const std::string& telephone, const std::string& motif,
                         const std::string& resume, const std::string& urgence,
                         std::optional<long long> utilisateur_id = {},
                         const std::string& note = "");
    // Back to `agent`, hand-off fields and assignment cleared, event `rendu`.
    void rendre_a_agent(const std::string& telephone, std::optional<long long> utilisateur_id = {},
                        const std::string& note = "");
    // Assigns the conversation (created when missing) to a user, or to nobody.
    void attribuer(const std::string& telephone, std::optional<long long> utilisateur_id,
                   const std::string& note = "");
    // Stores one message; `client` raises non_lus, `technicien` journals
    // `reponse_equipe`. Returns the message id.
    long long ajouter(const std::string& telephone, const std::string& auteur,
                      const std::string& texte, std::optional<long long> utilisateur_id = {});
    // ---- intake (store/reception.cpp) ----
    // A customer's message as it arrives. With `meta_id`, a message whose id
    // was already recorded (a delivery repeated by Meta, even after a
    // restart) stores nothing. With `tour`, a message whose conversation is
    // with the agent is also recorded as waiting for its turn, until
    // conclure_tour.
    // A file to fetch from Meta, recorded with its message (etat attente).
    struct FichierRecu {
        std::string media_id, type, mime, nom;
    };
    struct Recu {
        std::string telephone, texte, prenom;
        bool whatsapp = false;
        std::string meta_id;
        bool tour = false;
        std::optional<FichierRecu> fichier{};
    };
    struct Arrivee {
        long long id = 0;          // the message's; 0 for a repeated delivery
        std::string etat, canal;   // the conversation's, once the message is stored
        bool tour = false;         // recorded as waiting for the agent's turn
        long long fichier_id = 0;  // the file recorded with it, if any
        // A repeated delivery of a message still waiting for its turn: that
        // message. Its first delivery may have been refused after its commit
        // (the sync failed), its turn never run.
        long long tour_a_reprendre = 0;
        bool doublon() const { return id == 0; }
    };
    // One delivery's messages, stored together or not at all: the conversation
    // found or created (its channel set to WhatsApp when `whatsapp`, `prenom`
    // given when it has none and is not empty), then the message stored as
    // ajouter(telephone, "client", texte) does. recevoir(Livraison) is with
    // the delivery statuses, below.
    using Livraison = std::vector<Recu>;
    // One message as a delivery of its own.
    Arrivee recevoir(const Recu& recu);
    Arrivee recevoir(const std::string& telephone, const std::string& texte, bool whatsapp,
                     const std::string& prenom);
    // Customer messages waiting for their turn, oldest first, with the time
    // they were stored.
    struct TourEnAttente {
        long long message_id;
        std::string telephone, recu;
    };
    std::vector<TourEnAttente> tours_en_attente() const;
    // Whether message `message_id` still waits for its turn.
    bool tour_attendu(long long message_id) const;
    // Ends the turns of `telephone` up to message `jusqu_a` and, when `auteur`
    // is not empty, stores the turn's answer with it, in one transaction: a
    // turn is never both answered and still waiting. With `a_envoyer`, the
    // answer's send through Meta is recorded as under way in that same
    // transaction, as ajouter_a_envoyer does. Returns the answer's id (0
    // without one).
    long long conclure_tour(const std::string& telephone, long long jusqu_a,
                            const std::string& auteur = "", const std::string& texte = "",
                            bool a_envoyer = false);
    // Where a conversation stood when an agent's turn began: the latest ids
    // of its messages and events. An answer commits only if the team did
    // nothing after it.
    struct Repere {
        long long message = 0, evenement = 0;
    };
    Repere repere(const std::string& telephone) const;
    // What an agent's turn decided, to commit in one transaction.
    struct Transfert {
        std::string motif, resume, urgence;
    };
    struct ConclusionAgent {
        std::string auteur, texte;  // agent or auto, and the answer; empty: none
        bool a_envoyer = false;     // the answer's send through Meta starts with it
        std::optional<Transfert> transfert;
        std::optional<std::string> prenom;  // read from the repair file
        Repere depuis;                      // where the conversation stood at the turn's start
        // Stored instead of the answer and the hand-off when the team took
        // over, answered or gave back since `depuis`: the team's action wins.
        std::string note_si_devancee;
    };
    struct IssueTour {
        long long reponse = 0;  // the answer's id; 0 when none was stored
        bool devancee = false;  // the team acted during the turn: nothing to send
    };
    // Ends the turns of `telephone` up to `jusqu_a` with the agent's
    // decision: the first name, then (unless the team acted since
    // `c.depuis`) the hand-off when the conversation is still the agent's,
    // and the answer with its send under way; all in one transaction.
    IssueTour conclure_tour(const std::string& telephone, long long jusqu_a,
                            const ConclusionAgent& c);
    // Forgets Meta ids recorded before `avant` ("%Y-%m-%d %H:%M:%S").
    void oublier_recus_meta(const std::string& avant);

    // ---- sends through Meta (store/envois.cpp) ----
    // A delivery state reported by Meta for its id of one of our messages.
    static constexpr std::chrono::hours GARDE_STATUTS_EN_ATTENTE{24};
    struct StatutEnvoi {
        std::string meta_id;
        std::string etat;    // envoye, distribue, lu or echec
        std::string raison;  // for echec
    };
    // A delivery and the delivery statuses that came with it, in one write:
    // ahead of the other writes waiting, with which it shares a commit (the
    // writer's queue). A refusal (ErreurBase: a message refused, a full
    // disk, an I/O error, busy past the wait) is thrown and leaves nothing.
    // A status moves its message's state forward only (en_cours, envoye,
    // distribue, lu; echec from any state before lu, and nothing leaves echec
    // but a new attempt). A status for an id not stored yet is kept for
    // GARDE_STATUTS_EN_ATTENTE and applied when envoi_accepte stores that id:
    // Meta may report on a send before its answer to it is committed here.
    std::vector<Arrivee> recevoir(const Livraison& livraison,
                                  const std::vector<StatutEnvoi>& statuts = {});
    struct Envoi {
        long long message_id = 0;
        std::string etat, raison;
        std::string auteur;  // the message's

        bool operator==(const Envoi&) const = default;
    };
    // Stores a message to send with its state en_cours, in one transaction,
    // so a stop before the outcome leaves it to interrompre_envois. `modele`:
    // the template's call as JSON text, empty for a free-form text.
    long long ajouter_a_envoyer(const std::string& telephone, const std::string& auteur,
                                const std::string& texte, std::optional<long long> utilisateur_id,
                                const std::string& modele = "");
    // A send (again) under way: en_cours, Meta id and reason cleared.
    void envoi_commence(long long message_id);
    // Meta accepted the message and gave it `meta_id`.
    void envoi_accepte(long long message_id, const std::string& meta_id);
    // The send failed for `raison`; `note`, when not empty, is stored as a
    // system note of the conversation in the same transaction.
    void envoi_echoue(long long message_id, const std::string& raison, const std::string& note);
    // Sends left en_cours by a stop are failed for `raison`; returns how many.
    int interrompre_envois(const std::string& raison);
    // The states of the conversation's `limite` latest sends, oldest first.
    std::vector<Envoi> envois(const std::string& telephone, long long limite = MAX_MESSAGES) const;
    // Ids of the conversations whose latest send failed.
    std::vector<long long> conversations_en_echec() const;
    // What a retry needs of a message.
    struct AEnvoyer {
        std::string telephone, auteur, texte, modele;
        std::optional<Envoi> envoi;  // absent when it was never sent through Meta
    };
    std::optional<AEnvoyer> a_envoyer(long long message_id) const;
    // Meta's id of a customer's message, when it came through Meta.
    std::optional<std::string> meta_id_recu(long long message_id) const;
    // Of the conversation's latest customer message: its time, and Meta's id
    // when it came through Meta. Nothing when the customer never wrote.
    struct DernierClient {
        long long message_id = 0;
        std::string cree, meta_id;
    };
    std::optional<DernierClient> dernier_client(const std::string& telephone) const;

    // ---- files of messages (store/fichiers.cpp) ----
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

    // The `limite` most recent messages with id > apres_id, oldest first
    // (none for a negative limite: the read stays bounded).
    Json messages(const std::string& telephone, long long apres_id = 0,
                  long long limite = MAX_MESSAGES) const;
    // non_lus = 0; leaves `maj` alone and creates nothing.
    void marquer_lu(const std::string& telephone);
    // Since when the customer of each conversation with the team waits for a
    // person (id -> "%Y-%m-%d %H:%M:%S"): the first customer message after
    // the team's last reply, or the hand-off when the team has not replied
    // since. A conversation whose customer has had the team's answer does
    // not wait. Covers the MAX_CONVERSATIONS team conversations changed last.
    std::map<long long, std::string> attentes() const;

    // ---- users, shops, quick replies ----
    Json utilisateurs(bool actifs_seulement = false) const;
    // By id when `uid` is given (0 included), else by login name (ASCII case ignored).
    std::optional<Json> utilisateur(std::optional<long long> uid,
                                    std::string_view identifiant = {}) const;
    long long creer_utilisateur(const std::string& identifiant, const std::string& nom,
                                const std::string& hash_mdp, const std::string& role,
                                std::optional<long long> boutique_id = {});
    // Sessions of the user that an update ends in its own transaction: all
    // of them but `sauf` (empty: all).
    struct FinSessions {
        std::string sauf;
    };
    // Only nom, role, actif, boutique_id, mot_de_passe are taken.
    void maj_utilisateur(long long uid, const Json& champs,
                         const std::optional<FinSessions>& fin = std::nullopt);
    long long nb_admins_actifs() const;
    Json boutiques() const;
    // Both throw NomDejaUtilise when another shop has the name.
    long long creer_boutique(const std::string& nom);
    // ErreurBase (SQLITE_CONSTRAINT_UNIQUE) when another shop has the name.
    void renommer_boutique(long long bid, const std::string& nom);
    void supprimer_boutique(long long bid);
    Json reponses_rapides() const;
    // Updates quick reply `rid` when given and not 0, else inserts one.
    void enregistrer_reponse_rapide(const std::string& titre, const std::string& texte,
                                    std::optional<long long> rid = {});
    void supprimer_reponse_rapide(long long rid);

    // ---- console sessions ----
    // Times are Unix seconds of the caller's clock. A session is valid while
    // its expiry is after `maintenant`; a user's sessions go with the user.
    // Records hold a keyed hash of the id, never the id: a copy of the
    // database (a backup) cannot make the cookie of a live session.
    // Records a session of user `uid` in place of session `remplace` (when
    // not empty); sessions expired at `maintenant` go.
    void creer_session(const std::string& id, long long uid, long long expire_a,
                       long long maintenant, const std::string& remplace = {});
    struct SessionConsole {
        long long utilisateur_id;
        long long expire;
    };
    // The session when it is still valid.
    std::optional<SessionConsole> session(const std::string& id, long long maintenant) const;
    void prolonger_session(const std::string& id, long long expire_a);
    void fermer_session(const std::string& id);

    // ---- statistics and export ----
    // Dashboard figures over the window starting at 00:00:00, `jours` days ago.
    // Both take jours in 0..36600, std::invalid_argument otherwise.
    Json statistiques(int jours = 30) const;
    // Every non-`systeme` message of the window, by id: date, telephone,
    // prenom, auteur, employe, texte.
    Json export_messages(int jours = 90) const;
    // The same rows, handed one at a time so a large export is never held
    // whole; no database lock is held while par_ligne runs.
    void export_messages(int jours, const std::function<void(const Json&)>& par_ligne) const;
    // The same rows without a record each, page after page: par_ligne runs
    // while a page is read and must not wait (format into memory: a read
    // lock is held, which keeps writers waiting); apres_page runs after each
    // page with no lock held, the place to write the page out. The fast way
    // to stream a large export.
    void export_lignes(int jours, const std::function<void(const LigneExport&)>& par_ligne,
                       const std::function<void()>& apres_page) const;

  private:
    Connexions::Pret _cx() const;
    // One write on the writing connection, committed (maybe with other
    // writers' in the same transaction, store/file_ecritures.h) before this
    // returns (`urgent`: before the ordinary writes waiting). `ecrire` may
    // run on another writer's thread. The changes it recorded go to the
    // follower once committed, on this thread.
    void _ecrire(const std::function<void(Connexion&)>& ecrire, bool urgent = false);
    // The number's conversation id, read on the caller's connection; a
    // missing row is created in a write transaction of its own.
    long long _creer_conversation(Connexion& cx, const std::string& telephone);
    // One write transaction on the number's conversation (created first when
    // missing, and kept even when the write is refused): `ecrire` gets the
    // connection and the conversation's id; its result is returned.
    long long _ecrire_conversation(const std::string& telephone,
                                   const std::function<long long(Connexion&, long long)>& ecrire);
    // One customer's message, in the caller's transaction.
    Arrivee _recevoir(Connexion& cx, const Recu& recu);
    // The arrival of a repeated delivery of Meta's `meta_id`.
    Arrivee _deja_recu(Connexion& cx, const std::string& meta_id);
    // Message `message_id` of `conversation_id` to send, en_cours.
    void _envoi_en_cours(Connexion& cx, long long message_id, long long conversation_id,
                         const std::string& modele);
    void _appliquer_statut(Connexion& cx, const StatutEnvoi& statut);
    bool _envoi_connu(Connexion& cx, const std::string& meta_id);
    void _garder_statut(Connexion& cx, const StatutEnvoi& statut);
    void _appliquer_statuts_gardes(Connexion& cx, const std::string& meta_id);
    // Runs `maj`, an update of envois_meta that returns the number of each
    // row it changed, records those conversations as changed, and returns
    // how many rows changed.
    int _maj_envois(Instruction& maj);
    // Steps of a write on one conversation, inside its transaction.
    void _maj_conversation(Connexion& cx, long long conv, const Json& champs);
    void _inserer_evenement(Connexion& cx, long long conv, const std::string& type,
                            std::optional<std::string> motif,
                            std::optional<long long> utilisateur_id);
    long long _inserer(Connexion& cx, long long conv, const std::string& auteur,
                       const std::string& texte, std::optional<long long> utilisateur_id);
    // The hand-off's state, event and note, in the caller's transaction.
    void _passer_a_humain(Connexion& cx, long long conv, const std::string& telephone,
                          const Transfert& t, std::optional<long long> utilisateur_id,
                          const std::string& note = "");
    // Whether the team replied, took over or gave back after `r`.
    static bool _devancee(Connexion& cx, long long conv, const Repere& r);
    // A system note, unless empty.
    void _noter(Connexion& cx, long long conv, const std::string& note);
    static std::optional<std::string> _param(Connexion& cx, std::string_view cle);
    // What the sessions table holds for session `id`.
    static std::string _empreinte_session(const std::string& id);
    void _charger_params(Connexion& cx);
    // The opening's one write: the schema completed, the version recorded,
    // the settings loaded.
    void _ouvrir(Connexion& cx, const std::string& version);
    // Records a change of the running write.
    void _changement(Changement c);
    void _changement_fichier(Connexion& cx, long long fichier_id);
    void _publier(const std::vector<Changement>& changements) const;

    std::string _chemin;
    Horloge _horloge;
    mutable Connexions _connexions;
    // Every write goes through this one connection, by _ecritures. SQLite
    // drops a connection's page cache whenever another one has written, so
    // the writer, the only one that writes, keeps its cache warm from one
    // commit to the next.
    std::unique_ptr<Connexion> _ecrivain;
    FileEcritures _ecritures;
    Repliage _repliage;
    mutable std::shared_mutex _params_verrou;
    std::map<std::string, Json, std::less<>> _params;  // the settings as committed
    std::mutex _suivis_verrou;                         // held while they are called
    std::map<long long, std::function<void()>> _suivis;
    long long _dernier_suivi = 0;
    mutable std::shared_mutex _suivi_changements_verrou;  // held while it is called
    std::function<void(const std::vector<Changement>&)> _suivi_changements;
    std::vector<Changement> _changements;  // the running write's (store/file_ecritures.h)
};

class Store::Suivi {
  public:
    Suivi(Store& store, long long id) : _store(store), _id(id) {}
    ~Suivi();
    Suivi(const Suivi&) = delete;
    Suivi& operator=(const Suivi&) = delete;

  private:
    Store& _store;
    long long _id;
};

// A text setting from memory (Store::param_en_memoire): `defaut` when absent;
// a whole number (an id typed into a JSON-minded tool) gives its digits;
// anything else is empty.
std::string texte_param(const Store& store, std::string_view cle, std::string_view defaut = "");

}  // namespace velk::store
