// The conversational agent: the shop's instructions, the conversion of the
// stored conversation into the model's history, and one turn of answers with
// the two bounded tools.
//
// Contract:
// - One Agent is shared by every message thread. The source, the system block
//   and the model client are each replaced whole (under a short lock); a turn
//   takes the client once at its start and reads the source and the system
//   block at each tool call and model call, so it sees the old value or the
//   new one, never a mixture. A turn keeps all its own state to itself.
// - The agent decides and never writes: a turn reads the history it is
//   given and the repair status of the number that writes, and returns a
//   Decision (answer, hand-off, first name) that the caller commits.
// - A turn never throws for a failure of the model or of the API: it decides
//   a hand-off to the team with the turn's waiting message, marked `secours`.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/client_modele.h"
#include "commun/etats.h"
#include "commun/json.h"
#include "commun/temps.h"

namespace velk::sources {
class Source;
}

namespace velk::agent {

// ---- instructions and history ----

// The instructions template: six placeholders, no other braces.
extern const std::string_view CONSIGNES;

// Tone key and the line it puts into the instructions, in the settings' order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TONS = {{
    {"chaleureux", "Ton chaleureux et rassurant, comme un bon accueil en boutique."},
    {"professionnel", "Ton sobre et professionnel, sans familiarité."},
    {"concis", "Ton direct : une ou deux phrases, l'essentiel seulement."},
}};

// The shop as the instructions present it.
struct Profil {
    std::string entreprise, ville, assistant, ton, connaissances;
    std::string horaires;            // in plain words
    bool fichiers_visibles = false;  // the team sees customers' files in its console

    bool operator==(const Profil&) const = default;
};

// What the instructions say for a field left empty or blank.
extern const Profil PROFIL_DEFAUT;

inline constexpr std::array<std::string_view, 7> JOURS = {"lundi",    "mardi",  "mercredi", "jeudi",
                                                          "vendredi", "samedi", "dimanche"};

inline constexpr std::string_view MSG_TRANSFERT =
    "Merci pour votre message. Un membre de l'équipe va vous répondre dès que possible.";

// The instructions for a profile; empty and blank fields take the defaults.
// Values are inserted once and never scanned again.
std::string construire_consignes(const Profil& profil = {});

// The one-element system list, carrying the provider's ephemeral cache mark.
Json bloc_systeme(const std::string& consignes);

// "[Message reçu le mercredi 05/03/2025 à 14:07]"
std::string _horodatage(Instant quand);

// Stored messages (oldest first, with `auteur` and `texte`) as alternating
// {role, content} turns beginning with a customer turn; `systeme` notes skipped.
Json _historique_api(const Json& messages);

// ---- the turn ----

// Defaults of VELK_WA_MODEL and VELK_WA_EFFORT.
inline const std::string MODELE = "claude-opus-5";
inline const std::string EFFORT = "low";

// How model calls are made, fixed at start: the model and its effort level,
// and the API's address (empty: the provider's public one).
struct ReglagesModele {
    std::string modele = MODELE;
    std::string effort = EFFORT;
    std::string url;
};

inline constexpr int MAX_TOURS_OUTILS = 4;
inline constexpr long long HISTORIQUE_MAX = 30;
inline constexpr int MAX_TOKENS = 4000;
inline constexpr std::size_t MAX_REFERENCE = 20;
inline constexpr std::size_t MAX_RESUME = 1000;

// Transfer reasons the model may give, in the order of the tool's enum.
inline constexpr std::array<std::string_view, 10> MOTIFS = {"deblocage_telephone",
                                                            "prix_ou_negociation",
                                                            "reponse_devis",
                                                            "litige_ou_plainte",
                                                            "remboursement",
                                                            "dossier_introuvable",
                                                            "demande_humain",
                                                            "info_inconnue",
                                                            "urgence",
                                                            "autre"};

// The repair-status lookup, the hand-off, and the two together as every
// turn's call sends them.
extern const Json OUTIL_SUIVI;
extern const Json OUTIL_TRANSFERT;
extern const Json OUTILS;

// The whole request body of one model call, with the turn's tools and output bound.
Json corps_requete(const Json& systeme, const Json& messages, const ReglagesModele& reglages = {},
                   const Json& outils = OUTILS, int max_tokens = MAX_TOKENS);

// A hand-off to the team, as the tool or the fallback asks for it.
struct Transfert {
    std::string motif, resume;
    Urgence urgence = Urgence::normale;

    bool operator==(const Transfert&) const = default;
};

// What one turn decided; nothing of it is stored yet.
struct Decision {
    std::string texte;  // empty: nothing to send
    std::optional<Transfert> transfert;
    std::vector<std::string> outils;
    bool secours = false;  // texte is the waiting message, not the model's answer
    // The customer's first name, read from their repair file.
    std::optional<std::string> prenom;

    bool transfere() const { return transfert.has_value(); }
    bool operator==(const Decision&) const = default;
};

// What a turn is given: the conversation's latest stored messages, oldest
// first (records with `id`, `auteur` and `texte`), and when and how it runs.
struct Demande {
    std::string telephone;  // whose repair file the tool may read, and no other
    Json historique = Json::array();
    // The customer message this turn answers: customer messages stored after
    // it wait for their own turn and are left out, and it comes last, after
    // the answers to the earlier ones. 0: the latest.
    long long message_id = 0;
    std::optional<Instant> quand;  // when it was received (now when absent)
    std::string situation_equipe;  // the team presence line, possibly empty
    // What the fallback sends; MSG_TRANSFERT when absent or blank.
    std::optional<std::string> message_attente;
    // When the turn must be over, model calls included: past it, the turn
    // ends in the fallback without calling the model again.
    Echeance echeance = Echeance::max();
};

// The fallback's summary for a turn whose deadline passed before the model answered.
inline constexpr std::string_view RAISON_DELAI =
    "Agent indisponible : le modèle n'a pas répondu à temps.";

// ---- a draft for the team ----

// A draft is short: the team reads it, edits it and sends it.
inline constexpr int MAX_TOKENS_PROPOSITION = 600;

// What the draft asks of the model, beside the shop's instructions.
extern const std::string_view CONSIGNE_PROPOSITION;

// A reply drafted for the team, or why there is none (French, ready to show).
struct Proposition {
    std::string texte;   // empty when there is none
    std::string erreur;  // empty when there is one
    std::vector<std::string> outils;

    bool operator==(const Proposition&) const = default;
};

// The line that opens the customer's latest turn: when it was received, and
// the team presence line when there is one.
std::string _entete_tour(const Demande& demande);

// The text blocks of an answer's content, joined and trimmed.
std::string _texte_des_blocs(const Json& contenu);

// What a key check found.
struct VerificationCle {
    bool valide = false;
    std::string message;  // "Clé valide.", or the French reason it was refused

    bool operator==(const VerificationCle&) const = default;
};

// Checks a key by looking the model up (no text generated, no retry, 15 s).
VerificationCle tester_cle(const std::string& cle, const ReglagesModele& reglages);

class Agent {
  public:
    // The client is `client` when given, else one made from `cle_api` (none
    // when it is blank); calls follow `reglages`; `horloge` dates failures.
    Agent(std::shared_ptr<const sources::Source> source, const Profil& profil = {},
          std::shared_ptr<ClientModele> client = nullptr, const std::string& cle_api = "",
          ReglagesModele reglages = {}, Horloge horloge = temps::horloge_systeme());
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Rebuilds the instructions and replaces the system block whole.
    void configurer(const Profil& profil);
    // A key that is not blank gives a new client for the trimmed key; anything
    // else removes the client, and every turn then ends in the fallback.
    void definir_cle(const std::string& cle);
    void definir_client(std::shared_ptr<ClientModele> client);
    void definir_source(std::shared_ptr<const sources::Source> source);

    std::shared_ptr<const sources::Source> source() const;
    std::shared_ptr<const Json> systeme() const;
    std::shared_ptr<ClientModele> client() const;
    bool actif() const { return client() != nullptr; }

    // The last model call failed on the API: when ("%Y-%m-%d %H:%M:%S", local),
    // the kind's name and what to do about it. Cleared by the next call that gets an answer and
    // by a new client or key, so it says whether the agent is failing now,
    // not whether it ever did.
    // Kept in memory only: a restart starts without it.
    struct Panne {
        std::string quand, genre, conseil;
    };
    std::optional<Panne> panne() const;

    // One turn for the customer message the request names.
    Decision repondre(const Demande& demande);
    // A reply for the team to send, in one model call, from the
    // conversation's latest messages (`demande.historique`; its message_id
    // and message_attente unused), the shop's instructions and the repair
    // status of `demande.telephone`, read first by the agent's own lookup and
    // given as that tool's call and result; the lookup is the one tool
    // declared, none may be called, and there is no hand-off. Never throws
    // for the model or the API: the failure is the Proposition's erreur.
    Proposition proposer(const Demande& demande);

    // Runs one tool call for `telephone`, recording its hand-off or first
    // name in `decision`: its result text and whether it is an error.
    std::pair<std::string, bool> _executer(const std::string& telephone, const std::string& nom,
                                           const Json& entree, Decision& decision);
    // Ends a turn in the fallback: a hand-off with `raison` as its summary,
    // unless the turn handed over already, and the waiting message.
    static Decision _secours(Decision decision, const std::string& raison,
                             const std::string& message_attente);

  private:
    // Runs the calls of one answer in order, noting their names; gives the result blocks.
    Json _executer_tous(const std::string& telephone, const std::vector<const Json*>& appels,
                        Decision& decision);
    // A turn's lookup (`decision` set) records the hand-off that a customer
    // without a number needs; a draft's (null) decides nothing.
    std::string _suivi(const std::string& telephone, const Json& entree, bool& erreur,
                       Decision* decision);
    static std::string _transfert(const Json& entree, Decision& decision);
    // The status lookup for `telephone`, appended to `messages` as the tool's call and result.
    void _joindre_suivi(const std::string& telephone, Json& messages, Proposition& proposition);
    // A failed call's kind, or nullopt once a call was answered; ignored
    // when `client`, the one that made the call, is no longer the current one.
    void _noter_panne(const ClientModele* client, std::optional<GenreErreur> genre);

    const ReglagesModele _reglages;
    const Horloge _horloge;
    mutable std::mutex _verrou;  // guards the members below, never held across a call
    std::shared_ptr<const sources::Source> _source;
    std::shared_ptr<const Json> _systeme;
    std::shared_ptr<ClientModele> _client;
    std::optional<Panne> _panne;
};

}  // namespace velk::agent
