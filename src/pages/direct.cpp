/*
 * Turns changes reported by the store into server-sent events for the console's open tabs. The
 * store's callback only queues a batch under the mutex; one thread takes everything queued,
 * publishes message and conversation events, then the counters if a stream is open. The queue and
 * the busy and stop flags are shared under that mutex, and one condition variable serves both the
 * thread and those waiting for it to drain. The stream route checks the login, picks a resume
 * point and hands the stream a test of its session.
 */
#include "pages/direct.h"

#include <charconv>
#include <map>

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "commun/texte.h"
#include "pages/console.h"
#include "pages/sessions.h"
#include "store/store.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// Accepts a whole decimal number or nothing: "42" gives 42, while "42x", " 42", an empty text or a
// value too big for long long give nullopt.
std::optional<long long> entier(const std::string& texte) {
    long long v = 0;
    auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
    if (err != std::errc() || fin != texte.data() + texte.size() || texte.empty())
        return std::nullopt;
    return v;
}

}  // namespace

// Defined here, where Direct is a complete type, because the unique_ptr members need that to
// destroy what they own.
Contexte::Contexte() = default;
Contexte::~Contexte() = default;

Direct::Direct(std::shared_ptr<store::Store> store, web::FluxEvenements::Reglages reglages,
               SurAttente sur_attente)
    : store_(std::move(store)), flux_(reglages), sur_attente_(std::move(sur_attente)) {
    fil_ = std::thread([this] { boucle(); });
    suivi_ = store_->suivre_changements(
        [this](const std::vector<store::Changement>& changements) { recevoir(changements); });
}

Direct::~Direct() {
    // The subscription goes before the stop flag is set, so changes are no longer followed once
    // the thread is told to end.
    suivi_.reset();
    {
        std::lock_guard verrou(mutex_);
        arret_ = true;
    }
    cv_.notify_all();
    fil_.join();
}

void Direct::recevoir(const std::vector<store::Changement>& changements) {
    {
        std::lock_guard verrou(mutex_);
        file_.push_back(changements);
    }
    cv_.notify_all();
}

void Direct::attendre() {
    std::unique_lock verrou(mutex_);
    // An empty queue is not enough: the thread empties it before publishing, and occupe_ covers
    // the batch it still holds.
    cv_.wait(verrou, [this] { return file_.empty() && !occupe_; });
}

void Direct::boucle() {
    for (;;) {
        std::vector<store::Changement> lot;
        {
            std::unique_lock verrou(mutex_);
            cv_.wait(verrou, [this] { return arret_ || !file_.empty(); });
            // Stopping wins over queued batches, which are then dropped unpublished.
            if (arret_) return;
            // Everything waiting goes out together, with one reading of the counters.
            for (auto& c : file_) lot.insert(lot.end(), c.begin(), c.end());
            file_.clear();
            occupe_ = true;
        }
        // An exception leaving the thread would end the process; caught here, it costs the rest of
        // this batch and the loop goes on to clear occupe_.
        try {
            publier(lot);
            if (flux_.nombre() > 0) publier_compteurs();
        } catch (const std::exception& e) {
            journal("velk-whatsapp")->warn("Événements de la console non publiés : {}", e.what());
        }
        {
            std::lock_guard verrou(mutex_);
            occupe_ = false;
        }
        cv_.notify_all();
    }
}

namespace {

// The first words of the customer's latest message, for a notification.
constexpr std::size_t MOTS_NOTIFICATION = 80;

// Searches backwards through at most ten messages, and gives an empty text when none of them is
// the customer's.
std::string premiers_mots(const store::Store& store, const std::string& tel) {
    const Json messages = store.messages(tel, 0, 10);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if ((*it).value("auteur", "") == "client")
            return texte::couper((*it).value("texte", ""), MOTS_NOTIFICATION);
    return "";
}

}  // namespace

// Message events go out first, one per change that carries a message, then one conversation event
// per phone number. Changes A (waiting), B, A (assigned to 7) give two conversation events: A with
// alerte true and attribuee_a 7, then B.
void Direct::publier(const std::vector<store::Changement>& changements) {
    struct Resume {
        bool alerte = false;
        std::optional<long long> attribuee_a;
    };
    std::vector<std::string> ordre;  // conversations, in the order of their first change
    std::map<std::string, Resume> resumes;
    for (const auto& c : changements) {
        if (!resumes.count(c.telephone)) ordre.push_back(c.telephone);
        auto& r = resumes[c.telephone];
        r.alerte = r.alerte || c.attend_equipe;
        // The last assignment in the batch wins, whereas alerte stays true once any change sets
        // it.
        if (c.attribuee_a) r.attribuee_a = c.attribuee_a;
        if (c.message_id)
            flux_.publier("message", Json{{"tel", c.telephone},
                                          {"id", c.message_id},
                                          {"auteur", c.auteur ? Json(*c.auteur) : Json()}}
                                         .dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    for (const auto& tel : ordre) {
        const auto& r = resumes[tel];
        Json donnees = {{"tel", tel}, {"alerte", r.alerte}};
        if (r.attribuee_a) donnees["attribuee_a"] = *r.attribuee_a;
        if (r.alerte || r.attribuee_a) {
            // A conversation not found becomes an empty one, so the name below falls back to "+"
            // and the number.
            const auto conv = store_->trouver_conversation(tel).value_or(store::Conversation{});
            donnees["nom"] = conv.prenom && !conv.prenom->empty() ? *conv.prenom : "+" + tel;
            donnees["urgent"] = conv.urgence == Urgence::haute;
            if (sur_attente_) sur_attente_(donnees["nom"], donnees["urgent"]);
            donnees["extrait"] = premiers_mots(*store_, tel);
        }
        // Invalid UTF-8 is replaced, since a strict dump would throw and lose the batch's
        // remaining events.
        flux_.publier("conversation", donnees.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

void Direct::publier_compteurs() {
    std::string texte = compteurs(*store_).dump();
    // Identical JSON means no counter moved, so nothing is sent. Only the thread touches
    // compteurs_, hence no lock.
    if (texte == compteurs_) return;
    compteurs_ = texte;
    flux_.publier("compteurs", texte);
}

void api_flux(Contexte& ctx, Echange& e) {
    if (!e.moi() || !ctx.direct) throw Erreur(TypeErreur::refus, "Connexion requise");
    const long long uid = e.moi()->at("id").get<long long>();
    // A reconnecting browser sends this header itself while its URL keeps the old depuis, so the
    // header comes first; a missing or malformed one falls back to the query.
    std::optional<long long> depuis = entier(e.entete("Last-Event-ID"));
    if (!depuis) depuis = e.requete_entier("depuis");
    // A stream ends with its session: a logout, a password change elsewhere,
    // a deactivation.
    auto valide = [store = ctx.store, horloge = ctx.horloge_unix, sid = id_session(e), uid] {
        auto fiche = store->session(sid, horloge());
        if (!fiche || fiche->utilisateur_id != uid) return false;
        auto u = store->utilisateur(uid);
        return u && (*u)["actif"] == 1;
    };
    // The test is moved into the stream with its own copies of the store pointer, clock and
    // session id, so it does not depend on this request's objects.
    switch (ctx.direct->flux().ouvrir(e, uid, depuis, std::move(valide))) {
        case web::FluxEvenements::Ouverture::ouvert:
            return;
        case web::FluxEvenements::Ouverture::trop_pour_utilisateur:
            e.en_tete("Retry-After", "60");
            return e.texte(429, "Trop d'onglets de la console ouverts pour ce compte.");
        case web::FluxEvenements::Ouverture::trop:
            e.en_tete("Retry-After", "60");
            return e.texte(503, "Trop d'onglets de la console ouverts.");
    }
}

}  // namespace velk::pages
