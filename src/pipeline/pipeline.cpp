#include "pipeline/pipeline.h"

#include <spdlog/logger.h>

#include <system_error>
#include <utility>

#include "agent/agent.h"
#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/ressources.h"
#include "commun/texte.h"
#include "horaires/horaires.h"
#include "meta/graph.h"
#include "meta/notifications.h"
#include "pipeline/configuration.h"
#include "sources/source.h"
#include "store/store.h"

namespace velk::app {

namespace {

constexpr std::size_t MAX_MESSAGE = 4000;
constexpr std::size_t MAX_PRENOM = 60;
constexpr const char* NOTE_META = "Notification de Meta : l'agent ne répond pas à ce compte.";
constexpr const char* NOTE_NON_CONFIGURE = "Non envoyé : WhatsApp (Meta) n'est pas configuré.";
constexpr const char* DEBUT_SITUATION = "Équipe : absente, de retour ";
constexpr const char* RAISON_ERREUR_INTERNE = "Agent indisponible (erreur interne).";
constexpr const char* RESUME_SANS_TOUR =
    "Message resté sans réponse de l'agent après un arrêt du programme.";
constexpr const char* NOTE_SANS_TOUR =
    "Le programme s'est arrêté avant que l'agent ne réponde à ce message : "
    "il attend une réponse de l'équipe.";
// Meta retries a notification for a week: its ids are kept a month.
constexpr auto GARDE_IDS_META = std::chrono::hours(24 * 30);
constexpr auto INTERVALLE_OUBLI = std::chrono::hours(24);

// A customer's text as stored: trimmed, then cut to MAX_MESSAGE code points.
std::string message_client(const std::string& texte) {
    std::string message = texte::couper(texte::rogner(texte), MAX_MESSAGE);
    if (message.empty()) throw Erreur(TypeErreur::invalide, "Message vide");
    return message;
}

// Runs a background step of `tel`'s work; a failure ends it, logged.
template <class Etape>
void sans_echec(const std::string& tel, Etape&& etape) noexcept {
    try {
        etape();
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Message de {} non traité : {}", tel, e.what());
    } catch (...) {
        journal("velk-whatsapp")->error("Message de {} non traité", tel);
    }
}

std::shared_ptr<const sources::DemoSource> charger_demo() {
    auto contenu = ressources::lire("data/demo.json");
    if (!contenu) throw std::runtime_error("Fichier de démonstration introuvable : data/demo.json");
    return std::make_shared<const sources::DemoSource>(*contenu);
}

}  // namespace

std::string _tel(std::string_view texte) {
    std::string numero = texte::chiffres(texte);
    if (numero.size() < 8 || numero.size() > 15)
        throw Erreur(TypeErreur::invalide, "Numéro invalide");
    return numero;
}

Pipeline::Pipeline(std::shared_ptr<store::Store> store,
                   std::shared_ptr<const Configuration> configuration, Horloge horloge,
                   std::shared_ptr<const sources::Source> source_imposee,
                   std::shared_ptr<agent::Agent> agent)
    : store_(std::move(store)),
      configuration_(std::move(configuration)),
      graph_(configuration_->url_graph()),
      horloge_(std::move(horloge)),
      source_imposee_(std::move(source_imposee)),
      demo_(charger_demo()) {
    source_ = construire_source();
    if (agent) {
        agent_ = std::move(agent);
    } else {
        agent_ =
            std::make_shared<agent::Agent>(*store_, source_, configuration_->profil(), nullptr,
                                           configuration_->cle_api(), configuration_->modele());
    }
    reconfigurer();
    reprendre_tours();
}

Pipeline::~Pipeline() {
    attendre_arriere_plan();
}

void Pipeline::attendre_arriere_plan() {
    reception_.attendre();  // first: a commit queues its turns
    numeros_.attendre();
}

bool Pipeline::arreter(std::chrono::milliseconds delai) {
    reception_.attendre();  // what is being acknowledged is committed
    return numeros_.arreter(delai);
}

std::shared_ptr<const sources::Source> Pipeline::construire_source() const {
    if (source_imposee_) return source_imposee_;
    auto reglages = configuration_->source();
    if (reglages.mode == "atelier" && !reglages.url.empty() && !reglages.jeton.empty())
        return std::make_shared<const sources::AtelierSource>(reglages.url, reglages.jeton);
    return demo_;
}

void Pipeline::reconfigurer() {
    auto nouvelle = construire_source();
    {
        std::lock_guard<std::mutex> verrou(source_mutex_);
        source_ = nouvelle;
    }
    agent_->definir_source(nouvelle);
    agent_->configurer(configuration_->profil());
}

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
    return configuration_->horaires();
}

std::string Pipeline::message_attente(Instant quand) const {
    return message_attente(horaires_actuels(), quand);
}

std::string Pipeline::message_attente(const Json& h, Instant quand) const {
    if (horaires::ouvert(h, quand) || !horaires::prochaine_ouverture(h, quand))
        return std::string(agent::MSG_TRANSFERT);
    std::string retour = horaires::situation(h, quand);
    if (retour.rfind(DEBUT_SITUATION, 0) == 0)
        retour.erase(0, std::string_view(DEBUT_SITUATION).size());
    while (!retour.empty() && retour.back() == '.') retour.pop_back();
    return "Merci pour votre message. Notre équipe est absente pour le moment ; "
           "elle vous répondra dès son retour, " +
           retour + ".";
}

BilanTour Pipeline::recevoir(const std::string& tel, const std::string& texte,
                             const std::string& canal, const std::string& prenom) {
    std::string message = message_client(texte);
    const Instant quand = horloge_();  // read before waiting for the number
    BilanTour resultat;
    pour_numero(tel, [&] { resultat = traiter(tel, message, canal, prenom, quand); });
    return resultat;
}

void Pipeline::pour_numero(const std::string& tel, const std::function<void()>& action) {
    numeros_.executer(tel, action);
}

BilanTour Pipeline::traiter(const std::string& tel, const std::string& message,
                            const std::string& canal, const std::string& prenom, Instant quand) {
    bool whatsapp = canal == "whatsapp";
    bool compte_meta = whatsapp && meta::est_compte_meta(tel);
    auto arrivee = store_->recevoir(
        {tel, message, texte::couper(prenom, MAX_PRENOM), whatsapp, "", !compte_meta});
    if (compte_meta) store_->ajouter(tel, "systeme", NOTE_META);
    if (!arrivee.tour) return {};
    return tour(tel, {arrivee.id, quand, arrivee.canal});
}

void Pipeline::recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages) {
    Livraison livraison{{}, horloge_(), {}};
    for (const auto& m : messages) {
        try {
            livraison.recus.push_back({m.tel, message_client(m.texte),
                                       texte::couper(m.prenom, MAX_PRENOM), true, m.id,
                                       !meta::est_compte_meta(m.tel)});
        } catch (const Erreur& e) {
            journal("velk-whatsapp")->warn("Message Meta de {} ignoré : {}", m.tel, e.what());
        }
    }
    if (livraison.recus.empty()) return;
    auto commis = livraison.fait.get_future();
    reception_.deposer(std::move(livraison));
    commis.get();
}

void Pipeline::stocker_lot(std::vector<Livraison>& lot) noexcept {
    std::vector<store::Store::Livraison> livraisons;
    livraisons.reserve(lot.size());
    for (auto& l : lot) livraisons.push_back(std::move(l.recus));
    std::vector<store::Store::Resultat> resultats;
    try {
        resultats = store_->recevoir(livraisons);
    } catch (...) {
        journal("velk-whatsapp")
            ->error("Messages WhatsApp non enregistrés ({} notifications)", lot.size());
        for (auto& l : lot) l.fait.set_exception(std::current_exception());
        return;
    }
    for (std::size_t i = 0; i < lot.size(); ++i) {
        if (auto* refus = std::get_if<std::exception_ptr>(&resultats[i])) {
            lot[i].fait.set_exception(*refus);
            continue;
        }
        const auto& arrivees = std::get<std::vector<store::Store::Arrivee>>(resultats[i]);
        for (std::size_t j = 0; j < arrivees.size(); ++j)
            apres_stockage(livraisons[i][j].telephone, arrivees[j], lot[i].quand);
        lot[i].fait.set_value();
    }
    oublier_vieux_ids();
}

void Pipeline::apres_stockage(const std::string& tel, const store::Store::Arrivee& arrivee,
                              Instant quand) {
    if (arrivee.doublon()) return;
    if (arrivee.tour)
        tour_en_fond(tel, arrivee.id, quand);
    else if (meta::est_compte_meta(tel))
        en_fond(tel, [this, tel] { store_->ajouter(tel, "systeme", NOTE_META); });
}

void Pipeline::oublier_vieux_ids() {
    const Instant maintenant = horloge_();
    if (maintenant - dernier_oubli_ < INTERVALLE_OUBLI) return;
    dernier_oubli_ = maintenant;
    try {
        store_->oublier_recus_meta(temps::formater(maintenant - GARDE_IDS_META));
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->warn("Anciens identifiants Meta non effacés : {}", e.what());
    }
}

void Pipeline::reprendre_tours() {
    const Instant maintenant = horloge_();
    for (const auto& t : store_->tours_en_attente()) {
        auto recu = temps::lire(t.recu);
        if (recu && maintenant - *recu <= DELAI_REPRISE)
            tour_en_fond(t.telephone, t.message_id, *recu);
        else
            en_fond(t.telephone,
                    [this, tel = t.telephone, id = t.message_id] { confier_a_l_equipe(tel, id); });
    }
}

void Pipeline::confier_a_l_equipe(const std::string& tel, long long message_id) {
    if (store_->conversation(tel).etat == "agent")
        store_->passer_a_humain(tel, "autre", RESUME_SANS_TOUR, "normale", std::nullopt,
                                NOTE_SANS_TOUR);
    store_->conclure_tour(tel, message_id);
}

void Pipeline::tour_en_fond(const std::string& tel, long long message_id, Instant quand) {
    en_fond(tel, [this, tel, message_id, quand] {
        auto conv = store_->conversation(tel);
        // The team may have taken the conversation since it was stored.
        if (conv.etat == "agent")
            tour(tel, {message_id, quand, conv.canal});
        else
            store_->conclure_tour(tel, message_id);
    });
}

void Pipeline::en_fond(const std::string& tel, std::function<void()> etape) {
    try {
        numeros_.deposer(tel, [tel, etape = std::move(etape)] { sans_echec(tel, etape); });
    } catch (const std::system_error& e) {
        // Still recorded as waiting: the next start takes it up.
        journal("velk-whatsapp")->error("Aucun fil pour le message de {} : {}", tel, e.what());
    }
}

BilanTour Pipeline::tour(const std::string& tel, const Tour& t) {
    // One reading of the hours for both texts, so they never disagree.
    Json h = horaires_actuels();
    std::string attente = message_attente(h, t.quand);
    auto resultat = repondre_ou_secours(tel, t, h, attente);
    if (resultat.texte.empty()) {
        store_->conclure_tour(tel, t.message_id);
        return {false, resultat.transfere};
    }
    try {
        store_->conclure_tour(tel, t.message_id, resultat.secours ? "auto" : "agent",
                              resultat.texte);
    } catch (const std::exception& e) {
        // The customer is answered all the same.
        journal("velk-whatsapp")->error("Réponse à {} non enregistrée : {}", tel, e.what());
    }
    _envoyer(tel, resultat.texte, t.canal);
    return {true, resultat.transfere};
}

agent::Resultat Pipeline::repondre_ou_secours(const std::string& tel, const Tour& t, const Json& h,
                                              const std::string& attente) {
    try {
        return agent_->repondre(tel, t.quand, horaires::situation(h, t.quand), attente,
                                t.message_id);
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Tour de l'agent pour {} interrompu : {}", tel, e.what());
    }
    try {
        return agent_->_secours(tel, RAISON_ERREUR_INTERNE, {}, attente);
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Transfert de {} à l'équipe impossible : {}", tel, e.what());
    }
    return {attente, false, {}, true};
}

Envoi Pipeline::envoyer(const std::string& tel, const std::string& texte) {
    return _envoyer(tel, texte, store_->conversation(tel).canal);
}

Envoi Pipeline::_envoyer(const std::string& tel, const std::string& texte,
                         const std::string& canal) {
    if (canal != "whatsapp") return {};
    auto lien = configuration_->meta();
    if (lien.phone_id.empty() || lien.jeton.empty()) {
        store_->ajouter(tel, "systeme", NOTE_NON_CONFIGURE);
        return {true, NOTE_NON_CONFIGURE};
    }
    try {
        graph_.envoyer_texte(lien.phone_id, lien.jeton, tel, texte);
    } catch (const meta::ErreurMeta& e) {
        journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
        std::string note = std::string("Non envoyé sur WhatsApp : ") + e.what();
        store_->ajouter(tel, "systeme", note);
        return {true, note};
    }
    return {true, {}};
}

}  // namespace velk::app
