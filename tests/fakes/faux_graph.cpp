/*
 * Plays the Graph API on a local HTTP server and builds the signed notifications it would send.
 * One handler takes every request, records it, then picks the answer: media handling unless a
 * fixed answer exists for that path, then a queued answer, the fixed one, and last a default. One
 * mutex guards all the state shared by the test and the handlers. One condition variable wakes
 * handlers that are held or delayed, and another tells the test how many sends are held.
 */
#include "fakes/faux_graph.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commun/crypto.h"

namespace velk::fakes {

RequeteRecue enregistrer(const httplib::Request& req) {
    return {req.method, req.path, req.target, req.params, req.headers, req.body, req.files};
}

FauxGraph::FauxGraph() {
    auto gestion = [this](const httplib::Request& req, httplib::Response& res) {
        traiter(req, res);
    };
    auto& s = serveur_.serveur();
    // Every path goes to the same handler, so traiter does the routing and a test can prepare an
    // answer for any path without a new route.
    s.Get(".*", gestion);
    s.Post(".*", gestion);
    s.Delete(".*", gestion);
    serveur_.demarrer();
}

FauxGraph::~FauxGraph() {
    {
        std::lock_guard garde(verrou_);
        // Ends every wait at once, whether a held send, a slow answer or a slow media, so that no
        // handler is left sleeping while the server stops.
        arret_ = true;
    }
    arret_cv_.notify_all();
}

void FauxGraph::repondre(const std::string& methode, const std::string& chemin, Reponse reponse) {
    std::lock_guard garde(verrou_);
    // A fixed answer serves every matching request until another replaces it. The key is the path
    // as traiter looks it up, with the VERSION prefix removed.
    reponses_[{methode, chemin}] = std::move(reponse);
}

void FauxGraph::erreur(const std::string& methode, const std::string& chemin, int statut,
                       long long code, const std::string& message, const std::string& details) {
    // The ordered type writes members in the order they were added, so error_data, when there are
    // details, comes before fbtrace_id.
    nlohmann::ordered_json e = {{"message", message}, {"type", "OAuthException"}, {"code", code}};
    if (!details.empty())
        e["error_data"] = {{"messaging_product", "whatsapp"}, {"details", details}};
    e["fbtrace_id"] = "AbCdEf123";
    repondre(methode, chemin, {statut, nlohmann::ordered_json{{"error", e}}.dump()});
}

void FauxGraph::html_502(const std::string& methode, const std::string& chemin) {
    repondre(
        methode, chemin,
        {502, "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>",
         "text/html"});
}

void FauxGraph::lent(const std::string& methode, const std::string& chemin,
                     std::chrono::milliseconds d) {
    Reponse r;
    {
        std::lock_guard garde(verrou_);  // par_defaut reads the count of sends
        // The answer is built now and not when the request comes. For "/messages" its id therefore
        // carries the present count: before any send it is wamid.FAUX0000, repeated for each
        // request it serves. The block ends before repondre, which locks the same mutex.
        r = par_defaut(methode, chemin);
    }
    r.attente = d;
    repondre(methode, chemin, r);
}

void FauxGraph::suite(const std::string& methode, const std::string& chemin,
                      std::vector<Reponse> reponses) {
    std::lock_guard garde(verrou_);
    // Adds to what is already queued. Each answer serves one request, in order; once the queue is
    // empty, the fixed or default answer takes over.
    auto& file = suites_[{methode, chemin}];
    for (auto& r : reponses) file.push_back(std::move(r));
}

void FauxGraph::retenir() {
    std::lock_guard garde(verrou_);
    // Holds sends only: read receipts and other requests are still answered.
    retenue_ = true;
}

void FauxGraph::liberer() {
    {
        std::lock_guard garde(verrou_);
        retenue_ = false;
    }
    // Wakes the delayed answers too, but those test only the stop flag and go back to waiting for
    // the rest of their time.
    arret_cv_.notify_all();
}

bool FauxGraph::attendre_retenus(int n) {
    std::unique_lock garde(verrou_);
    // The count is not lowered by liberer. After two held sends were released, waiting for one
    // more means asking for 3. Returns false if the number is not reached within ten seconds.
    return retenus_cv_.wait_for(garde, std::chrono::seconds(10), [&] { return retenus_ >= n; });
}

std::vector<RequeteRecue> FauxGraph::requetes() const {
    std::lock_guard garde(verrou_);
    return requetes_;
}

RequeteRecue FauxGraph::derniere() const {
    std::lock_guard garde(verrou_);
    if (requetes_.empty()) throw std::logic_error("faux Graph : aucune requête reçue");
    return requetes_.back();
}

// Reads the count of sends, so the caller must hold the mutex.
Reponse FauxGraph::par_defaut(const std::string& methode, const std::string& chemin) const {
    using J = nlohmann::ordered_json;
    auto fin = [&](const char* suffixe) {
        // Something must come before the suffix: "/123/messages" matches, "/messages" alone does
        // not.
        return chemin.size() > std::string_view(suffixe).size() && chemin.ends_with(suffixe);
    };
    if (methode == "POST" && fin("/messages")) {
        std::string tel = "2250700000000";
        char id[32];
        // traiter counts the send before asking for its answer, so the third send without a
        // prepared answer gets wamid.FAUX0003.
        std::snprintf(id, sizeof id, "wamid.FAUX%04d", envoyes_);
        // The extra pair of braces around a contact or a message makes a JSON array holding one
        // object; without it, the pairs would become the object itself.
        return {200, J{{"messaging_product", "whatsapp"},
                       {"contacts", {{{"input", tel}, {"wa_id", tel}}}},
                       {"messages", {{{"id", id}}}}}
                         .dump()};
    }
    if (methode == "GET" && fin("/message_templates"))
        return {
            // One approved template with a header and two variables, and one rejected template
            // without a category, so callers meet both a full entry and a sparse one. The paging
            // has cursors but no "next", which in Graph marks the last page.
            200,
            J{{"data",
               {{{"name", "relance_reparation"},
                 {"language", "fr"},
                 {"status", "APPROVED"},
                 {"category", "UTILITY"},
                 {"components",
                  {{{"type", "HEADER"}, {"format", "TEXT"}, {"text", "Atelier"}},
                   {{"type", "BODY"}, {"text", "Bonjour {{1}}, votre appareil {{2}} est prêt."}}}},
                 {"id", "111"}},
                {{"name", "promo_ete"},
                 {"language", "fr"},
                 {"status", "REJECTED"},
                 {"components", {{{"type", "BODY"}, {"text", "Promotions !"}}}},
                 {"id", "112"}}}},
              {"paging", {{"cursors", {{"before", "a"}, {"after", "b"}}}}}}
                .dump()};
    if (methode == "POST" && (fin("/register") || fin("/subscribed_apps")))
        return {200, R"({"success":true})"};
    // Any other GET is answered as a phone number's record, with the path minus its slash as id:
    // "/123" gives "123". It must stay after the template test, which it would otherwise swallow.
    if (methode == "GET")
        return {200, J{{"display_phone_number", "+225 07 00 00 00 01"},
                       {"verified_name", "Atelier Démo"},
                       {"status", "CONNECTED"},
                       {"id", chemin.substr(1)}}
                         .dump()};
    return {404, R"({"error":{"message":"Unknown path","code":803}})"};
}

namespace {

// Read receipts are posted to the same path as sends, so only the body tells them apart. The
// search expects compact JSON: a space after the colon would make the receipt count as a send.
bool est_lecture(const RequeteRecue& r) {
    return r.methode == "POST" && r.chemin.ends_with("/messages") &&
           r.corps.find("\"status\":\"read\"") != std::string::npos;
}

}  // namespace

std::vector<RequeteRecue> FauxGraph::envois() const {
    std::vector<RequeteRecue> v;
    // requetes returns a copy made under the mutex, so the filtering runs without holding it.
    for (auto& r : requetes())
        if (r.methode == "POST" && r.chemin.ends_with("/messages") && !est_lecture(r))
            v.push_back(r);
    return v;
}

std::vector<RequeteRecue> FauxGraph::lectures() const {
    std::vector<RequeteRecue> v;
    for (auto& r : requetes())
        if (est_lecture(r)) v.push_back(r);
    return v;
}

namespace {

// A notification's envelope around the `value` of one change.
std::string notification(const std::string& phone_id, const char* champ,
                         nlohmann::ordered_json contenu) {
    using J = nlohmann::ordered_json;
    // `champ` names the list inside the value, "messages" or "statuses", while the "field" of the
    // change stays "messages" for both.
    J valeur = {
        {"messaging_product", "whatsapp"},
        {"metadata", {{"display_phone_number", "2250100000000"}, {"phone_number_id", phone_id}}},
        {champ, std::move(contenu)}};
    J changement = {{"field", "messages"}, {"value", valeur}};
    return J{{"object", "whatsapp_business_account"},
             {"entry", J::array({{{"id", "WABA1"}, {"changes", J::array({changement})}}})}}
        .dump();
}

}  // namespace

std::string FauxGraph::notification_message(const std::string& phone_id, const std::string& tel,
                                            const std::string& id, const std::string& texte) {
    using J = nlohmann::ordered_json;
    return notification(phone_id, "messages",
                        J::array({J{{"from", tel},
                                    {"id", id},
                                    {"timestamp", "1741170000"},
                                    {"type", "text"},
                                    {"text", {{"body", texte}}}}}));
}

std::string FauxGraph::notification_media(const std::string& phone_id, const std::string& tel,
                                          const std::string& id, const std::string& type,
                                          const std::string& media_id, const std::string& mime,
                                          const std::string& legende, const std::string& nom,
                                          bool vocal) {
    using J = nlohmann::ordered_json;
    J media = {{"id", media_id}, {"mime_type", mime}, {"sha256", "abc="}};
    // Caption, file name and voice flag are left out when not given, instead of being sent empty
    // or false, so the receiver also meets their absence.
    if (!legende.empty()) media["caption"] = legende;
    if (!nom.empty()) media["filename"] = nom;
    if (vocal) media["voice"] = true;
    // `type` serves twice, as the value of "type" and as the key of the media: "image" gives
    // "type":"image" and "image":{...}.
    return notification(phone_id, "messages",
                        J::array({J{{"from", tel},
                                    {"id", id},
                                    {"timestamp", "1741170000"},
                                    {"type", type},
                                    {type, media}}}));
}

std::string FauxGraph::notification_statut(const std::string& phone_id, const std::string& id,
                                           const std::string& statut, long long code,
                                           const std::string& titre) {
    using J = nlohmann::ordered_json;
    // The fixed time is 100 seconds after the one in the message notifications, so a status always
    // comes later than a message.
    J s = {{"id", id},
           {"status", statut},
           {"timestamp", "1741170100"},
           {"recipient_id", "2250708123456"}};
    // Code and title matter only here; for any other status they are ignored.
    if (statut == "failed")
        s["errors"] = J::array({J{{"code", code},
                                  {"title", titre},
                                  {"message", titre},
                                  {"error_data", {{"details", "Détails de Meta"}}}}});
    return notification(phone_id, "statuses", J::array({s}));
}

int FauxGraph::notifier(int port, const std::string& secret, const std::string& corps) {
    httplib::Client client("127.0.0.1", port);
    // The signature covers the exact bytes of `corps`, so the same string must be posted
    // unchanged. A test can pass another secret to see how the receiver treats a signature that
    // does not match.
    auto r =
        client.Post("/webhook/meta",
                    {{"X-Hub-Signature-256", "sha256=" + crypto::hmac_sha256_hex(secret, corps)}},
                    corps, "application/json");
    // 0 means no HTTP answer at all, for instance when nothing listens on the port, and cannot be
    // confused with a real status.
    return r ? r->status : 0;
}

void FauxGraph::media(const std::string& id, std::string octets, std::string mime,
                      long long taille_declaree) {
    std::lock_guard garde(verrou_);
    auto& m = medias_[id];
    // The size must be read before the bytes are moved out on the next line. A negative declared
    // size means the real one; any other is announced as is, so it can differ from what is served.
    m.taille = taille_declaree >= 0 ? taille_declaree : static_cast<long long>(octets.size());
    m.octets = std::move(octets);
    m.mime = std::move(mime);
}

void FauxGraph::expirer(const std::string& id, int n) {
    std::lock_guard garde(verrou_);
    auto& m = medias_[id];
    // Addresses are numbered as they are given out. With two already given and n at 1, the limit
    // is 3: v=1 to v=3 answer 404 and v=4 works. The earlier addresses expire along with the next
    // n.
    m.expirees_jusqu_a = m.adresses + n;
}

void FauxGraph::media_lent(const std::string& id, std::chrono::milliseconds d) {
    std::lock_guard garde(verrou_);
    // Creates the entry if needed, so the delay can be set before the content; media then leaves
    // it in place.
    medias_[id].attente = d;
}

std::vector<RequeteRecue> FauxGraph::televersements() const {
    std::vector<RequeteRecue> v;
    for (auto& r : requetes())
        if (r.methode == "POST" && r.chemin.ends_with("/media")) v.push_back(r);
    return v;
}

int FauxGraph::lectures_media() const {
    std::lock_guard garde(verrou_);
    return lectures_media_;
}

// Returns true once `res` is filled, and false to let traiter choose an answer. It runs with the
// mutex held; `garde` is passed along because a slow media must release it while waiting.
bool FauxGraph::traiter_media(const httplib::Request& req, const std::string& chemin,
                              httplib::Response& res, std::unique_lock<std::mutex>& garde) {
    using J = nlohmann::ordered_json;
    // 6 is the length of "/media", so an id has to come before it.
    if (req.method == "POST" && chemin.size() > 6 && chemin.ends_with("/media")) {
        char id[32];
        std::snprintf(id, sizeof id, "media.FAUX%04d", ++televerses_);
        res.set_content(J{{"id", id}}.dump(), "application/json");
        return true;
    }
    if (req.method != "GET") return false;
    constexpr std::string_view OCTETS = "/octets-meta/";
    if (chemin.starts_with(OCTETS)) {
        auto it = medias_.find(chemin.substr(OCTETS.size()));
        // A missing or unreadable version becomes 0, below every address given out.
        int version = std::atoi(req.get_param_value("v").c_str());
        // Checked before the Authorization header, so an expired address answers 404 whatever the
        // token.
        if (it == medias_.end() || version <= it->second.expirees_jusqu_a) {
            res.status = 404;
            res.set_content("URL expired", "text/plain");
            return true;
        }
        if (!req.get_header_value("Authorization").starts_with("Bearer ")) {
            res.status = 401;
            return true;
        }
        // Counts only reads that serve the bytes, not address lookups or refusals.
        ++lectures_media_;
        // A copy, because the wait below releases the mutex and the test may replace the media
        // meanwhile.
        Media m = it->second;
        if (m.attente.count() > 0) arret_cv_.wait_for(garde, m.attente, [this] { return arret_; });
        res.set_content(m.octets, m.mime);
        return true;
    }
    auto it = medias_.find(chemin.substr(1));
    // An id that was never declared is not an error here: the request goes on to the prepared and
    // default answers.
    if (it == medias_.end()) return false;
    Media& m = it->second;
    // Each lookup gives a new address, "?v=1" and then "?v=2", which is how a caller that asks
    // again gets past an expired one.
    ++m.adresses;
    res.set_content(J{{"messaging_product", "whatsapp"},
                      {"url", serveur_.url() + std::string(OCTETS) + it->first +
                                  "?v=" + std::to_string(m.adresses)},
                      {"mime_type", m.mime},
                      {"sha256", "0"},
                      {"file_size", m.taille},
                      {"id", it->first}}
                        .dump(),
                    "application/json");
    return true;
}

void FauxGraph::traiter(const httplib::Request& req, httplib::Response& res) {
    std::string chemin = req.path;
    if (chemin.starts_with(VERSION)) chemin.erase(0, std::string_view(VERSION).size());
    Reponse r;
    {
        std::unique_lock garde(verrou_);
        // Later lines take requetes_.back() for this request. That holds only while the mutex is
        // kept, since another handler can add its own during a wait.
        requetes_.push_back(enregistrer(req));
        if (!reponses_.count({req.method, chemin}) && traiter_media(req, chemin, res, garde))
            return;
        auto it = reponses_.find({req.method, chemin});
        bool envoi =
            req.method == "POST" && chemin.ends_with("/messages") && !est_lecture(requetes_.back());
        // Counted before the answer is chosen, and whatever that answer is, so a send that gets an
        // error also uses up a number.
        if (envoi) ++envoyes_;
        auto suite = suites_.find({req.method, chemin});
        if (suite != suites_.end() && !suite->second.empty()) {
            // Moved out because it serves once, while the fixed answer below is copied to serve
            // again.
            r = std::move(suite->second.front());
            suite->second.pop_front();
        } else if (it != reponses_.end())
            r = it->second;
        else if (est_lecture(requetes_.back()))
            r = {200, R"({"success":true})"};
        else
            r = par_defaut(req.method, chemin);
        // The answer is already chosen, so a repondre made while the send is held affects only
        // later requests.
        if (envoi && retenue_) {
            ++retenus_;
            // Notified with the mutex held; attendre_retenus can go on as soon as the wait below
            // releases it.
            retenus_cv_.notify_all();
            arret_cv_.wait(garde, [this] { return arret_ || !retenue_; });
        }
        // Comes after any hold, so the delay starts once the send is released.
        if (r.attente.count() > 0) arret_cv_.wait_for(garde, r.attente, [this] { return arret_; });
    }
    // Only the local answer is used from here on, so the mutex is no longer needed.
    res.status = r.statut;
    res.set_content(r.corps, r.type);
}

}  // namespace velk::fakes
