/*
 * Runs the agent's turn for a stored message: prepares the waiting text, asks the agent for a
 * decision, commits it with the state of the conversation seen beforehand, then sends the answer.
 * A decision that cannot be committed is replaced by the fallback and committed again. Turns taken
 * from the database first check, on the customer's turn queue, that the message still needs one
 * and that the agent still holds the conversation. Messages left waiting too long at a restart
 * skip the agent and go to the team.
 */
#include "pipeline/tours.h"

#include <spdlog/logger.h>

#include "agent/agent.h"
#include "commun/journal.h"
#include "horaires/horaires.h"
#include "pipeline/configuration.h"
#include "pipeline/envois.h"
#include "pipeline/lectures.h"

namespace velk::pipeline {

namespace {

constexpr const char* NOTE_NON_CONFIGURE = "Non envoyé : WhatsApp (Meta) n'est pas configuré.";
// Must match the start of the text horaires::situation gives for a closed period: message_attente
// cuts it off to keep only the return time.
constexpr const char* DEBUT_SITUATION = "Équipe : absente, de retour ";
constexpr const char* RAISON_ERREUR_INTERNE = "Agent indisponible (erreur interne).";
constexpr const char* RESUME_SANS_TOUR =
    "Message resté sans réponse de l'agent après un arrêt du programme.";
constexpr const char* NOTE_SANS_TOUR =
    "Le programme s'est arrêté avant que l'agent ne réponde à ce message : "
    "il attend une réponse de l'équipe.";
constexpr const char* NOTE_DEVANCEE =
    "Réponse préparée par l'agent, non envoyée : l'équipe a repris la conversation.";

}  // namespace

std::string Tours::message_attente(Instant quand) const {
    return message_attente(m_.configuration.horaires(), quand);
}

std::string Tours::message_attente(const Json& h, Instant quand) const {
    // Without a next opening there is no return time to announce, so the customer gets the same
    // text as during opening hours.
    if (horaires::ouvert(h, quand) || !horaires::prochaine_ouverture(h, quand))
        return std::string(agent::MSG_TRANSFERT);
    std::string retour = horaires::situation(h, quand);
    // If situation gave "Équipe : absente, de retour lundi à 9 h.", the prefix and the final dot
    // go, leaving "lundi à 9 h" to end the sentence below. A text with another start is kept whole
    // apart from its final dots.
    if (retour.rfind(DEBUT_SITUATION, 0) == 0)
        retour.erase(0, std::string_view(DEBUT_SITUATION).size());
    while (!retour.empty() && retour.back() == '.') retour.pop_back();
    return "Merci pour votre message. Notre équipe est absente pour le moment ; "
           "elle vous répondra dès son retour, " +
           retour + ".";
}

void Tours::reprendre() {
    const Instant maintenant = m_.horloge();
    for (const auto& t : m_.store.tours_en_attente()) {
        auto recu = temps::lire(t.recu);
        // A message 10 minutes old is left for the workers, and so is one of exactly 15; one 20
        // minutes old goes to the team. A reception time that cannot be read counts as too old.
        if (recu && maintenant - *recu <= DELAI_REPRISE) continue;
        // Caught per message, so that one failure does not keep the remaining ones from the team.
        try {
            confier_a_l_equipe(Client(t.telephone), t.message_id);
        } catch (const std::exception& e) {
            journal("velk-whatsapp")->error("Message de {} non traité : {}", t.telephone, e.what());
        }
    }
}

void Tours::confier_a_l_equipe(const Client& client, long long message_id) {
    const std::string& tel = client.cle();
    // The hand-off comes before the turn is closed: if it throws, terminer_tours does not run and
    // the message is not marked as dealt with. A conversation the agent no longer holds needs no
    // second hand-off, only the closing.
    if (m_.store.conversation(tel).etat == EtatConversation::agent)
        m_.store.passer_a_humain(tel, "autre", RESUME_SANS_TOUR, Urgence::normale, std::nullopt,
                                 NOTE_SANS_TOUR);
    m_.store.terminer_tours(tel, message_id);
}

void Tours::du(const store::Store::TourDu& t, std::chrono::steady_clock::time_point arrivee) {
    const Client& client = t.client;
    // A written time that cannot be read is replaced by the current time, so the turn still runs.
    const Instant quand = temps::lire(t.ecrit).value_or(m_.horloge());
    m_.files.executer(client, File::tours, [&] {
        // A simulator's turn, or an earlier one, may have answered it meanwhile.
        if (!m_.store.tour_attendu(t.message_id)) return;
        // Read inside the queued work, so it shows what earlier turns on this queue did to the
        // conversation.
        auto conv = m_.store.conversation(client.cle());
        // The team may have taken the conversation since it was stored.
        if (conv.etat == EtatConversation::agent)
            tour(client, {t.message_id, quand, conv.canal, arrivee});
        else
            m_.files.executer(client, File::conversation,
                              [&] { m_.store.terminer_tours(client.cle(), t.message_id); });
    });
}

BilanTour Tours::tour(const Client& client, const Tour& t) {
    const std::string& tel = client.cle();
    // One reading of the hours for both texts, so they never disagree.
    Json h = m_.configuration.horaires();
    std::string attente = message_attente(h, t.quand);
    // Past the deadline the "typing" signal is skipped, but the turn goes on. With the default 120
    // s, a turn that starts 130 s after arrival sends no signal, and decider still passes the
    // expired deadline to the agent.
    const bool a_temps = std::chrono::steady_clock::now() < t.arrivee + delai_.load();
    if (t.canal == Canal::whatsapp && agent_.actif() && a_temps) {
        // The customer sees "read" and "typing..." while the model works.
        try {
            if (auto id = m_.store.meta_id_recu(t.message_id))
                lectures_.signaler(client, *id, true);
        } catch (const std::exception& e) {
            journal("velk-whatsapp")->warn("Accusé de lecture pour {} omis : {}", tel, e.what());
        }
    }
    // What the team does from here on wins over this turn's answer.
    const auto depuis = m_.store.repere(tel);
    // Read once, so that the a_envoyer flag stored with the answer and the sending below agree
    // even if the configuration changes during the model call.
    const bool par_meta = t.canal == Canal::whatsapp && m_.configuration.meta().peut_envoyer();
    agent::Decision decision = decider(client, t, h, attente);
    auto issue = conclure(client, t, decision, depuis, par_meta);
    if (!issue) {
        // The decision could not be stored (a hand-off refused, say): the
        // customer still gets the waiting message and the team the conversation.
        decision = agent::Agent::_secours({}, RAISON_ERREUR_INTERNE, attente);
        // Uses the same depuis as the first attempt, so whatever the team did in the meantime
        // still wins over the fallback.
        issue = conclure(client, t, decision, depuis, par_meta);
    }
    if (issue && issue->devancee) {
        journal("velk-whatsapp")->info("Réponse de l'agent à {} non envoyée : l'équipe a agi", tel);
        return {false, false};
    }
    // A decision without text sends nothing, but it may still have handed the conversation over.
    if (decision.texte.empty()) return {false, decision.transfere()};
    // Unrecorded (the database refuses every write), the customer is answered all the same.
    const long long reponse = issue ? issue->reponse : 0;
    if (par_meta)
        m_.files.executer(client, File::envois,
                          [&] { envois_.expedier(client, reponse, decision.texte, std::nullopt); });
    else if (t.canal == Canal::whatsapp)
        m_.store.ajouter(tel, Auteur::systeme, NOTE_NON_CONFIGURE);
    return {true, decision.transfere()};
}

std::optional<store::Store::IssueTour> Tours::conclure(const Client& client, const Tour& t,
                                                       const agent::Decision& decision,
                                                       const store::Store::Repere& depuis,
                                                       bool par_meta) {
    store::Store::ConclusionAgent c;
    if (!decision.texte.empty()) {
        // Fallback texts are stored under the automatic author, to keep them apart from what the
        // agent wrote.
        c.auteur = decision.secours ? Auteur::automatique : Auteur::agent;
        c.texte = decision.texte;
        c.a_envoyer = par_meta;
        c.note_si_devancee = std::string(NOTE_DEVANCEE) + " « " + decision.texte + " »";
    }
    if (decision.transfert)
        c.transfert = store::Store::Transfert{decision.transfert->motif, decision.transfert->resume,
                                              decision.transfert->urgence};
    c.prenom = decision.prenom;
    c.depuis = depuis;
    try {
        store::Store::IssueTour issue;
        m_.files.executer(client, File::conversation,
                          [&] { issue = m_.store.conclure_tour(client.cle(), t.message_id, c); });
        return issue;
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Tour de l'agent pour {} non enregistré : {}", client.cle(), e.what());
        // An empty result means "not committed", which is different from devancee: tour answers
        // the first with the fallback and the second by sending nothing.
        return std::nullopt;
    }
}

// Turns a std::exception from reading the history, the hours or the agent into the fallback
// decision, so tour has something to commit. The deadline counts from the message's arrival, which
// makes time spent queuing part of it.
agent::Decision Tours::decider(const Client& client, const Tour& t, const Json& h,
                               const std::string& attente) {
    try {
        return agent_.repondre({client.telephone,
                                m_.store.messages(client.cle(), 0, agent::HISTORIQUE_MAX),
                                t.message_id, t.quand, horaires::situation(h, t.quand), attente,
                                t.arrivee + delai_.load()});
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Tour de l'agent pour {} interrompu : {}", client.cle(), e.what());
    }
    return agent::Agent::_secours({}, RAISON_ERREUR_INTERNE, attente);
}

}  // namespace velk::pipeline
