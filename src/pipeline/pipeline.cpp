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
#include "pipeline/fichiers.h"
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
constexpr const char* RAISON_INTERROMPU =
    "envoi interrompu par l'arrêt du programme, sans réponse de Meta : réessayez";
constexpr const char* PREFIXE_NON_ENVOYE = "Non envoyé sur WhatsApp : ";
constexpr const char* NOTE_DEVANCEE =
    "Réponse préparée par l'agent, non envoyée : l'équipe a repris la conversation.";

constexpr const char* NON_WHATSAPP =
    "Les fichiers ne s'envoient que dans une conversation WhatsApp.";
constexpr std::size_t MAX_NOM_FICHIER = 200;

// A file that fetching again would not change (too heavy, not its type).
class RefusFichier : public Erreur {
  public:
    explicit RefusFichier(const std::string& raison) : Erreur(TypeErreur::invalide, raison) {}
};

std::string mega_octets(std::size_t n) {
    return std::to_string(n / (1024 * 1024)) + " Mo";
}

// What the team and the agent read of a file the team sent; the caption follows it.
std::string mention_equipe(const store::Store::Fichier& f) {
    return f.type == "image" ? "[L'équipe a envoyé une photo]"
                             : "[L'équipe a envoyé un document : " + f.nom + "]";
}

// A sender's file name as shown: its last path segment, without control
// characters, cut.
std::string nom_affiche(const std::string& brut, const std::string& defaut) {
    std::string nom = brut.substr(
        brut.find_last_of("/\\") == std::string::npos ? 0 : brut.find_last_of("/\\") + 1);
    std::erase_if(nom, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    nom = texte::couper(texte::rogner(nom), MAX_NOM_FICHIER);
    return nom.empty() ? defaut : nom;
}

// Meta's status names, in our states.
std::string etat_du_statut(const std::string& statut) {
    if (statut == "sent") return "envoye";
    if (statut == "delivered") return "distribue";
    if (statut == "read") return "lu";
    return "echec";
}

std::string modele_json(const Pipeline::ModeleAEnvoyer& m) {
    return Json{{"nom", m.nom}, {"langue", m.langue}, {"parametres", m.parametres}}.dump();
}

std::optional<Pipeline::ModeleAEnvoyer> lire_modele(const std::string& texte) {
    if (texte.empty()) return std::nullopt;
    Json j = Json::parse(texte, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Pipeline::ModeleAEnvoyer m{j.value("nom", ""), j.value("langue", ""), {}};
    for (const auto& p : j.value("parametres", Json::array()))
        if (p.is_string()) m.parametres.push_back(p.get<std::string>());
    return m;
}

std::shared_future<void> deja_fait() {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
}

// A customer's text as stored: trimmed, then cut to MAX_MESSAGE code points.
std::string message_client(const std::string& texte) {
    std::string message = texte::couper(texte::rogner(texte), MAX_MESSAGE);
    if (message.empty()) throw Erreur(TypeErreur::invalide, "Message vide");
    return message;
}

// Runs a background step of `tel`'s work; a failure ends it, logged.
template <class Etape>
void sans_echec(const Client& client, Etape&& etape) noexcept {
    const std::string& tel = client.telephone;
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
      demo_(charger_demo()),
      dossier_fichiers_(
          app::dossier_fichiers(std::filesystem::path(store_->chemin()).parent_path())) {
    source_ = construire_source();
    if (agent) {
        agent_ = std::move(agent);
    } else {
        agent_ = std::make_shared<agent::Agent>(source_, configuration_->profil(), nullptr,
                                                configuration_->cle_api(), configuration_->modele(),
                                                horloge_);
    }
    reconfigurer();
    lecteur_ = configuration_->suivre([this] { reconfigurer(); });
    reprendre_tours();
    if (configuration_->fichiers().actifs)
        for (const auto& f : store_->fichiers_en_attente())
            telecharger_en_fond(Client(f.telephone), f.id);
    // A send cut short by a stop may or may not have reached Meta: the team
    // decides whether to send it again.
    if (int n = store_->interrompre_envois(RAISON_INTERROMPU))
        journal("velk-whatsapp")
            ->warn("{} envoi(s) interrompu(s) par l'arrêt marqué(s) en échec", n);
}

Pipeline::~Pipeline() {
    {
        std::lock_guard verrou(pauses_mutex_);
        arret_ = true;
    }
    pauses_cv_.notify_all();
    attendre_arriere_plan();
}

void Pipeline::attendre_arriere_plan() {
    files_.attendre();
}

bool Pipeline::arreter(std::chrono::milliseconds delai) {
    {
        std::lock_guard verrou(pauses_mutex_);
        arret_ = true;
    }
    pauses_cv_.notify_all();
    return files_.arreter(delai);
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

BilanTour Pipeline::recevoir(const Client& client, const std::string& texte,
                             const std::string& canal, const std::string& prenom) {
    std::string message = message_client(texte);
    const Instant quand = horloge_();  // read before waiting for the number
    BilanTour resultat;
    files_.executer(client, File::tours,
                    [&] { resultat = traiter(client, message, canal, prenom, quand); });
    return resultat;
}

void Pipeline::pour_client(const Client& client, const std::function<void()>& action) {
    files_.executer(client, File::conversation, action);
}

BilanTour Pipeline::traiter(const Client& client, const std::string& message,
                            const std::string& canal, const std::string& prenom, Instant quand) {
    const std::string& tel = client.telephone;
    bool whatsapp = canal == "whatsapp";
    bool compte_meta = whatsapp && meta::est_compte_meta(tel);
    auto arrivee = store_->recevoir(
        {tel, message, texte::couper(prenom, MAX_PRENOM), whatsapp, "", !compte_meta});
    if (compte_meta) store_->ajouter(tel, "systeme", NOTE_META);
    if (!arrivee.tour) return {};
    return tour(client, {arrivee.id, quand, arrivee.canal});
}

void Pipeline::recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages,
                                 const std::vector<meta::StatutWhatsApp>& statuts) {
    const Instant quand = horloge_();
    std::vector<store::Store::StatutEnvoi> etats;
    for (const auto& s : statuts) etats.push_back({s.id, etat_du_statut(s.statut), s.raison});
    store::Store::Livraison recus;
    const bool fichiers = configuration_->fichiers().actifs;
    for (const auto& m : messages) {
        try {
            recus.push_back({m.tel, message_client(m.texte), texte::couper(m.prenom, MAX_PRENOM),
                             true, m.id, !meta::est_compte_meta(m.tel)});
            if (fichiers && m.media && !meta::est_compte_meta(m.tel))
                recus.back().fichier = store::Store::FichierRecu{
                    m.media->id, m.media->type, m.media->mime, nom_affiche(m.media->nom, "")};
        } catch (const Erreur& e) {
            journal("velk-whatsapp")->warn("Message Meta de {} ignoré : {}", m.tel, e.what());
        }
    }
    if (recus.empty() && etats.empty()) return;
    const auto arrivees = store_->recevoir(recus, etats);
    for (std::size_t i = 0; i < arrivees.size(); ++i)
        apres_stockage(Client(recus[i].telephone), arrivees[i], quand);
}

void Pipeline::apres_stockage(const Client& client, const store::Store::Arrivee& arrivee,
                              Instant quand) {
    if (arrivee.doublon()) {
        // Meta delivers again what we refused: the message may be stored
        // all the same, its turn not run (a failed sync after its commit).
        if (arrivee.tour_a_reprendre) tour_en_fond(client, arrivee.tour_a_reprendre, quand);
        return;
    }
    if (arrivee.fichier_id) telecharger_en_fond(client, arrivee.fichier_id);
    if (arrivee.tour)
        tour_en_fond(client, arrivee.id, quand);
    else if (meta::est_compte_meta(client.telephone))
        en_fond(client, File::conversation,
                [this, client] { store_->ajouter(client.telephone, "systeme", NOTE_META); });
}

void Pipeline::oublier_ids_meta() {
    store_->oublier_recus_meta(temps::formater(horloge_() - GARDE_IDS_META));
}

void Pipeline::reprendre_tours() {
    const Instant maintenant = horloge_();
    for (const auto& t : store_->tours_en_attente()) {
        auto recu = temps::lire(t.recu);
        const Client client(t.telephone);
        if (recu && maintenant - *recu <= DELAI_REPRISE)
            tour_en_fond(client, t.message_id, *recu);
        else
            en_fond(client, File::conversation,
                    [this, client, id = t.message_id] { confier_a_l_equipe(client, id); });
    }
}

void Pipeline::confier_a_l_equipe(const Client& client, long long message_id) {
    const std::string& tel = client.telephone;
    if (store_->conversation(tel).etat == "agent")
        store_->passer_a_humain(tel, "autre", RESUME_SANS_TOUR, "normale", std::nullopt,
                                NOTE_SANS_TOUR);
    store_->conclure_tour(tel, message_id);
}

void Pipeline::tour_en_fond(const Client& client, long long message_id, Instant quand) {
    en_fond(client, File::tours, [this, client, message_id, quand] {
        // A repeated delivery may queue it behind the turn that answers it.
        if (!store_->tour_attendu(message_id)) return;
        auto conv = store_->conversation(client.telephone);
        // The team may have taken the conversation since it was stored.
        if (conv.etat == "agent")
            tour(client, {message_id, quand, conv.canal});
        else
            pour_client(client, [&] { store_->conclure_tour(client.telephone, message_id); });
    });
}

void Pipeline::en_fond(const Client& client, File file, std::function<void()> etape) {
    try {
        files_.deposer(client, file,
                       [client, etape = std::move(etape)] { sans_echec(client, etape); });
    } catch (const std::system_error& e) {
        // Still recorded as waiting: the next start takes it up.
        journal("velk-whatsapp")
            ->error("Aucun fil pour le message de {} : {}", client.telephone, e.what());
    }
}

BilanTour Pipeline::tour(const Client& client, const Tour& t) {
    const std::string& tel = client.telephone;
    // One reading of the hours for both texts, so they never disagree.
    Json h = horaires_actuels();
    std::string attente = message_attente(h, t.quand);
    if (t.canal == "whatsapp" && agent_->actif()) {
        // The customer sees "read" and "typing..." while the model works.
        try {
            if (auto id = store_->meta_id_recu(t.message_id)) signaler_lecture(client, *id, true);
        } catch (const std::exception& e) {
            journal("velk-whatsapp")->warn("Accusé de lecture pour {} omis : {}", tel, e.what());
        }
    }
    // What the team does from here on wins over this turn's answer.
    const auto depuis = store_->repere(tel);
    const bool par_meta = t.canal == "whatsapp" && configuration_->meta().peut_envoyer();
    agent::Decision decision = decider(client, t, h, attente);
    auto issue = conclure(client, t, decision, depuis, par_meta);
    if (!issue) {
        // The decision could not be stored (a hand-off refused, say): the
        // customer still gets the waiting message and the team the conversation.
        decision = agent::Agent::_secours({}, RAISON_ERREUR_INTERNE, attente);
        issue = conclure(client, t, decision, depuis, par_meta);
    }
    if (issue && issue->devancee) {
        journal("velk-whatsapp")->info("Réponse de l'agent à {} non envoyée : l'équipe a agi", tel);
        return {false, false};
    }
    if (decision.texte.empty()) return {false, decision.transfere()};
    // Unrecorded (the database refuses every write), the customer is answered all the same.
    const long long reponse = issue ? issue->reponse : 0;
    if (par_meta)
        files_.executer(client, File::envois,
                        [&] { expedier(client, reponse, decision.texte, std::nullopt); });
    else if (t.canal == "whatsapp")
        store_->ajouter(tel, "systeme", NOTE_NON_CONFIGURE);
    return {true, decision.transfere()};
}

std::optional<store::Store::IssueTour> Pipeline::conclure(const Client& client, const Tour& t,
                                                          const agent::Decision& decision,
                                                          const store::Store::Repere& depuis,
                                                          bool par_meta) {
    store::Store::ConclusionAgent c;
    if (!decision.texte.empty()) {
        c.auteur = decision.secours ? "auto" : "agent";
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
        pour_client(client,
                    [&] { issue = store_->conclure_tour(client.telephone, t.message_id, c); });
        return issue;
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Tour de l'agent pour {} non enregistré : {}", client.telephone, e.what());
        return std::nullopt;
    }
}

agent::Decision Pipeline::decider(const Client& client, const Tour& t, const Json& h,
                                  const std::string& attente) {
    try {
        return agent_->repondre({client.telephone,
                                 store_->messages(client.telephone, 0, agent::HISTORIQUE_MAX),
                                 t.message_id, t.quand, horaires::situation(h, t.quand), attente});
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Tour de l'agent pour {} interrompu : {}", client.telephone, e.what());
    }
    return agent::Agent::_secours({}, RAISON_ERREUR_INTERNE, attente);
}

void Pipeline::expedier(const Client& client, long long message_id, const std::string& texte,
                        const std::optional<ModeleAEnvoyer>& modele,
                        const std::optional<store::Store::Fichier>& fichier) {
    const std::string& tel = client.telephone;
    auto lien = configuration_->meta();
    if (!lien.peut_envoyer()) {
        store_->envoi_echoue(message_id, "WhatsApp (Meta) n'est pas configuré", NOTE_NON_CONFIGURE);
        return;
    }
    std::vector<std::chrono::milliseconds> pauses;
    {
        std::lock_guard verrou(pauses_mutex_);
        pauses = pauses_envoi_;
    }
    for (std::size_t essai = 0;; ++essai) {
        try {
            std::string meta_id =
                fichier  ? expedier_fichier(client, lien, texte, *fichier)
                : modele ? graph_.envoyer_modele(lien.phone_id, lien.jeton, tel, modele->nom,
                                                 modele->langue, modele->parametres)
                         : graph_.envoyer_texte(lien.phone_id, lien.jeton, tel, texte);
            store_->envoi_accepte(message_id, meta_id);
            return;
        } catch (const meta::ErreurMeta& e) {
            if (meta::reessayable(e) && essai < pauses.size()) {
                journal("velk-whatsapp")
                    ->warn("Envoi Meta vers {} échoué, nouvel essai : {}", tel, e.what());
                if (pause_avant_reprise(pauses[essai])) continue;
            }
            journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
            store_->envoi_echoue(message_id, e.what(), PREFIXE_NON_ENVOYE + std::string(e.what()));
            return;
        } catch (const Erreur& e) {
            // The kept file could not be read back: sending again would not help.
            journal("velk-whatsapp")->warn("Envoi Meta vers {} échoué : {}", tel, e.what());
            store_->envoi_echoue(message_id, e.what(), PREFIXE_NON_ENVOYE + std::string(e.what()));
            return;
        }
    }
}

std::string Pipeline::expedier_fichier(const Client& client, const ReglagesMeta& lien,
                                       const std::string& texte, const store::Store::Fichier& f) {
    std::string octets = lire_fichier(dossier_fichiers_, f.stockage);
    // The caption is what follows the mention in the stored text.
    std::string mention = mention_equipe(f);
    std::string legende =
        texte.starts_with(mention) ? texte::rogner(texte.substr(mention.size())) : "";
    std::string media_id = graph_.televerser(lien.phone_id, lien.jeton, octets, f.mime, f.nom);
    return graph_.envoyer_media(lien.phone_id, lien.jeton, client.telephone, f.type, media_id,
                                legende, f.nom);
}

bool Pipeline::pause_avant_reprise(std::chrono::milliseconds pause) {
    std::unique_lock verrou(pauses_mutex_);
    return !pauses_cv_.wait_for(verrou, pause, [this] { return arret_; });
}

void Pipeline::regler_pauses_envoi(std::vector<std::chrono::milliseconds> pauses) {
    std::lock_guard verrou(pauses_mutex_);
    pauses_envoi_ = std::move(pauses);
}

std::shared_future<void> Pipeline::expedier_en_fond(
    const Client& client, long long message_id, const std::string& texte,
    const std::optional<ModeleAEnvoyer>& modele,
    const std::optional<store::Store::Fichier>& fichier) {
    // Dropped unsent (a stop), the promise breaks: the future is ready all
    // the same, and the next start marks the send interrupted.
    auto fait = std::make_shared<std::promise<void>>();
    auto futur = fait->get_future().share();
    en_fond(client, File::envois, [this, client, message_id, texte, modele, fichier, fait] {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{*fait};
        expedier(client, message_id, texte, modele, fichier);
    });
    return futur;
}

Pipeline::EnvoiEquipe Pipeline::envoyer_equipe(const Client& client, const std::string& texte,
                                               long long utilisateur_id,
                                               const std::optional<ModeleAEnvoyer>& modele) {
    const std::string& tel = client.telephone;
    const std::string canal = store_->conversation(tel).canal;
    auto lien = configuration_->meta();
    if (canal != "whatsapp" || !lien.peut_envoyer()) {
        const long long id = store_->ajouter(tel, "technicien", texte, utilisateur_id);
        if (canal == "whatsapp") store_->ajouter(tel, "systeme", NOTE_NON_CONFIGURE);
        return {id, deja_fait()};
    }
    const long long id = store_->ajouter_a_envoyer(tel, "technicien", texte, utilisateur_id,
                                                   modele ? modele_json(*modele) : "");
    return {id, expedier_en_fond(client, id, texte, modele)};
}

std::shared_future<void> Pipeline::reessayer(long long message_id) {
    auto a = store_->a_envoyer(message_id);
    if (!a || a->auteur != "technicien" || !a->envoi)
        throw Erreur(TypeErreur::introuvable, "Message introuvable");
    if (a->envoi->etat != "echec") throw Erreur(TypeErreur::invalide, "Message non en échec");
    store_->envoi_commence(message_id);
    return expedier_en_fond(Client(a->telephone), message_id, a->texte, lire_modele(a->modele),
                            store_->fichier_du_message(message_id));
}

void Pipeline::verifier_fichier_equipe(const std::string& octets) {
    if (octets.empty()) throw Erreur(TypeErreur::invalide, "Choisissez un fichier à envoyer.");
    const std::string mime = type_envoyable(octets);
    if (mime.empty())
        throw Erreur(TypeErreur::invalide,
                     "Fichier refusé : seules les photos JPEG ou PNG et les documents PDF "
                     "peuvent être envoyés.");
    const bool photo = mime != "application/pdf";
    const std::size_t max = photo ? MAX_PHOTO_EQUIPE : MAX_PDF_EQUIPE;
    if (octets.size() > max)
        throw Erreur(TypeErreur::invalide,
                     std::string(photo ? "Photo trop lourde" : "PDF trop lourd") + " : " +
                         mega_octets(max) + " au plus.");
}

Pipeline::EnvoiEquipe Pipeline::envoyer_fichier_equipe(const Client& client,
                                                       const std::string& octets,
                                                       const std::string& nom,
                                                       const std::string& legende,
                                                       long long utilisateur_id) {
    const std::string& tel = client.telephone;
    const std::string mime = type_envoyable(octets);
    const bool photo = mime != "application/pdf";
    if (store_->conversation(tel).canal != "whatsapp")
        throw Erreur(TypeErreur::invalide, NON_WHATSAPP);

    store::Store::Fichier f;
    f.type = photo ? "image" : "document";
    f.mime = mime;
    f.nom = nom_affiche(nom, photo ? "photo" : "document.pdf");
    f.taille = static_cast<long long>(octets.size());
    f.stockage = ecrire_fichier(dossier_fichiers_, octets);
    std::string texte = mention_equipe(f);
    const std::string l = texte::couper(texte::rogner(legende), meta::LONGUEUR_MAX_LEGENDE);
    if (!l.empty()) texte += " " + l;
    long long id = 0;
    try {
        id = store_->ajouter_fichier_a_envoyer(tel, texte, utilisateur_id, f);
    } catch (...) {
        effacer_fichier(dossier_fichiers_, f.stockage);
        throw;
    }
    f.id = 0;
    f.message_id = id;
    return {id, expedier_en_fond(client, id, texte, std::nullopt, f)};
}

void Pipeline::reprendre_fichier(long long fichier_id) {
    auto f = store_->fichier(fichier_id);
    if (!f || f->sens != "recu") throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    if (store_->fichier_a_reprendre(fichier_id))
        telecharger_en_fond(Client(f->telephone), fichier_id);
}

void Pipeline::regler_pauses_fichiers(std::vector<std::chrono::milliseconds> pauses) {
    std::lock_guard verrou(pauses_mutex_);
    pauses_fichiers_ = std::move(pauses);
}

void Pipeline::regler_delai_fichier(std::chrono::milliseconds delai) {
    std::lock_guard verrou(pauses_mutex_);
    delai_fichier_ = delai;
}

void Pipeline::telecharger_en_fond(const Client& client, long long fichier_id) {
    en_fond(client, File::fichiers, [this, fichier_id] { telecharger(fichier_id); });
}

void Pipeline::telecharger(long long fichier_id) {
    std::vector<std::chrono::milliseconds> pauses;
    {
        std::lock_guard verrou(pauses_mutex_);
        pauses = pauses_fichiers_;
    }
    for (std::size_t essai = 0;; ++essai) {
        auto f = store_->fichier(fichier_id);
        if (!f || f->etat != "attente" || !configuration_->fichiers().actifs) return;
        bool definitif = false;
        std::string raison;
        try {
            auto lien = configuration_->meta();
            if (lien.jeton.empty()) throw RefusFichier("WhatsApp (Meta) n'est pas configuré");
            telecharger_une_fois(*f, lien);
            return;
        } catch (const RefusFichier& e) {
            definitif = true;
            raison = e.what();
        } catch (const meta::ErreurMeta& e) {
            // Only a refusal of the bytes themselves is final; an address
            // that expired or a slow answer may pass with a fresh address.
            definitif = e.type() == TypeErreur::invalide && e.statut_http() == 0;
            raison = e.what();
        } catch (const std::exception& e) {
            raison = e.what();
        }
        const bool encore = !definitif && essai < pauses.size();
        journal("velk-whatsapp")
            ->warn("Fichier {} de {} non récupéré{} : {}", fichier_id, f->telephone,
                   encore ? ", nouvel essai" : "", raison);
        store_->fichier_echoue(fichier_id, raison, !encore);
        // Stopped during the pause, it stays waiting: the next start fetches it.
        if (!encore || !pause_avant_reprise(pauses[essai])) return;
    }
}

void Pipeline::telecharger_une_fois(const store::Store::Fichier& f, const ReglagesMeta& lien) {
    const std::size_t max = taille_max_media(f.type);
    if (max == 0) throw RefusFichier("type de fichier non pris en charge");
    auto info = graph_.info_media(f.media_id, lien.jeton);
    if (info.taille > static_cast<long long>(max))
        throw RefusFichier("fichier trop lourd : " + mega_octets(max) + " au plus pour ce type");
    if (info.url.empty())
        throw meta::ErreurMeta(TypeErreur::indisponible, "adresse du fichier absente");
    std::string mime = f.mime.empty() ? texte::minuscules(info.mime) : f.mime;
    mime = texte::rogner(mime.substr(0, mime.find(';')));
    std::chrono::milliseconds delai;
    {
        std::lock_guard verrou(pauses_mutex_);
        delai = delai_fichier_;
    }
    std::string octets = graph_.telecharger(info.url, lien.jeton, max, delai);
    if (!signature_conforme(mime, octets))
        throw RefusFichier("le contenu ne correspond pas au type déclaré (" + mime + ")");
    std::string nom = ecrire_fichier(dossier_fichiers_, octets);
    try {
        store_->fichier_pret(f.id, nom, mime, static_cast<long long>(octets.size()));
    } catch (...) {
        effacer_fichier(dossier_fichiers_, nom);
        throw;
    }
}

int Pipeline::balayer_fichiers() {
    const int jours = configuration_->fichiers().jours;
    const std::string avant = temps::formater(horloge_() - std::chrono::days(jours));
    constexpr long long PAGE = 500;
    int n = 0;
    for (;;) {
        auto liste = store_->fichiers_gardes_avant(avant, PAGE);
        for (const auto& f : liste) {
            effacer_fichier(dossier_fichiers_, f.stockage);
            store_->fichier_efface(f.id);
            ++n;
        }
        if (static_cast<long long>(liste.size()) < PAGE) break;
    }
    if (n) journal("velk-whatsapp")->info("{} fichier(s) de plus de {} jours effacé(s)", n, jours);
    return n;
}

void Pipeline::signaler_lecture(const Client& client, const std::string& meta_id, bool saisie) {
    const std::string& tel = client.telephone;
    auto lien = configuration_->meta();
    if (!lien.accuses_lecture || !lien.peut_envoyer()) return;
    // Its own queue: it never waits for the number's turn, nor delays it.
    en_fond(client, File::lectures, [this, tel, meta_id, saisie, lien] {
        try {
            graph_.marquer_lu(lien.phone_id, lien.jeton, meta_id, saisie);
        } catch (const meta::ErreurMeta& e) {
            journal("velk-whatsapp")
                ->warn("Accusé de lecture pour {} non envoyé : {}", tel, e.what());
        }
    });
}

}  // namespace velk::app
