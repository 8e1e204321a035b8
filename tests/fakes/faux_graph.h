// In-process stand-in for Meta's Graph API on 127.0.0.1. Answers the calls
// of the WhatsApp client with plausible success bodies unless told otherwise
// (each sent message gets an id of its own, "wamid.FAUX0001" onwards; a read
// receipt gets {"success": true}; the template list holds two templates), and
// records every request. It also plays Meta's status notifications, posted
// signed to the program's webhook. Thread-safe.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/serveur_local.h"

namespace velk::fakes {

// One request as the fake received it (shared by the fakes of outside services).
struct RequeteRecue {
    std::string methode;
    std::string chemin;     // decoded path, without the query
    std::string cible;      // path and query exactly as sent
    httplib::Params query;  // decoded query parameters
    httplib::Headers entetes;
    std::string corps;
    httplib::MultipartFormDataMap parties;  // a multipart body's parts
    bool a_entete(const std::string& nom) const { return entetes.count(nom) > 0; }
    std::string entete(const std::string& nom) const {
        auto it = entetes.find(nom);
        return it == entetes.end() ? std::string() : it->second;
    }
};

// A canned answer.
struct Reponse {
    int statut = 200;
    std::string corps;
    std::string type = "application/json";
    std::chrono::milliseconds attente{0};  // delay before the answer
};

class FauxGraph {
  public:
    static constexpr const char* VERSION = "/v23.0";

    FauxGraph();
    ~FauxGraph();

    // Base address including the version path, as VELK_WA_GRAPH_URL expects it.
    std::string url() const { return serveur_.url() + VERSION; }

    // Replaces the answer to `methode` on `chemin` (path after the version,
    // e.g. "/123/messages").
    void repondre(const std::string& methode, const std::string& chemin, Reponse reponse);
    // Meta's error body: {"error": {"message", "type", "code", "error_data": {"details"}}}.
    void erreur(const std::string& methode, const std::string& chemin, int statut, long long code,
                const std::string& message, const std::string& details = "");
    // A proxy's HTML page with status 502.
    void html_502(const std::string& methode, const std::string& chemin);
    // Waits before answering as usual (cut short when the fake is destroyed).
    void lent(const std::string& methode, const std::string& chemin, std::chrono::milliseconds d);
    // Answers the next requests to `methode` on `chemin` with `reponses`, in
    // order, then as before.
    void suite(const std::string& methode, const std::string& chemin,
               std::vector<Reponse> reponses);
    // Holds every message send (read receipts go on) until liberer(), as a
    // hanging Meta does.
    void retenir();
    void liberer();
    // Returns once `n` sends are held (false after 10 s).
    bool attendre_retenus(int n);

    // ---- files ----
    // Serves media `id`: GET /<id> gives Meta's description (its address on
    // this fake, each time a new one, the type and the declared size, by
    // default the bytes' own), and that address answers the bytes to a
    // bearer token only.
    void media(const std::string& id, std::string octets, std::string mime,
               long long taille_declaree = -1);
    // The next `n` addresses given for `id` have expired by the time they are
    // read (404, as Meta's do after a few minutes).
    void expirer(const std::string& id, int n = 1);
    // Reading the bytes of `id` waits `d` first.
    void media_lent(const std::string& id, std::chrono::milliseconds d);
    // Uploads received (POST /<phone_id>/media), each given "media.FAUX0001" onwards.
    std::vector<RequeteRecue> televersements() const;
    // Reads of the bytes of any media.
    int lectures_media() const;

    std::vector<RequeteRecue> requetes() const;
    RequeteRecue derniere() const;  // throws when nothing was received
    // The message sends only (POST .../messages without a read receipt), and
    // the read receipts only.
    std::vector<RequeteRecue> envois() const;
    std::vector<RequeteRecue> lectures() const;

    // Meta's status notification for our message `id` (sent, delivered, read,
    // failed; a failure with its error code and title), for number `phone_id`.
    // A signed-notification body carrying one customer text message.
    static std::string notification_message(const std::string& phone_id, const std::string& tel,
                                            const std::string& id, const std::string& texte);
    // The same for a file message: `type` (image, audio, video, document,
    // sticker) with its media id and declared type; a voice note is an audio
    // with "voice": true.
    static std::string notification_media(const std::string& phone_id, const std::string& tel,
                                          const std::string& id, const std::string& type,
                                          const std::string& media_id, const std::string& mime,
                                          const std::string& legende = "",
                                          const std::string& nom = "", bool vocal = false);
    static std::string notification_statut(const std::string& phone_id, const std::string& id,
                                           const std::string& statut, long long code = 0,
                                           const std::string& titre = "");
    // Posts `corps` to the webhook at 127.0.0.1:port, signed with `secret`;
    // returns the HTTP status (0 when no answer came).
    static int notifier(int port, const std::string& secret, const std::string& corps);

  private:
    Reponse par_defaut(const std::string& methode, const std::string& chemin) const;
    void traiter(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex verrou_;
    std::condition_variable arret_cv_;
    bool arret_ = false;
    std::map<std::pair<std::string, std::string>, Reponse> reponses_;
    std::vector<RequeteRecue> requetes_;
    int envoyes_ = 0;  // ids given to sent messages
    std::map<std::pair<std::string, std::string>, std::deque<Reponse>> suites_;
    bool retenue_ = false;
    int retenus_ = 0;
    std::condition_variable retenus_cv_;
    struct Media {
        std::string octets, mime;
        long long taille = 0;
        int adresses = 0, expirees_jusqu_a = 0;
        std::chrono::milliseconds attente{0};
    };
    // Answers the file routes; false for any other request.
    bool traiter_media(const httplib::Request& req, const std::string& chemin,
                       httplib::Response& res, std::unique_lock<std::mutex>& garde);
    std::map<std::string, Media> medias_;
    int televerses_ = 0;
    int lectures_media_ = 0;
    ServeurLocal serveur_;  // last: stopped first, before the state it uses
};

// Records a request in the shape above.
RequeteRecue enregistrer(const httplib::Request& req);

}  // namespace velk::fakes
