// The store's base: see store/store.h for the contract every repository
// follows, and the program's locks.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commun/etats.h"

#include "commun/abonnes.h"
#include "commun/client.h"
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
// "disque" (input/output error); any other failure is interne. A write
// refused once the writes stopped names the stop's cause (arret_ecritures.h).
class ErreurBase : public Erreur {
  public:
    ErreurBase(const std::string& message, int code);
    ErreurBase(const std::string& message, int code, std::string cause);
    // SQLite's extended result code (SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE...).
    int code() const noexcept { return _code; }

  private:
    int _code;
};

class Connexion;  // store/sqlite.h
class Instruction;
class Occupation;

// What one committed write did to a conversation, for those who follow the
// console live. A write tells of each message it stored, and once of the
// conversation itself.
struct Changement {
    std::string telephone;
    long long message_id = 0;        // the message stored; 0 for the conversation's own change
    std::optional<Auteur> auteur{};  // that message's author
    // The customer now waits for a person: the agent handed the conversation
    // to the team, or the customer wrote while the team has it.
    bool attend_equipe = false;
    // The conversation was just assigned to this team member.
    std::optional<long long> attribuee_a{};
};

// The tables whose rows belong to one conversation (conversation_id): a
// merge moves them, an erasure deletes them.
inline constexpr std::string_view TABLES_DE_CONVERSATION[] = {
    "messages", "evenements", "envois_meta", "fichiers", "propositions", "avis_prets"};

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

// What Meta bills for one of our messages, as its statuses say.
struct Tarif {
    std::string categorie, type, modele;
    bool facturable = false;
};

// A delivery state reported by Meta for its id of one of our messages.
inline constexpr std::chrono::hours GARDE_STATUTS_EN_ATTENTE{24};
struct StatutEnvoi {
    std::string meta_id;
    std::string etat;    // envoye, distribue, lu or echec
    std::string raison;  // for echec
    // For echec: Meta asks to send again later. The send is then sent again
    // (a Relance), up to the caller's bound, before it counts as failed.
    bool plus_tard = false;
    std::optional<Tarif> tarif{};
    // The recipient as the status names them: a status carrying both links them.
    std::string telephone{}, user_id{};
};

// A send that a status reported failed for later: back under way, to send
// again after a pause. `essai` counts these from 1; the customer's key may
// be either of their ids.
struct Relance {
    long long message_id = 0;
    int essai = 0;
    Client client;

    bool operator==(const Relance&) const = default;
};

// A hand-off to the team, as the store records it.
struct Transfert {
    std::string motif, resume;
    Urgence urgence = Urgence::normale;
};

// What every repository stands on: the connections, the writer's queue, the
// schema and its upgrades, the settings in memory, the publication of
// changes, and the row writers that several repositories share. Only the
// Store (store/store.h) is made of it, once, as the virtual base of its
// repositories.
class Base {
  public:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    const std::string& chemin() const { return _chemin; }

    // The current local time, "%Y-%m-%d %H:%M:%S": the form of every time column.
    std::string maintenant() const;

    // Calls `rappel` after each committed write on conversations and
    // messages, with what it changed, outside the write lock, on the writer's
    // thread: it must be quick and must not write. It is followed until the
    // handle goes; dropping the handle waits for the call under way.
    using SuiviChangements = Abonnes<const std::vector<Changement>&>::Abonnement;
    [[nodiscard]] std::unique_ptr<SuiviChangements> suivre_changements(
        std::function<void(const std::vector<Changement>&)> rappel);

    // Why the store refuses every write (arret_ecritures.h), once it does:
    // only a new start takes writes again.
    std::optional<ArretEcritures::Raison> ecritures_arretees() const;
    // Whether the last run of the database stopped without closing it.
    bool apres_arret_brutal() const { return _apres_arret_brutal; }

  protected:
    // Opens (creating when needed, mode 0600) the database at `chemin`, creates
    // missing tables, adds the `canal` column to an old database and seeds the
    // quick replies of a new one. A database without the search indexes and
    // the derived counters (store/derives.h) gets them, filled from its rows:
    // about a minute and a half for a million messages, once, its progress
    // logged. The folder must exist.
    // `horloge` feeds maintenant(), so tests can fix the time.
    Base(std::string chemin, Horloge horloge, MiseANiveau mise_a_niveau);
    virtual ~Base();
    // Only the Store is ever built of this base: each repository stays
    // abstract, so that it names no constructor of its virtual base, which
    // the Store alone calls.
    virtual void _assembler() = 0;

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
    // Message `message_id` of `conversation_id` to send, en_cours.
    void _envoi_en_cours(Connexion& cx, long long message_id, long long conversation_id,
                         const std::string& modele);
    // A status of one of our sends, moving its state forward and keeping
    // what Meta bills for it. A failure for later, within `relances_max`
    // tries of the send, puts it back under way and is returned instead.
    std::optional<Relance> _appliquer_statut(Connexion& cx, const StatutEnvoi& statut,
                                             int relances_max);
    // The agent's answer `message_id` did not reach the customer: a
    // conversation still with the agent goes to the team, `raison` in its summary.
    void _confier_echec(Connexion& cx, long long message_id, const std::string& raison);
    // A failure for later: the send back under way, unless it was tried
    // `relances_max` times already.
    std::optional<Relance> _relancer(Connexion& cx, const std::string& meta_id, int relances_max);
    void _noter_tarif(Connexion& cx, const StatutEnvoi& statut);
    bool _envoi_connu(Connexion& cx, const std::string& meta_id);
    void _garder_statut(Connexion& cx, const StatutEnvoi& statut);
    std::vector<Relance> _appliquer_statuts_gardes(Connexion& cx, const std::string& meta_id,
                                                   int relances_max);
    // Runs `maj`, an update of envois_meta that returns the number of each
    // row it changed, records those conversations as changed, and returns
    // how many rows changed.
    int _maj_envois(Instruction& maj);
    // Steps of a write on one conversation, inside its transaction.
    void _maj_conversation(Connexion& cx, long long conv, const Json& champs);
    void _inserer_evenement(Connexion& cx, long long conv, const std::string& type,
                            const std::optional<std::string>& motif,
                            std::optional<long long> utilisateur_id);
    long long _inserer(Connexion& cx, long long conv, Auteur auteur, const std::string& texte,
                       std::optional<long long> utilisateur_id);
    // The hand-off's state, event and note, in the caller's transaction.
    void _passer_a_humain(Connexion& cx, long long conv, const std::string& telephone,
                          const Transfert& t, std::optional<long long> utilisateur_id,
                          const std::string& note = "");
    // A system note, unless empty.
    void _noter(Connexion& cx, long long conv, const std::string& note);
    static std::optional<std::string> _param(Connexion& cx, std::string_view cle);
    void _charger_params(Connexion& cx);
    // The opening's one write: the schema completed, the version recorded,
    // the settings loaded.
    void _ouvrir(Connexion& cx, const std::string& version);
    // Records a change of the running write.
    void _changement(Changement c);
    void _publier(const std::vector<Changement>& changements) const;

    std::string _chemin;
    Horloge _horloge;
    // Before the connections, which wait through it.
    std::unique_ptr<Occupation> _occupation;
    const bool _apres_arret_brutal;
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
    Abonnes<> _suivis;                                 // of the settings
    mutable Abonnes<const std::vector<Changement>&> _suivis_changements;
    std::vector<Changement> _changements;  // the running write's (store/file_ecritures.h)
};

}  // namespace velk::store
