/*
 * Carries a customer's message from arrival to answer: check the text, store it, decide whether
 * the agent replies, run its turn, then store and send the reply. The direct path does this in the
 * caller's thread under the number's mutex; the background path stores messages in lots and queues
 * the turns per number. Both meet in apres_stockage and tour. The current source has its own
 * mutex, so that reconfigurer can swap it while other threads read it.
 */
#include "app/pipeline/pipeline.h"

#include <spdlog/logger.h>

#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "agent/agent.h"
#include "app/server/web.h"
#include "commun/journal.h"
#include "commun/ressources.h"
#include "commun/texte.h"
#include "horaires/horaires.h"
#include "meta/graph.h"
#include "meta/notifications.h"
#include "sources/source.h"
#include "store/store.h"

namespace velk::app {

namespace {

constexpr std::size_t MAX_MESSAGE = 4000;
constexpr std::size_t MAX_PRENOM = 60;
constexpr const char* NOTE_META = "Notification de Meta : l'agent ne répond pas à ce compte.";
constexpr const char* NOTE_NON_CONFIGURE = "Non envoyé : WhatsApp (Meta) n'est pas configuré.";
// message_attente strips this prefix from the text of horaires::situation, so both wordings must
// stay in step; without a match the whole text is kept.
constexpr const char* DEBUT_SITUATION = "Équipe : absente, de retour ";

// Environment value when set and not empty, else the setting, else empty.
std::string env_ou_param(const store::Store& store, const char* variable, const char* cle) {
    if (const char* v = std::getenv(variable); v && *v) return v;
    auto valeur = store.param_en_memoire(cle, "");
    return valeur.is_string() ? valeur.get<std::string>() : std::string();
}

// A setting as text; a number (an id typed into a JSON-minded tool) keeps its digits.
std::string texte_param(const store::Store& store, const char* cle, const Json& defaut) {
    auto valeur = store.param_en_memoire(cle, defaut);
    if (valeur.is_string()) return valeur.get<std::string>();
    // The number 12345 comes back as "12345"; a boolean, a fraction or an object gives an empty
    // text, not `defaut`.
    if (valeur.is_number_integer()) return valeur.dump();
    return {};
}

// A customer's text as stored: trimmed, then cut to MAX_MESSAGE code points.
std::string message_client(const std::string& texte) {
    std::string message = texte::couper(texte::rogner(texte), MAX_MESSAGE);
    if (message.empty()) throw ErreurHttp(400, "Message vide");
    return message;
}

// Runs a background step of `tel`'s message; a failure ends it, logged.
template <class Etape>
void sans_echec(const std::string& tel, Etape&& etape) noexcept {
    // Under noexcept an escaping exception would end the process, hence the second handler for
    // types outside std::exception.
    try {
        etape();
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Message Meta de {} non traité : {}", tel, e.what());
    } catch (...) {
        journal("velk-whatsapp")->error("Message Meta de {} non traité", tel);
    }
}

// Messages in one transaction; none when it failed, each then logged as lost.
std::vector<store::Store::Resultat> stocker_ensemble(store::Store& store,
                                                     const std::vector<store::Store::Recu>& recus) {
    if (recus.empty()) return {};
    try {
        return store.recevoir(recus);
    } catch (...) {
        // The single failure is rethrown once per message so that each number gets its log line;
        // the empty result then leaves the caller's loop nothing to do.
        auto echec = std::current_exception();
        for (const auto& r : recus) sans_echec(r.telephone, [&] { std::rethrow_exception(echec); });
        return {};
    }
}

std::shared_ptr<const sources::DemoSource> charger_demo() {
    auto contenu = ressources::lire("data/demo.json");
    if (!contenu) throw std::runtime_error("Fichier de démonstration introuvable : data/demo.json");
    return std::make_shared<const sources::DemoSource>(*contenu);
}

}  // namespace

std::string _tel(std::string_view texte) {
    // Separators don't count: "12 345-678" gives 8 digits and passes, "12 345-67" gives 7 and is
    // refused.
    std::string numero = texte::chiffres(texte);
    if (numero.size() < 8 || numero.size() > 15) throw ErreurHttp(400, "Numéro invalide");
    return numero;
}

Pipeline::Pipeline(std::shared_ptr<store::Store> store, Horloge horloge,
                   std::shared_ptr<const sources::Source> source_imposee,
                   std::shared_ptr<agent::Agent> agent)
    : store_(std::move(store)),
      horloge_(std::move(horloge)),
      source_imposee_(std::move(source_imposee)),
      demo_(charger_demo()) {
    source_ = construire_source();
    if (agent) {
        agent_ = std::move(agent);
    } else {
        std::string cle = env_ou_param(*store_, "ANTHROPIC_API_KEY", "cle_api");
        agent_ = std::make_shared<agent::Agent>(*store_, source_, profil(), nullptr, cle);
    }
    // An agent passed in has not yet received the source or the profile from here; this call gives
    // it both.
    reconfigurer();
}

Pipeline::~Pipeline() {
    attendre_arriere_plan();
}

void Pipeline::attendre_arriere_plan() {
    reception_.attendre();  // first: storing a message queues its turn
    fond_.attendre();
}

std::shared_ptr<const sources::Source> Pipeline::construire_source() const {
    if (source_imposee_) return source_imposee_;
    std::string mode = env_ou_param(*store_, "VELK_WA_SOURCE", "source");
    std::string url = env_ou_param(*store_, "VELK_ATELIER_URL", "atelier_url");
    std::string jeton = env_ou_param(*store_, "VELK_AGENT_TOKEN", "atelier_jeton");
    // The workshop source needs the mode, the address and the token together; if one is missing,
    // the demo data loaded at construction serves instead.
    if (mode == "atelier" && !url.empty() && !jeton.empty())
        return std::make_shared<const sources::AtelierSource>(url, jeton);
    return demo_;
}

void Pipeline::reconfigurer() {
    // Built before the lock is taken, so that callers of source() wait only for a pointer
    // assignment.
    auto nouvelle = construire_source();
    {
        std::lock_guard<std::mutex> verrou(source_mutex_);
        source_ = nouvelle;
    }
    agent_->definir_source(nouvelle);
    agent_->configurer(profil());
}

// Returns a copy of the pointer, which keeps the source alive for its user even if reconfigurer
// replaces it meanwhile.
std::shared_ptr<const sources::Source> Pipeline::source() const {
    std::lock_guard<std::mutex> verrou(source_mutex_);
    return source_;
}

bool Pipeline::agent_actif() const {
    return agent_->actif();
}
std::string Pipeline::source_nom() const {
    return source()->nom();
}

Json Pipeline::horaires_actuels() const {
    return horaires::normaliser(store_->param_en_memoire("horaires", horaires::PAR_DEFAUT));
}

Json Pipeline::profil() const {
    const auto& defaut = agent::PROFIL_DEFAUT;
    return Json{{"entreprise", texte_param(*store_, "entreprise", defaut["entreprise"])},
                {"ville", texte_param(*store_, "ville", defaut["ville"])},
                {"assistant", texte_param(*store_, "assistant_nom", "")},
                {"ton", texte_param(*store_, "assistant_ton", "chaleureux")},
                {"connaissances", texte_param(*store_, "connaissances", "")},
                {"horaires", horaires::en_clair(horaires_actuels())}};
}

std::string Pipeline::reglage(const char* cle) const {
    return texte_param(*store_, cle, "");
}

Json Pipeline::meta_config() const {
    return Json{{"phone_id", texte_param(*store_, "meta_phone_id", "")},
                {"jeton", texte_param(*store_, "meta_jeton", "")},
                {"secret", texte_param(*store_, "meta_secret", "")},
                {"verif", texte_param(*store_, "meta_verif", "")}};
}

// Entries are created on first use and not erased, so the reference stays valid after
// verrous_mutex_ is released, for as long as the Pipeline lives.
std::mutex& Pipeline::_verrou(const std::string& tel) {
    std::lock_guard<std::mutex> verrou(verrous_mutex_);
    auto& place = verrous_[tel];
    if (!place) place = std::make_unique<std::mutex>();
    return *place;
}

std::string Pipeline::message_attente(Instant quand) const {
    return message_attente(horaires_actuels(), quand);
}

std::string Pipeline::message_attente(const Json& h, Instant quand) const {
    // With no next opening known there is no return time to announce, so the transfer message
    // serves then as well as during opening hours.
    if (horaires::ouvert(h, quand) || !horaires::prochaine_ouverture(h, quand))
        return std::string(agent::MSG_TRANSFERT);
    // For instance, "Équipe : absente, de retour demain à 9 h." is cut to "demain à 9 h" and ends
    // the sentence below; its own full stop goes because one is added there.
    std::string retour = horaires::situation(h, quand);
    if (retour.rfind(DEBUT_SITUATION, 0) == 0)
        retour.erase(0, std::string_view(DEBUT_SITUATION).size());
    while (!retour.empty() && retour.back() == '.') retour.pop_back();
    return "Merci pour votre message. Notre équipe est absente pour le moment ; "
           "elle vous répondra dès son retour, " +
           retour + ".";
}

Json Pipeline::recevoir(const std::string& tel, const std::string& texte, const std::string& canal,
                        const std::string& prenom) {
    std::string message = message_client(texte);
    return traiter(tel, message, canal, prenom, horloge_());
}

Json Pipeline::traiter(const std::string& tel, const std::string& message, const std::string& canal,
                       const std::string& prenom, Instant quand) {
    // Held through storing, turn and send, so that another message from the same number cannot
    // come between a question and its answer.
    std::lock_guard<std::mutex> verrou(_verrou(tel));
    bool whatsapp = canal == "whatsapp";
    auto arrivee = store_->recevoir(tel, message, whatsapp, texte::couper(prenom, MAX_PRENOM));
    // The stored conversation's channel, not the `canal` argument, decides where the answer goes.
    auto reception = apres_stockage(tel, whatsapp, arrivee.etat, arrivee.canal, quand);
    if (!reception.tour) return {{"repondu", false}};
    return tour(tel, reception);
}

void Pipeline::recevoir_en_fond(const std::string& tel, const std::string& texte,
                                const std::string& prenom) {
    Arrivant arrivant{tel, texte, prenom, horloge_()};
    try {
        // Passed without a move, so that the handler below still has the message to store.
        reception_.deposer(arrivant);
    } catch (const std::system_error& e) {
        // No thread to be had: storing it late beats losing it.
        journal("velk-whatsapp")
            ->warn("Fil de réception indisponible ({}), stockage direct", e.what());
        std::vector<Arrivant> seul{std::move(arrivant)};
        stocker_lot(seul);
    }
}

void Pipeline::stocker_lot(std::vector<Arrivant>& lot) noexcept {
    // A message joins the lot only when its number is free: no earlier
    // message of the lot, no turn queued, no lock held by a turn or a team
    // answer. Otherwise it waits behind them and is handled as recevoir
    // does, so that a number's messages and answers keep their order.
    std::set<std::string> vus;
    // Held until the commit is done and the turns are queued, so nobody else taking these locks
    // can act on the numbers in between.
    std::vector<std::unique_lock<std::mutex>> numeros;
    std::vector<const Arrivant*> admis;
    std::vector<std::pair<const Arrivant*, std::string>> differes;  // with the checked text
    std::vector<store::Store::Recu> recus;
    for (const auto& a : lot)
        sans_echec(a.tel, [&] {
            std::string message = message_client(a.texte);
            std::unique_lock<std::mutex> numero(_verrou(a.tel), std::defer_lock);
            // The order of the tests matters. The insertion comes first because this thread may
            // already hold the number's mutex, and trying to lock a std::mutex twice from one
            // thread is undefined. It also marks the number when the message is then deferred, so
            // a later one cannot overtake it: in a lot A1, B1, A2 with both numbers free, A1 and
            // B1 are admitted and A2 is deferred. try_lock keeps one busy number from holding up
            // the others.
            if (!vus.insert(a.tel).second || fond_.occupe(a.tel) || !numero.try_lock()) {
                differes.emplace_back(&a, std::move(message));
                return;
            }
            // recus, admis and the results read below share one index, so an admitted message must
            // enter both lists.
            recus.push_back({a.tel, std::move(message), texte::couper(a.prenom, MAX_PRENOM), true});
            admis.push_back(&a);
            numeros.push_back(std::move(numero));
        });
    auto resultats = stocker_ensemble(*store_, recus);
    for (std::size_t i = 0; i < resultats.size(); ++i)
        sans_echec(admis[i]->tel, [&] {
            // A message refused on its own is rethrown into sans_echec, which logs it and lets the
            // rest of the lot go on.
            if (auto* refus = std::get_if<std::exception_ptr>(&resultats[i]))
                std::rethrow_exception(*refus);
            const auto& arrivee = std::get<store::Store::Arrivee>(resultats[i]);
            auto reception =
                apres_stockage(admis[i]->tel, true, arrivee.etat, arrivee.canal, admis[i]->quand);
            if (reception.tour) tour_en_fond(admis[i]->tel, reception);
        });
    numeros.clear();
    // Queued in lot order under the same key as the turns above: A1's turn runs first, then A2 is
    // stored and answered. The captures are copies because the lot may be gone by then, and
    // `quand` keeps the arrival time.
    for (auto& [a, message] : differes)
        en_fond(a->tel, [this, tel = a->tel, message = std::move(message), prenom = a->prenom,
                         quand = a->quand] { traiter(tel, message, "whatsapp", prenom, quand); });
}

void Pipeline::tour_en_fond(const std::string& tel, const Reception& reception) {
    en_fond(tel, [this, tel, reception] {
        std::lock_guard<std::mutex> verrou(_verrou(tel));
        // The team may have taken the conversation since it was stored.
        if (store_->conversation(tel)["etat"] == "agent") tour(tel, reception);
    });
}

void Pipeline::en_fond(const std::string& tel, std::function<void()> etape) {
    // Ouvriers requires tasks that do not throw, so the failure handling is wrapped inside the
    // task itself.
    auto tache = [tel, etape = std::move(etape)] { sans_echec(tel, etape); };
    try {
        fond_.deposer(tel, tache);
    } catch (const std::system_error& e) {
        journal("velk-whatsapp")
            ->warn("Fil de réponse indisponible ({}), traitement direct", e.what());
        tache();
    }
}

Pipeline::Reception Pipeline::apres_stockage(const std::string& tel, bool whatsapp,
                                             const std::string& etat, const std::string& canal,
                                             Instant quand) {
    if (whatsapp && meta::est_compte_meta(tel)) {
        store_->ajouter(tel, "systeme", NOTE_META);
        return {quand, canal, false};
    }
    // In a state other than "agent" the message stays stored and the agent gives no answer.
    return {quand, canal, etat == "agent"};
}

Json Pipeline::tour(const std::string& tel, const Reception& reception) {
    // One reading of the hours for both texts, so they never disagree.
    Json h = horaires_actuels();
    std::string attente = message_attente(h, reception.quand);
    // The hours are judged at arrival, not when the turn runs: with closing at 18:00, a message of
    // 17:59 answered at 18:01 still counts as received during opening hours.
    auto resultat =
        agent_->repondre(tel, reception.quand, horaires::situation(h, reception.quand), attente);
    if (!resultat.texte.empty()) {
        // Stored before sending, so that a failed send leaves the answer in the conversation,
        // followed by the system note explaining it.
        store_->ajouter(tel, resultat.secours ? "auto" : "agent", resultat.texte);
        // Only ever set to WhatsApp, never back: the channel read on arrival holds.
        _envoyer(tel, resultat.texte, reception.canal);
    }
    return {{"repondu", !resultat.texte.empty()}, {"transfere", resultat.transfere}};
}

// Takes no lock and does not store the text: a caller that needs order with the agent's turns
// holds _verrou(tel) around it.
void Pipeline::envoyer(const std::string& tel, const std::string& texte) {
    _envoyer(tel, texte, store_->conversation(tel)["canal"].get<std::string>());
}

void Pipeline::_envoyer(const std::string& tel, const std::string& texte,
                        const std::string& canal) {
    // On another channel the stored message is the whole delivery.
    if (canal != "whatsapp") return;
    Json config = meta_config();
    std::string phone_id = config["phone_id"], jeton = config["jeton"];
    if (phone_id.empty() || jeton.empty()) {
        store_->ajouter(tel, "systeme", NOTE_NON_CONFIGURE);
        return;
    }
    try {
        // Only Meta's own errors become a note in the conversation; other exceptions pass to the
        // caller, which for a queued task means the log of sans_echec.
        meta::envoyer_texte(phone_id, jeton, tel, texte);
    } catch (const meta::ErreurMeta& e) {
        journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
        store_->ajouter(tel, "systeme", std::string("Non envoyé sur WhatsApp : ") + e.what());
    }
}

}  // namespace velk::app
