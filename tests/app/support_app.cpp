/*
 * Runs the real application inside the test process and talks to it over HTTP on the loopback
 * interface. AppTest binds the ports, then serves from a thread; Navigateur keeps the cookie of
 * the answers and reads the form token out of it with the key found in the application's store.
 * AppConnectee joins the two with fake services and, if asked, a clock that the test moves. Things
 * are taken down in the reverse order: browser, application, then data folder and fakes.
 */
#include "support_app.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "commun/crypto.h"
#include "commun/crypto_essai.h"
#include "commun/temps.h"
#include "store/sqlite.h"
#include "web/cookie_session.h"

namespace velk::test {

namespace fs = std::filesystem;

app::OptionsApp options_env(std::map<std::string, std::string, std::less<>> variables) {
    app::OptionsApp options;
    options.environnement = Environnement(std::move(variables));
    return options;
}

namespace {
// These tests log in and make accounts by the hundred: at the real cost,
// hashing was most of their time under the sanitizers. Set before main,
// so before any thread hashes.
[[maybe_unused]] const bool hachage_rapide = (crypto::essai::hachage_rapide(), true);
}  // namespace

AppTest::AppTest(app::OptionsApp options, fs::path dossier) {
    // Without a folder, a random name keeps tests running at the same time apart, and the
    // destructor removes it. A folder given by the caller stays, so that a test can start again on
    // it.
    if (dossier.empty()) {
        dossier = fs::temp_directory_path() / ("velk-test-" + crypto::hasard_hex(6));
        dossier_a_nous_ = true;
    }
    dossier_ = dossier;
    options.dossier_donnees = dossier_;
    app_ = app::creer_app(std::move(options));
    // Port 0 lets the system pick a free one. Both listeners are bound before the thread starts,
    // so the ports are known when the constructor returns. port_webhook_ stays 0 when there is no
    // webhook listener.
    port_ = app_->lier("127.0.0.1", 0);
    port_webhook_ = app_->lier_webhook("127.0.0.1", 0).value_or(0);
    fil_ = std::thread([this] { app_->servir(); });
}

void AppTest::arreter() {
    // The destructor calls this again after a test has done so; the second call finds no
    // application and does nothing.
    if (!app_) return;
    // The order matters: the stop makes servir() return, the join waits for it, and only then can
    // the object that the thread uses be destroyed.
    app_->arreter();
    if (fil_.joinable()) fil_.join();
    app_.reset();
}

AppTest::~AppTest() {
    arreter();
    if (dossier_a_nous_) {
        // With an error code the removal does not throw, which would end the whole test program
        // from a destructor.
        std::error_code ignore;
        fs::remove_all(dossier_, ignore);
    }
}

Navigateur::Navigateur(AppTest& app, const std::string& source)
    : app_(app), client_("127.0.0.1", app.port()) {
    if (source.empty()) return;
    // The socket is bound to this address before it connects. The lambda copies source because the
    // client calls it long after the constructor has returned.
    client_.set_socket_options([source](int sock) {
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &adresse.sin_addr);
        // Else the request would come from 127.0.0.1 and the test prove nothing.
        if (::bind(sock, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0)
            ADD_FAILURE() << "no request can come from " << source;
    });
}

httplib::Headers Navigateur::entetes() const {
    httplib::Headers h = en_plus_;
    if (!cookie_.empty()) h.emplace("Cookie", cookie_);
    return h;
}

void Navigateur::retenir(const httplib::Result& r) {
    // A request that got no answer leaves the session as it was.
    if (!r) return;
    auto v = r->get_header_value("Set-Cookie");
    // Keeps the name and value and drops the attributes: "s=abc; Path=/" gives "s=abc".
    if (!v.empty()) cookie_ = v.substr(0, v.find(';'));
}

httplib::Result Navigateur::get(const std::string& chemin) {
    auto r = client_.Get(chemin, entetes());
    retenir(r);
    return r;
}

httplib::Result Navigateur::post(const std::string& chemin, httplib::Params champs,
                                 bool avec_jeton) {
    if (avec_jeton) {
        if (jeton().empty()) get("/connexion");  // any page gives the session a token
        champs.emplace("jeton", jeton());
    }
    // The headers are built after the token was fetched, so that they carry the cookie of the
    // session the token belongs to.
    auto r = client_.Post(chemin, entetes(), champs);
    retenir(r);
    return r;
}

httplib::Result Navigateur::post_json(const std::string& chemin, const std::string& corps) {
    if (jeton().empty()) get("/connexion");
    auto h = entetes();
    // The body is JSON and has no form field, so the token travels in a header.
    h.emplace("X-Jeton", jeton());
    auto r = client_.Post(chemin, h, corps, "application/json");
    retenir(r);
    return r;
}

httplib::Result Navigateur::post_multipart(const std::string& chemin, httplib::Params champs) {
    if (jeton().empty()) get("/connexion");
    httplib::MultipartFormDataItems parties;
    // An empty file name and content type make each part a plain field, not an uploaded file.
    for (auto& [nom, valeur] : champs) parties.push_back({nom, valeur, "", ""});
    parties.push_back({"jeton", jeton(), "", ""});
    auto r = client_.Post(chemin, entetes(), parties);
    retenir(r);
    return r;
}

Json Navigateur::session() const {
    // The cookie is cut at its first "=", and the value is checked with the application's own
    // signing key. No cookie, or a value that fails the check, gives an empty object.
    auto egal = cookie_.find('=');
    if (egal == std::string::npos) return Json::object();
    auto cle = app_.store().param("cle_session", "").get<std::string>();
    auto d = web::cookie_session::verifier(cookie_.substr(egal + 1), cle, temps::secondes_unix());
    return d ? *d : Json::object();
}

std::string Navigateur::jeton() const {
    auto s = session();
    return s.contains("jeton") ? s["jeton"].get<std::string>() : std::string();
}

void Navigateur::connecter_admin(const std::string& identifiant, const std::string& mdp) {
    app_.store().creer_utilisateur(identifiant, "Admin", crypto::hacher_mot_de_passe(mdp), "admin");
    connecter(identifiant, mdp);
}

void Navigateur::connecter(const std::string& identifiant, const std::string& mdp) {
    auto r = post("/connexion", {{"identifiant", identifiant}, {"mot_de_passe", mdp}});
    // A failed ASSERT leaves only this function: the test is marked as failed but goes on without
    // a session.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << "connexion refusée pour " << identifiant;
}

AppConnectee::AppConnectee(Depart depart) {
    auto options =
        options_env({{"VELK_WA_GRAPH_URL", graph.url()}, {"ANTHROPIC_BASE_URL", modele.url()}});
    if (depart.heure) {
        // Set before the application is created, or its first readings of the clock would give 0.
        // The lambda reads the atomic from the application's threads while the test moves it.
        regler(*depart.heure);
        options.horloge = [this] { return Instant(std::chrono::seconds(maintenant.load())); };
    }
    if (depart.store_a_l_heure) {
        // The store is opened before the application, so its folder must exist already. AppTest
        // then receives the same folder and does not remove it: the destructor below does.
        // Otherwise dossier_ stays empty and AppTest makes its own.
        dossier_ = fs::temp_directory_path() / ("velk-test-" + crypto::hasard_hex(6));
        fs::create_directories(dossier_);
        options.store =
            std::make_shared<store::Store>((dossier_ / "whatsapp.db").string(), options.horloge);
    }
    options.sur_attente = std::move(depart.sur_attente);
    app = std::make_unique<AppTest>(std::move(options), dossier_);
    nav = std::make_unique<Navigateur>(*app);
    nav->connecter_admin();
    admin = store().utilisateur({}, "admin")->at("id").get<long long>();
}

AppConnectee::~AppConnectee() {
    // The browser refers to the application, so it goes first. The folder is removed only once the
    // application has closed its database.
    nav.reset();
    app.reset();
    if (!dossier_.empty()) fs::remove_all(dossier_);
}

Json AppConnectee::sql(const std::string& requete) {
    store::Connexion cx(store().chemin());
    return store::Instruction(cx, requete).lignes();
}

}  // namespace velk::test
