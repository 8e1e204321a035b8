// A running application on a free loopback port with a fresh data folder, and
// a small browser that keeps its session cookie and sends the form token.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/application.h"
#include "commun/temps.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "store/store.h"

namespace velk::test {

// Options whose environment holds `variables` (the fakes' addresses, a key),
// as the program passes the one it read at start. Without it, an application
// under test sees no variable at all: never a developer's key or address.
app::OptionsApp options_env(std::map<std::string, std::string, std::less<>> variables);

class AppTest {
  public:
    explicit AppTest(app::OptionsApp options = {}, std::filesystem::path dossier = {});
    ~AppTest();

    app::Application& app() { return *app_; }
    store::Store& store() { return *app_->contexte().store; }
    int port() const { return port_; }
    // The webhook-only listener's, on a free port too.
    int port_webhook() const { return port_webhook_; }
    const std::filesystem::path& dossier() const { return dossier_; }
    // Stops serving and leaves the data folder in place (to start again on it).
    void arreter();

  private:
    std::filesystem::path dossier_;
    bool dossier_a_nous_ = false;
    std::unique_ptr<app::Application> app_;
    std::thread fil_;
    int port_ = 0;
    int port_webhook_ = 0;
};

class Navigateur {
  public:
    // `source`: the loopback address the requests come from (127.0.0.2...),
    // to play another computer of the shop.
    explicit Navigateur(AppTest& app, const std::string& source = "");

    httplib::Result get(const std::string& chemin);
    // Sends the form with the session's token unless avec_jeton is false.
    httplib::Result post(const std::string& chemin, httplib::Params champs = {},
                         bool avec_jeton = true);
    httplib::Result post_json(const std::string& chemin, const std::string& corps);
    // Sends the fields as multipart, as some pages' forms do, with the session's token.
    httplib::Result post_multipart(const std::string& chemin, httplib::Params champs);

    // The session as the server signed it last (empty when none).
    Json session() const;
    std::string jeton() const;
    std::string& cookie() { return cookie_; }
    // Headers sent with every request from now on (Host, Origin, ...): a
    // header named here replaces the client's own.
    httplib::Headers& entetes_en_plus() { return en_plus_; }

    // Creates the first administrator directly in the store and logs in.
    void connecter_admin(const std::string& identifiant = "admin",
                         const std::string& mdp = "motdepasse1");
    void connecter(const std::string& identifiant, const std::string& mdp);

  private:
    void retenir(const httplib::Result& r);
    httplib::Headers entetes() const;

    AppTest& app_;
    httplib::Client client_;
    std::string cookie_;
    httplib::Headers en_plus_;
};

// How AppConnectee starts its application.
struct Depart {
    // The test's clock starts there and moves only by regler() and avancer();
    // none: the real clock.
    std::optional<Instant> heure{};
    // The store dates its rows by that clock too.
    bool store_a_l_heure = false;
    // Told of each customer who now waits for a person (the notification area's).
    std::function<void(const std::string& nom, bool urgent)> sur_attente{};
};

// The fixture of most application tests: an application that reads the
// fakes' addresses, with an administrator logged in.
class AppConnectee : public ::testing::Test {
  protected:
    explicit AppConnectee(Depart depart = {});
    ~AppConnectee() override;  // the application's background work ends before the fakes go

    store::Store& store() { return app->store(); }
    pipeline::Pipeline& pipeline() { return *app->app().contexte().pipeline; }
    // Runs a query on the database from outside the store.
    Json sql(const std::string& requete);
    void regler(Instant t) { maintenant = t.time_since_epoch().count(); }
    void regler(const char* quand) { regler(*temps::lire(quand)); }
    void avancer(long long secondes) { maintenant += secondes; }

    fakes::FauxGraph graph;
    fakes::FauxModele modele;
    std::atomic<Instant::rep> maintenant{0};
    std::unique_ptr<AppTest> app;
    std::unique_ptr<Navigateur> nav;
    long long admin = 0;

  private:
    std::filesystem::path dossier_;  // when the store is ours
};

}  // namespace velk::test
