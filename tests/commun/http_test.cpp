/*
 * Runs the HTTP client against a local server and checks what comes back: status, headers, body,
 * or the type of the Erreur thrown. The server's handlers report what they received inside their
 * own answers, so a test reads the sent request back out of the Reponse. The fixture registers its
 * routes before starting the server, and TearDown wakes handlers that are still waiting before the
 * members are destroyed. The library-loading test must come before any other request in the
 * process.
 */
#include "commun/http.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commun/libcurl.h"
#include "fakes/serveur_local.h"

namespace velk::http {
namespace {

using namespace std::chrono_literals;

// A server whose slow handlers are released when the test ends, so that its
// destructor never waits out a long sleep.
class Http : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = serveur.serveur();
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Get(R"(/statut/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("<html>erreur</html>", "text/html");
        });
        s.Get("/redirige", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo?apres=redirection", 302);
        });
        s.Get("/vers-fichier", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd", 302);
        });
        // Announces a body, then fails to write it: the connection ends mid-answer.
        s.Get("/coupe", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                1000, "text/plain",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        });
        s.Get("/muet", [this](const httplib::Request&, httplib::Response& res) {
            // Far beyond the 300 ms limit that DelaisDAttente sets, yet cut short by TearDown, so
            // the handler does not hold the server for the full five seconds.
            patienter(5s);
            res.set_content("tard", "text/plain");
        });
        // Ten chunks, 100 ms apart: slow overall, but never silent for long.
        s.Get("/goutte", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [this](std::size_t, httplib::DataSink& sink) {
                                                 for (int i = 0; i < 10; ++i) {
                                                     if (patienter(100ms)) break;
                                                     sink.write("x", 1);
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
        serveur.demarrer();
    }

    void TearDown() override {
        {
            // The flag changes under the lock that patienter holds while testing it; otherwise a
            // handler could check the flag, miss the notification and sleep out its whole delay.
            std::lock_guard garde(verrou);
            fini = true;
        }
        fin.notify_all();
    }

    // True when the test is over.
    bool patienter(std::chrono::milliseconds d) {
        std::unique_lock garde(verrou);
        // The predicate form ignores spurious wake-ups and returns at once if fini is already set;
        // on a timeout it gives the flag's value, normally false.
        return fin.wait_for(garde, d, [this] { return fini; });
    }

    // Only X- headers and the two content headers are listed, so those the client adds by itself,
    // such as Host, cannot disturb the comparison. They are joined in the order req.headers yields
    // them, and the expected strings rely on that order.
    static void echo(const httplib::Request& req, httplib::Response& res) {
        std::string entetes;
        for (const auto& [nom, valeur] : req.headers)
            if (nom.starts_with("X-") || nom == "Content-Type" || nom == "Content-Length")
                entetes += nom + "=" + valeur + ";";
        res.set_header("X-Methode", req.method);
        res.set_header("X-Entetes", entetes);
        res.set_header("X-Cible", req.target);
        // The client's port identifies the TCP connection: two answers with the same port came
        // over the same one.
        res.set_header("X-Port-Client", std::to_string(req.remote_port));
        res.set_content(req.body, "text/plain");
    }

    Requete requete(const std::string& chemin) {
        Requete r;
        r.url = serveur.url() + chemin;
        return r;
    }

    // ADD_FAILURE marks the test as failed without stopping it, so a value must still be returned;
    // interne is a type that no caller here expects.
    Erreur erreur_de(const Requete& r) {
        try {
            envoyer(r);
        } catch (const Erreur& e) {
            return e;
        }
        ADD_FAILURE() << "no Erreur for " << r.url;
        return Erreur(TypeErreur::interne, "");
    }

    std::mutex verrou;
    std::condition_variable fin;
    bool fini = false;
    // Declared last, hence destroyed first: handlers still running while the server shuts down can
    // go on using the mutex, condition and flag above.
    fakes::ServeurLocal serveur;
};

bool libcurl_chargee() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does
    // not load it. Such a handle adds a reference, which dlclose gives back; afterwards the
    // pointer is only compared with null.
    void* bibliotheque = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (bibliotheque) dlclose(bibliotheque);
    return bibliotheque != nullptr;
}

// Declared before the other requests so that it also holds when the whole
// program runs in one process.
TEST(HttpChargement, LibcurlChargeeALaPremiereRequeteSeulement) {
    EXPECT_FALSE(libcurl_chargee());
    Requete refusee;
    refusee.url = "http://127.0.0.1:1/x";
    EXPECT_THROW(envoyer(refusee), Erreur);
    EXPECT_TRUE(libcurl_chargee());

    try {
        charger_libcurl("libcurl-absente.so.4");
        ADD_FAILURE() << "no error for a missing library";
    } catch (const Erreur& e) {
        EXPECT_EQ(e.type(), TypeErreur::interne);
        EXPECT_NE(std::string(e.what()).find("libcurl introuvable (libcurl-absente.so.4"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(Http, MethodesCorpsEtEntetes) {
    struct Cas {
        std::string methode, corps, type;
        std::string entetes_recus;
    };
    // Lengths are in bytes: the JSON body has 7, and "données" has 8 because é takes two in UTF-8.
    // An empty POST still announces a length of 0, while an empty DELETE announces none, and
    // neither carries a Content-Type.
    const Cas cas[] = {
        {"GET", "", "", ""},
        {"POST", R"({"a":1})", "application/json",
         "Content-Length=7;Content-Type=application/json;X-Cle=valeur;"},
        {"POST", "", "", "Content-Length=0;X-Cle=valeur;"},
        {"PUT", "données", "text/plain; charset=utf-8",
         "Content-Length=8;Content-Type=text/plain; charset=utf-8;X-Cle=valeur;"},
        {"DELETE", "", "", "X-Cle=valeur;"},
        // Handles are reused: nothing of the requests above is sent again.
        {"GET", "", "", ""},
    };
    for (const auto& c : cas) {
        Requete r = requete("/echo");
        r.methode = c.methode;
        r.corps = c.corps;
        // GET goes without X-Cle, so the final GET, sent after requests that had it, would reveal
        // a header left on a reused handle.
        if (c.methode != "GET") r.entetes = {{"X-Cle", "valeur"}};
        if (!c.type.empty()) r.entetes.emplace_back("Content-Type", c.type);
        Reponse rep = envoyer(r);
        EXPECT_EQ(rep.statut, 200);
        EXPECT_EQ(rep.raison, "OK");
        EXPECT_TRUE(rep.reussie());
        EXPECT_EQ(rep.entete("x-methode"), c.methode);
        EXPECT_EQ(rep.corps, c.corps);
        EXPECT_EQ(rep.entete("X-Entetes"), c.entetes_recus) << c.methode << " " << c.corps;
    }
}

TEST_F(Http, ConnexionGardeePourLaRequeteSuivante) {
    std::string port = envoyer(requete("/echo")).entete("X-Port-Client");
    EXPECT_EQ(envoyer(requete("/echo")).entete("X-Port-Client"), port);
}

TEST_F(Http, StatutDEchecEtRaison) {
    const std::pair<long, const char*> cas[] = {{401, "Unauthorized"},
                                                {404, "Not Found"},
                                                {500, "Internal Server Error"},
                                                {502, "Bad Gateway"}};
    // An error status is an answer, not an exception: envoyer returns normally, with body and
    // headers intact, and reussie() gives false.
    for (const auto& [statut, raison] : cas) {
        Reponse rep = envoyer(requete("/statut/" + std::to_string(statut)));
        EXPECT_EQ(rep.statut, statut);
        EXPECT_EQ(rep.raison, raison);
        EXPECT_FALSE(rep.reussie());
        EXPECT_EQ(rep.corps, "<html>erreur</html>");
        EXPECT_EQ(rep.entete("Content-Type"), "text/html");
    }
}

TEST_F(Http, Redirections) {
    Reponse suivie = envoyer(requete("/redirige"));
    EXPECT_EQ(suivie.statut, 200);
    EXPECT_EQ(suivie.entete("X-Cible"), "/echo?apres=redirection");
    EXPECT_EQ(suivie.entete("Location"), "");  // headers of the final answer only

    Requete r = requete("/redirige");
    r.suivre_redirections = false;
    Reponse brute = envoyer(r);
    EXPECT_EQ(brute.statut, 302);
    EXPECT_EQ(brute.raison, "Found");
    EXPECT_EQ(brute.entete("location"), "/echo?apres=redirection");

    // The redirect leads to a file: address; following it would read a local file, so the client
    // must refuse.
    EXPECT_EQ(erreur_de(requete("/vers-fichier")).type(), TypeErreur::invalide);
}

TEST_F(Http, DelaisDAttente) {
    // Silence longer than the wait limit.
    Requete muet = requete("/muet");
    muet.delai_lecture = 300ms;
    EXPECT_EQ(erreur_de(muet).type(), TypeErreur::delai);

    // Slow in total, but each wait is short: the limit is per wait.
    Requete goutte = requete("/goutte");
    goutte.delai_lecture = 600ms;
    EXPECT_EQ(envoyer(goutte).corps, "xxxxxxxxxx");

    // The drip takes about 1 s in all (10 x 100 ms). The 600 ms read limit stays in place but the
    // 100 ms gaps do not reach it, so the 300 ms total is what ends this request.
    goutte.delai_total = 300ms;
    EXPECT_EQ(erreur_de(goutte).type(), TypeErreur::delai);
}

TEST_F(Http, PannesReseauEtEnteteInjecteRefuse) {
    // Refused or cut: the service cannot serve now. An address that is not
    // one the client speaks: the request itself is at fault.
    const std::pair<std::string, TypeErreur> cas[] = {
        {"http://127.0.0.1:1/x", TypeErreur::indisponible},
        {serveur.url() + "/coupe", TypeErreur::indisponible},
        {"", TypeErreur::invalide},
        {"pas une url", TypeErreur::invalide},
        {"ftp://127.0.0.1/x", TypeErreur::invalide},
    };
    // For /coupe the status and headers go out before the cut; a partial answer must still end in
    // an error, not in a Reponse with a short body.
    for (const auto& [url, type] : cas) {
        Requete r;
        r.url = url;
        EXPECT_EQ(erreur_de(r).type(), type) << url;
    }

    // A value with a line break would smuggle a header; it is refused and not echoed.
    Requete injection = requete("/echo");
    injection.entetes = {{"X-Jeton", "secret-123\r\nX-Autre: 1"}};
    Erreur refus = erreur_de(injection);
    EXPECT_EQ(refus.type(), TypeErreur::invalide);
    EXPECT_EQ(std::string(refus.what()).find("secret-123"), std::string::npos) << refus.what();
}

// In a form a space becomes + and a literal + becomes %2B; in a component a space becomes %20.
// Both encode UTF-8 byte by byte (é gives %C3%A9) and leave ~ as it is.
TEST(HttpEncodage, FormulaireEtComposant) {
    EXPECT_EQ(encoder_formulaire({{"telephone", "2250708123456"}, {"reference", "vlk a7 é"}}),
              "telephone=2250708123456&reference=vlk+a7+%C3%A9");
    EXPECT_EQ(encoder_formulaire({{"k", "a&b=c/d?e+f~g_h.i-j%"}}),
              "k=a%26b%3Dc%2Fd%3Fe%2Bf~g_h.i-j%25");
    EXPECT_EQ(encoder_formulaire({}), "");
    EXPECT_EQ(encoder_composant("a b/é~"), "a%20b%2F%C3%A9~");
}

}  // namespace
}  // namespace velk::http
