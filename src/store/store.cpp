// Opening the database, the schema and its upgrades, settings.
#include "store/store.h"

#include <sqlite3.h>

#include <array>
#include <utility>

#include "commun/json_borne.h"
#include "commun/plateforme.h"
#include "store/derives.h"
#include "store/donnees_clients.h"
#include "store/sqlite.h"

namespace velk::store {

namespace {

// Idle connections kept open: the storing thread, the console's requests and
// the agent's turns rarely hold more than this many at once.
constexpr std::size_t CONNEXIONS_GARDEES = 8;

// A settings row may be written by other means than set_param: read with the
// bounds of outside JSON, the size of the largest form the console takes.
constexpr std::size_t TAILLE_MAX_PARAMETRE = 16 * 1024 * 1024;

// Each object is created only when missing, so an existing database keeps its
// tables as they are. Ids are plain rowids (no AUTOINCREMENT).
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS parametres (
    cle TEXT PRIMARY KEY,
    valeur TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS boutiques (
    id INTEGER PRIMARY KEY,
    nom TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS utilisateurs (
    id INTEGER PRIMARY KEY,
    identifiant TEXT NOT NULL UNIQUE COLLATE NOCASE,
    nom TEXT NOT NULL,
    mot_de_passe TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'employe' CHECK (role IN ('admin', 'employe')),
    boutique_id INTEGER REFERENCES boutiques(id) ON DELETE SET NULL,
    actif INTEGER NOT NULL DEFAULT 1,
    cree TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS conversations (
    id INTEGER PRIMARY KEY,
    telephone TEXT NOT NULL UNIQUE,
    prenom TEXT,
    etat TEXT NOT NULL DEFAULT 'agent' CHECK (etat IN ('agent', 'humain')),
    motif TEXT,
    resume TEXT,
    urgence TEXT,
    attribue_a INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    boutique_id INTEGER REFERENCES boutiques(id) ON DELETE SET NULL,
    non_lus INTEGER NOT NULL DEFAULT 0,
    canal TEXT NOT NULL DEFAULT 'simulateur',
    maj TEXT NOT NULL,
    user_id TEXT,
    username TEXT
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    auteur TEXT NOT NULL
        CHECK (auteur IN ('client', 'agent', 'auto', 'technicien', 'systeme')),
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    texte TEXT NOT NULL,
    cree TEXT NOT NULL,
    ecrit TEXT,
    cite_id INTEGER,
    original TEXT,
    modifie TEXT,
    supprime TEXT,
    position TEXT
);
CREATE TABLE IF NOT EXISTS evenements (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    motif TEXT,
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    cree TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reponses_rapides (
    id INTEGER PRIMARY KEY,
    titre TEXT NOT NULL,
    texte TEXT NOT NULL
);
-- Meta's ids of the messages received, so that a notification delivered
-- again stores nothing; kept a month (Meta retries for a week).
CREATE TABLE IF NOT EXISTS recus_meta (
    meta_id TEXT PRIMARY KEY,
    cree TEXT NOT NULL
);
-- Customer messages stored and not yet answered by the agent: a turn cut
-- short by a crash or a stop is found here at the next start.
CREATE TABLE IF NOT EXISTS tours_en_attente (
    message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS ix_recus_meta_cree ON recus_meta(cree);
-- Each message sent through Meta: Meta's id, which its status notifications
-- name, and the delivery state they move forward (en_cours, envoye,
-- distribue, lu; echec with its reason). `modele` keeps a template's call,
-- so that a retry sends the template again rather than its text.
CREATE TABLE IF NOT EXISTS envois_meta (
    message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    meta_id TEXT,
    etat TEXT NOT NULL CHECK (etat IN ('en_cours', 'envoye', 'distribue', 'lu', 'echec')),
    raison TEXT,
    modele TEXT,
    maj TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_envois_meta_id ON envois_meta(meta_id);
CREATE INDEX IF NOT EXISTS ix_envois_conv ON envois_meta(conversation_id, message_id);
CREATE INDEX IF NOT EXISTS ix_envois_echec ON envois_meta(conversation_id) WHERE etat = 'echec';
CREATE INDEX IF NOT EXISTS ix_envois_en_cours ON envois_meta(message_id) WHERE etat = 'en_cours';
-- Statuses that named no stored send yet: Meta may report on a message
-- before its answer to the send is committed here. envoi_accepte applies
-- them; those never claimed (a message sent by another program on the same
-- number) go after a day.
CREATE TABLE IF NOT EXISTS statuts_en_attente (
    meta_id TEXT NOT NULL,
    etat TEXT NOT NULL,
    raison TEXT,
    recu TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_statuts_en_attente ON statuts_en_attente(meta_id);
CREATE INDEX IF NOT EXISTS ix_statuts_en_attente_recu ON statuts_en_attente(recu);
-- Meta's ids of customers' messages, to mark them read; kept as long as
-- recus_meta.
CREATE TABLE IF NOT EXISTS lectures_meta (
    message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
    meta_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_lectures_meta_id ON lectures_meta(meta_id);
-- The emoji each side shows on a message: the customer's, and the shop's
-- (one for the whole team, as WhatsApp shows one per sender).
CREATE TABLE IF NOT EXISTS reactions (
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    auteur TEXT NOT NULL CHECK (auteur IN ('client', 'technicien')),
    emoji TEXT NOT NULL,
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    cree TEXT NOT NULL,
    PRIMARY KEY (message_id, auteur)
) WITHOUT ROWID;
-- Files of messages: a customer's, fetched from Meta in the background
-- (attente until stored, echec with its reason, efface once past the
-- retention), or one the team sent. `stockage` is the random name in the
-- files folder; `nom` the name the sender gave, shown only.
CREATE TABLE IF NOT EXISTS fichiers (
    id INTEGER PRIMARY KEY,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    sens TEXT NOT NULL CHECK (sens IN ('recu', 'envoye')),
    media_id TEXT,
    type TEXT NOT NULL,
    mime TEXT NOT NULL,
    nom TEXT NOT NULL DEFAULT '',
    taille INTEGER NOT NULL DEFAULT 0,
    stockage TEXT,
    etat TEXT NOT NULL CHECK (etat IN ('attente', 'pret', 'echec', 'efface')),
    essais INTEGER NOT NULL DEFAULT 0,
    raison TEXT,
    cree TEXT NOT NULL,
    maj TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_fichiers_message ON fichiers(message_id);
CREATE INDEX IF NOT EXISTS ix_fichiers_conv ON fichiers(conversation_id, message_id);
CREATE INDEX IF NOT EXISTS ix_fichiers_attente ON fichiers(id) WHERE etat = 'attente';
CREATE INDEX IF NOT EXISTS ix_fichiers_gardes ON fichiers(cree) WHERE etat = 'pret';
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    utilisateur_id INTEGER NOT NULL REFERENCES utilisateurs(id) ON DELETE CASCADE,
    expire INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS adresses_connues (
    groupe TEXT PRIMARY KEY,
    derniere INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS propositions (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    texte TEXT,
    message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
    modifiee INTEGER,
    cree TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_propositions_cree ON propositions(cree);
CREATE TABLE IF NOT EXISTS avis_prets (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    reference TEXT NOT NULL,
    message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    cree TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_avis_prets ON avis_prets(conversation_id, reference);
CREATE INDEX IF NOT EXISTS ix_avis_prets_cree ON avis_prets(cree);
CREATE INDEX IF NOT EXISTS ix_messages_conv ON messages(conversation_id, id);
CREATE INDEX IF NOT EXISTS ix_messages_cree ON messages(cree);
CREATE INDEX IF NOT EXISTS ix_evenements ON evenements(type, cree);
CREATE INDEX IF NOT EXISTS ix_sessions_utilisateur ON sessions(utilisateur_id);
)sql";

constexpr std::array<std::pair<const char*, const char*>, 4> REPONSES_RAPIDES_INITIALES{{
    {"Appareil prêt",
     "Bonjour, votre appareil est prêt. Vous pouvez passer le récupérer avec votre bon de "
     "dépôt."},
    {"Devis envoyé",
     "Bonjour, le devis de votre réparation est prêt. Merci de nous dire si vous l'acceptez "
     "pour que nous commencions les travaux."},
    {"Déblocage",
     "Pour un déblocage, merci de passer en boutique avec la preuve d'achat de l'appareil et "
     "votre pièce d'identité."},
    {"Merci", "Merci pour votre confiance, à bientôt !"},
}};

// The file holds API keys and tokens: create it readable by its owner only,
// before SQLite opens it (SQLite gives its journal the same mode).
void creer_fichier_prive(const std::string& chemin) {
    plateforme::creer_fichier_prive(chemin);
}

bool a_colonne(Connexion& cx, const char* table, std::string_view colonne) {
    Instruction st(cx, "SELECT name FROM pragma_table_info(?)");
    st.lier(1, table);
    while (st.ligne_suivante())
        if (st.texte(0) == colonne) return true;
    return false;
}

bool a_des_lignes(Connexion& cx, std::string_view sql) {
    return Instruction(cx, sql).ligne_suivante();
}

// Everything an opening adds to the schema: whatever is missing.
void completer_schema(Connexion& cx) {
    cx.executer(SCHEMA);
    // Databases made before the channel existed: old conversations were simulator ones.
    if (!a_colonne(cx, "conversations", "canal"))
        cx.executer(
            "ALTER TABLE conversations ADD COLUMN canal TEXT NOT NULL DEFAULT 'simulateur'");
    // Databases made before customers were known by a user id: `telephone`
    // keeps each conversation's key, the number.
    // ... and before a customer's message kept the time WhatsApp gives it.
    // ... and before replies, edits, deletions and locations were kept:
    // `cite_id` the message a reply quotes, `original` the text before an
    // edit (`modifie`, when), `supprime` when the customer deleted it,
    // `position` a location's "latitude,longitude".
    for (const char* colonne : {"ecrit TEXT", "cite_id INTEGER", "original TEXT", "modifie TEXT",
                                "supprime TEXT", "position TEXT"}) {
        const std::string_view c(colonne);
        if (!a_colonne(cx, "messages", c.substr(0, c.find(' '))))
            cx.executer(("ALTER TABLE messages ADD COLUMN " + std::string(c)).c_str());
    }
    for (const char* colonne : {"user_id", "username"})
        if (!a_colonne(cx, "conversations", colonne))
            cx.executer(
                ("ALTER TABLE conversations ADD COLUMN " + std::string(colonne) + " TEXT").c_str());
    // ... and before a send cut off without Meta's answer was told apart.
    if (!a_colonne(cx, "envois_meta", "incertain"))
        cx.executer("ALTER TABLE envois_meta ADD COLUMN incertain INTEGER NOT NULL DEFAULT 0");
    cx.executer(
        "CREATE UNIQUE INDEX IF NOT EXISTS ix_conversations_user_id ON conversations(user_id) "
        "WHERE user_id IS NOT NULL");
    // ... and before a send failed for later was tried again, and what Meta
    // bills for each message was kept (its category, and when it was delivered).
    static constexpr std::array<std::array<const char*, 3>, 11> AJOUTS{{
        {"envois_meta", "relances", "INTEGER NOT NULL DEFAULT 0"},
        {"envois_meta", "tarif_categorie", "TEXT"},
        {"envois_meta", "tarif_type", "TEXT"},
        {"envois_meta", "tarif_modele", "TEXT"},
        {"envois_meta", "tarif_facturable", "INTEGER"},
        {"envois_meta", "distribue", "TEXT"},
        {"statuts_en_attente", "plus_tard", "INTEGER NOT NULL DEFAULT 0"},
        {"statuts_en_attente", "tarif_categorie", "TEXT"},
        {"statuts_en_attente", "tarif_type", "TEXT"},
        {"statuts_en_attente", "tarif_modele", "TEXT"},
        {"statuts_en_attente", "tarif_facturable", "INTEGER"},
    }};
    for (const auto& [table, colonne, type] : AJOUTS)
        if (!a_colonne(cx, table, colonne))
            cx.executer(
                ("ALTER TABLE " + std::string(table) + " ADD COLUMN " + colonne + " " + type)
                    .c_str());
    cx.executer(
        "CREATE INDEX IF NOT EXISTS ix_envois_distribue ON envois_meta(distribue) "
        "WHERE distribue IS NOT NULL");
    installer_derives(cx);
    installer_journal_actions(cx);
}

// Whether opening would change the schema of this existing database: each
// table (with its columns), index and trigger of a new database, made in
// memory, is looked for in it. SQLite's own objects and the tables a virtual
// table keeps for itself are left out.
bool schema_a_completer(Connexion& cx) {
    if (!a_des_lignes(cx, "SELECT 1 FROM sqlite_master")) return false;  // a new database
    Connexion modele(":memory:");
    completer_schema(modele);
    Instruction objets(modele,
                       "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite^_%' "
                       "ESCAPE '^' AND name NOT IN "
                       "(SELECT name FROM pragma_table_list WHERE type = 'shadow')");
    Instruction present(cx, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
    Instruction colonnes(modele, "SELECT name FROM pragma_table_info(?)");
    while (objets.ligne_suivante()) {
        const std::string type = objets.texte(0), nom = objets.texte(1);
        present.lier_tout(type, nom);
        const bool trouve = present.ligne_suivante();
        present.reinitialiser();
        if (!trouve) return true;
        if (type != "table") continue;
        colonnes.lier(1, nom);
        while (colonnes.ligne_suivante())
            if (!a_colonne(cx, nom.c_str(), colonnes.vue(0))) return true;
        colonnes.reinitialiser();
    }
    return false;
}

// The version recorded by the program that opened the database last, from
// the text of its settings row; empty when it is not a bounded JSON string.
std::string version_enregistree(const std::optional<std::string>& texte) {
    if (!texte) return "";
    Json v = lire_json(*texte, TAILLE_MAX_PARAMETRE);
    return v.is_string() ? v.get<std::string>() : "";
}

// `texte` is the value's JSON text.
void ecrire_param(Connexion& cx, std::string_view cle, std::string_view texte) {
    Instruction(cx,
                "INSERT INTO parametres (cle, valeur) VALUES (?, ?) "
                "ON CONFLICT(cle) DO UPDATE SET valeur = excluded.valeur")
        .lier_tout(cle, texte)
        .executer();
}

void semer_reponses_rapides(Connexion& cx) {
    Instruction ins(cx, "INSERT INTO reponses_rapides (titre, texte) VALUES (?, ?)");
    for (const auto& [titre, texte] : REPONSES_RAPIDES_INITIALES) {
        ins.lier_tout(titre, texte).executer();
        ins.reinitialiser();
    }
}

// The file is created private before SQLite opens (so creates) it.
// Write-ahead log: a commit is one append and one sync, and readers never
// hold a commit back. The log and its index (-wal, -shm) live beside the
// file while the program runs; copies are made whole (sauvegarde.h).
std::unique_ptr<Connexion> ouvrir_ecrivain(const std::string& chemin, Occupation* occupation) {
    creer_fichier_prive(chemin);
    auto cx = std::make_unique<Connexion>(chemin, false, occupation);
    cx->executer("PRAGMA journal_mode = WAL");
    return cx;
}

// In the write-ahead log, the writer commits without syncing and the queue
// syncs the log itself (file_ecritures.h), so the next writes run during
// that sync. Synced after the commit, the log is on the disk as SQLite's own
// sync would leave it; SQLite still syncs before and after each checkpoint.
// The sync goes through SQLite's own handle of the log, so that every sync
// of the store passes through SQLite's file layer (tests record them). That
// handle lives as long as the connection stays in the write-ahead log. A
// database that could not take the log (a file system without shared
// memory) keeps SQLite's own sync at each commit.
FileEcritures::Synchroniser synchro_du_journal(Connexion& ecrivain) {
    Instruction mode(ecrivain, "PRAGMA journal_mode");
    if (!mode.ligne_suivante() || mode.texte(0) != "wal") return {};
    mode.reinitialiser();
    // A first read opens the log, which SQLite otherwise opens lazily.
    Instruction(ecrivain, "SELECT count(*) FROM sqlite_master").ligne_suivante();
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(ecrivain.brut(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) !=
            SQLITE_OK ||
        journal == nullptr || journal->pMethods == nullptr)
        return {};
    ecrivain.executer("PRAGMA synchronous = NORMAL");
    return [journal] { return journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL) == SQLITE_OK; };
}

// A log or a journal beside the database: the program that wrote it did not
// close it, maybe cut off with its last writes still in the system's cache.
bool arret_brutal(const std::string& chemin) {
    return std::filesystem::exists(chemin + "-wal") || std::filesystem::exists(chemin + "-journal");
}

bool synchroniser_fichier(Connexion& cx, int fichier) {
    sqlite3_file* f = nullptr;
    if (sqlite3_file_control(cx.brut(), "main", fichier, &f) != SQLITE_OK || f == nullptr ||
        f->pMethods == nullptr)
        return true;  // no such file open: nothing of it to put on the disk
    return f->pMethods->xSync(f, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

// After an unclean stop, what the last run wrote may still be only in the
// system's cache: put on the disk (the database, its log, their folder)
// before this run promises anything built on it.
bool synchroniser_apres_arret(Connexion& ecrivain, const std::string& chemin) {
    const bool fait = synchroniser_fichier(ecrivain, SQLITE_FCNTL_FILE_POINTER) &&
                      synchroniser_fichier(ecrivain, SQLITE_FCNTL_JOURNAL_POINTER);
    plateforme::ecrire_sur_disque(std::filesystem::path(chemin).parent_path());
    return fait;
}

// The search indexes are fed before each commit, but for customers' messages
// (urgent): Meta waits for their commit, and the search finds them while they
// wait (derives.h). The next other write feeds the indexes, or theirs once
// many wait.
constexpr long long MAX_EN_ATTENTE_URGENT = 500;
void indexer_avant_commit(Connexion& cx, bool urgent) {
    indexer_en_attente(cx, urgent ? MAX_EN_ATTENTE_URGENT : 1);
}

}  // namespace

Base::Base(std::string chemin, Horloge horloge, MiseANiveau mise_a_niveau)
    : _chemin(std::move(chemin)),
      _horloge(std::move(horloge)),
      _occupation(std::make_unique<Occupation>()),
      _apres_arret_brutal(arret_brutal(_chemin)),
      _connexions(_chemin, CONNEXIONS_GARDEES, _occupation.get()),
      _ecrivain(ouvrir_ecrivain(_chemin, _occupation.get())),
      _ecritures(*_ecrivain, FileEcritures::MAX_LOT, synchro_du_journal(*_ecrivain),
                 indexer_avant_commit),
      _repliage(*_ecrivain, _chemin, Repliage::SEUIL, Repliage::LIMITE, &_ecritures.arret()) {
    if (_apres_arret_brutal && !synchroniser_apres_arret(*_ecrivain, _chemin))
        _ecritures.arret().arreter(SQLITE_IOERR_FSYNC, "synchronisation de la base au démarrage");
    if (mise_a_niveau.avant && schema_a_completer(*_ecrivain)) {
        Connexion& cx = *_ecrivain;
        const bool a_parametres = a_des_lignes(
            cx, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'parametres'");
        mise_a_niveau.avant(
            version_enregistree(a_parametres ? _param(cx, "version") : std::nullopt));
    }
    _ecritures.executer([&](Connexion& cx) { _ouvrir(cx, mise_a_niveau.version); });
}

void Base::_ouvrir(Connexion& cx, const std::string& version) {
    completer_schema(cx);
    // Written only when it changes: a sound database on a full disk still opens, to be read.
    if (const std::string texte = Json(version).dump();
        !version.empty() && _param(cx, "version") != texte)
        ecrire_param(cx, "version", texte);
    // Seed only a database that never had quick replies: the team may delete them all.
    auto marque = _param(cx, "reponses_initialisees");
    if (!a_des_lignes(cx, "SELECT 1 FROM reponses_rapides LIMIT 1") &&
        (!marque || marque->empty())) {
        semer_reponses_rapides(cx);
        ecrire_param(cx, "reponses_initialisees", "1");
    }
    _charger_params(cx);
}

Base::~Base() = default;

std::optional<ArretEcritures::Raison> Base::ecritures_arretees() const {
    return _ecritures.arret().raison();
}

Store::Store(std::string chemin, Horloge horloge, MiseANiveau mise_a_niveau)
    : Base(std::move(chemin), std::move(horloge), std::move(mise_a_niveau)) {}

Store::~Store() = default;

std::string Base::maintenant() const {
    return temps::formater(_horloge());
}

Connexions::Pret Base::_cx() const {
    return _connexions.prendre();
}

std::optional<std::string> Base::_param(Connexion& cx, std::string_view cle) {
    Instruction st(cx, "SELECT valeur FROM parametres WHERE cle = ?");
    st.lier(1, cle);
    if (!st.ligne_suivante()) return std::nullopt;
    return st.texte(0);
}

std::optional<Json> Parametres::param(std::string_view cle) const {
    auto cx = _cx();
    auto texte = _param(*cx, cle);
    if (!texte) return std::nullopt;
    Json valeur = lire_json(*texte, TAILLE_MAX_PARAMETRE);
    if (valeur.is_discarded())
        throw Erreur(TypeErreur::indisponible,
                     "Le réglage « " + std::string(cle) +
                         " » enregistré dans la base de données est illisible.");
    return valeur;
}

Json Parametres::param(std::string_view cle, Json defaut) const {
    auto valeur = param(cle);
    return valeur ? std::move(*valeur) : std::move(defaut);
}

void Base::_charger_params(Connexion& cx) {
    Instruction st(cx, "SELECT cle, valeur FROM parametres");
    std::unique_lock memoire(_params_verrou);
    while (st.ligne_suivante()) {
        Json valeur = lire_json(st.vue(1), TAILLE_MAX_PARAMETRE);
        if (!valeur.is_discarded()) _params.insert_or_assign(st.texte(0), std::move(valeur));
    }
}

Json Parametres::param_en_memoire(std::string_view cle, Json defaut) const {
    std::shared_lock memoire(_params_verrou);
    auto it = _params.find(cle);
    if (it != _params.end()) return it->second;
    return defaut;
}

void Parametres::set_param(std::string_view cle, const Json& valeur) {
    // dump() writes UTF-8 as itself; only control characters are escaped.
    std::string texte = valeur.dump();
    // The value as stored reads back (a NaN is stored as null); memory takes
    // it once committed, in commit order when two writes of one key meet.
    Json relu = Json::parse(texte);
    auto en_memoire = [&] {
        std::unique_lock memoire(_params_verrou);
        _params.insert_or_assign(std::string(cle), std::move(relu));
    };
    _ecritures.executer([&](Connexion& cx) { ecrire_param(cx, cle, texte); }, false, en_memoire);
    _suivis.appeler();
}

std::vector<Parametres::ParamIllisible> Parametres::params_illisibles() const {
    auto cx = _cx();
    Instruction st(*cx, "SELECT cle, CAST(valeur AS TEXT) FROM parametres ORDER BY cle");
    std::vector<ParamIllisible> r;
    while (st.ligne_suivante())
        if (lire_json(st.vue(1), TAILLE_MAX_PARAMETRE).is_discarded())
            r.push_back({st.texte(0), st.texte(1)});
    return r;
}

void Parametres::supprimer_param(std::string_view cle) {
    auto en_memoire = [&] {
        std::unique_lock memoire(_params_verrou);
        if (auto it = _params.find(cle); it != _params.end()) _params.erase(it);
    };
    _ecritures.executer(
        [&](Connexion& cx) {
            Instruction(cx, "DELETE FROM parametres WHERE cle = ?").lier(1, cle).executer();
        },
        false, en_memoire);
    _suivis.appeler();
}

std::unique_ptr<Parametres::Suivi> Parametres::suivre_params(std::function<void()> rappel) {
    return _suivis.ajouter(std::move(rappel));
}

std::string texte_param(const Parametres& store, std::string_view cle, std::string_view defaut) {
    Json valeur = store.param_en_memoire(cle, std::string(defaut));
    if (valeur.is_string()) return valeur.get<std::string>();
    if (valeur.is_number_integer()) return valeur.dump();
    return {};
}

}  // namespace velk::store
