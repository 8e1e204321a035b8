// The web frame's bounds and headers, through HTTP against the program:
// header lines and bytes of a request (431), form bodies of every type up to
// their route's bound, slow and numerous clients, and the security headers
// on every answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>

#include "support_app.h"

using namespace velk;

namespace {

// The bytes as given on a connection of their own, read back until the
// server closes it; the statuses of the answers, in order.
std::vector<int> echanger(int port, const std::string& requetes) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) return {};
    // Sending runs beside the reading: with megabytes to send, a server that answers before it has
    // read everything could fill the buffers of both directions and leave the two ends waiting for
    // each other. The half-close after the last byte tells the server that no request follows,
    // while its answers can still be read.
    auto envoi = std::async(std::launch::async, [&] {
        std::string_view reste = requetes;
        while (!reste.empty()) {
            // A server that refuses a request may close while bytes are still being sent.
            // MSG_NOSIGNAL turns that into an error return instead of a SIGPIPE that would kill
            // the test program, and the loop then just stops.
            ssize_t n = ::send(s, reste.data(), reste.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            reste.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(s, SHUT_WR);
    });
    std::string recu;
    char tampon[65536];
    // Ends on 0, when the server closes, or on -1, when it resets the connection; what came before
    // is kept in both cases.
    for (ssize_t n; (n = ::recv(s, tampon, sizeof tampon, 0)) > 0;) recu.append(tampon, n);
    envoi.wait();
    ::close(s);
    std::vector<int> statuts;
    static const std::regex ligne(R"(HTTP/1\.1 (\d{3}) )");
    for (std::sregex_iterator it(recu.begin(), recu.end(), ligne), fin; it != fin; ++it)
        statuts.push_back(std::stoi((*it)[1]));
    return statuts;
}

// A connection from `source` (127.0.0.x, another computer), or -1.
int connecter(int port, const char* source) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in depuis{};
    depuis.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &depuis.sin_addr);
    sockaddr_in vers{};
    vers.sin_family = AF_INET;
    vers.sin_port = htons(static_cast<uint16_t>(port));
    vers.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&depuis), sizeof depuis) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&vers), sizeof vers) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Whether the server has ended the connection within `delai`, whatever it
// answered first.
bool fermee_dans(int s, std::chrono::milliseconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    char tampon[4096];
    for (;;) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            fin - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        if (reste.count() <= 0 || ::poll(&p, 1, static_cast<int>(reste.count())) <= 0) return false;
        if (::recv(s, tampon, sizeof tampon, MSG_DONTWAIT) <= 0) return true;
    }
}

// The Host line counts as a header too: `entetes` = 99 gives 100 header lines. With 0 it is the
// smallest valid request, used as a probe.
std::string requete(std::size_t entetes, std::size_t octets_chacun = 8,
                    const std::string& chemin = "/connexion") {
    std::string r = "GET " + chemin + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t i = 0; i < entetes; ++i)
        r += "X-" + std::to_string(i) + ": " + std::string(octets_chacun, 'v') + "\r\n";
    return r + "\r\n";
}

}  // namespace

TEST(Limites, EntetesBornesEnNombreEtEnTaille) {
    test::AppTest app;
    struct Cas {
        const char* nom;
        std::string octets;
        std::vector<int> statuts;
    };
    // The first two rows sit on each side of the count bound: 99 + Host = 100 lines pass, 100 +
    // Host = 101 do not. The third stays far below it but weighs 5 x 7007 = 35,035 bytes, over 32
    // KiB (32,768). In the last row the second request is refused although the first was accepted,
    // so the count starts again with each request and not with each connection.
    const std::vector<Cas> cas = {
        {"100 lines of headers", requete(99), {200}},
        {"101 lines", requete(100), {431}},
        {"32 KiB in a few lines", requete(5, 7000), {431}},
        {"a request line of 40 KiB",
         requete(0, 0, "/connexion?q=" + std::string(40'000, 'a')),
         {431}},
        {"a million headers (8 MB)", requete(1'000'000, 1), {431}},
        {"each request of a connection bounded", requete(99) + requete(100), {200, 431}},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(echanger(app.port(), c.octets), c.statuts) << c.nom;
        // A plain request on a new connection must still get 200, so a refusal costs only the
        // connection it came on.
        EXPECT_EQ(echanger(app.port(), requete(0)), std::vector<int>{200}) << "after " << c.nom;
    }
}

// Forms of the pages posted url-encoded, as any form client does, each far
// past the 8 KiB the HTTP library alone would take; and the one bound.
TEST(Limites, FormulairesUrlEncodesJusquALaBorne) {
    test::AppTest app;
    test::Navigateur nav(app);
    nav.connecter_admin();
    // "é" is two bytes in UTF-8 and six once url-encoded (%C3%A9): 4,000 of them make 24,000 bytes
    // on the wire, 2,000 make 12,000 and 30,000 make 180,000, each over 8 KiB. Comparing the
    // stored text also checks the decoding.
    auto accents = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "é";
        return s;
    };
    const std::string reponse = accents(4000), rapide = accents(2000), savoir = accents(30000);
    EXPECT_EQ(nav.post("/c/33612345678/repondre", {{"texte", reponse}})->status, 302);
    EXPECT_EQ(app.store().messages("33612345678").front()["texte"], reponse);
    EXPECT_EQ(nav.post("/reponses", {{"titre", "Long"}, {"texte", rapide}})->status, 302);
    bool trouvee = false;
    for (const auto& r : app.store().reponses_rapides()) trouvee |= r["texte"] == rapide;
    EXPECT_TRUE(trouvee);
    EXPECT_EQ(nav.post("/reglages/connaissances", {{"connaissances", savoir}})->status, 302);
    EXPECT_EQ(app.store().param("connaissances"), Json(savoir));

    // 17 << 20 is 17 MiB, announced by its length this time. The result is checked before use,
    // since a connection cut during the upload would leave no answer to read.
    auto trop = nav.post("/reponses", {{"titre", "T"}, {"texte", std::string(17 << 20, 'a')}});
    ASSERT_TRUE(trop);
    EXPECT_EQ(trop->status, 413);

    // Bodies whose size is not announced are counted as they come; past the
    // bound the connection ends, the rest of the body unread.
    auto envoi = [](const std::string& chemin, const std::string& entete,
                    const std::string& corps) {
        return "POST " + chemin + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               "Content-Type: application/x-www-form-urlencoded\r\n" + entete + "\r\n" + corps;
    };
    // Chunk sizes are written in hexadecimal: 100000 is 1,048,576, the size of `morceau`, so n is
    // the body's size in MiB. The zero-sized chunk ends the body.
    auto morceaux = [](std::size_t n) {
        std::string c;
        const std::string morceau(1 << 20, 'a');
        for (std::size_t i = 0; i < n; ++i) c += "100000\r\n" + morceau + "\r\n";
        return c + "0\r\n\r\n";
    };
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const struct {
        const char* nom;
        std::string octets;
        // The first row has a GET after its oversized body and expects 413 alone: the connection
        // must end there, or leftover body bytes would be read as a new request. In the last row
        // the 2 MiB fit, so the body is read to its end, the form is refused with 403 rather than
        // 413, and the GET behind it is answered on the same connection.
        std::vector<int> statuts;
    } cas[] = {
        {"chunked, 17 MiB", envoi("/reponses", chunked, morceaux(17)) + requete(0), {413}},
        {"chunked webhook, 17 MiB", envoi("/webhook/meta", chunked, morceaux(17)), {413}},
        {"no length, 17 MiB", envoi("/reponses", "", std::string(17 << 20, 'a')), {413}},
        {"no length webhook, 17 MiB",
         envoi("/webhook/meta", "", std::string(17 << 20, 'a')),
         {413}},
        {"chunked, 2 MiB, then a request",
         envoi("/connexion", chunked, morceaux(2)) + requete(0),
         {403, 200}},
    };
    for (const auto& c : cas) EXPECT_EQ(echanger(app.port(), c.octets), c.statuts) << c.nom;
}

TEST(Limites, EntetesDeSecuriteSurChaqueReponse) {
    test::AppTest app;
    test::Navigateur nav(app);
    nav.connecter_admin();
    httplib::Client anonyme("127.0.0.1", app.port());
    // Each request is a function, so it is sent only when the loop below reaches it. The names
    // serve the failure messages; what is compared is the headers, not the statuses.
    const std::vector<std::pair<const char*, std::function<httplib::Result()>>> requetes = {
        {"page", [&] { return nav.get("/conversations"); }},
        {"static file", [&] { return nav.get("/static/app.js"); }},
        {"JSON", [&] { return nav.get("/api/etat"); }},
        {"redirect", [&] { return anonyme.Get("/"); }},
        {"401", [&] { return anonyme.Get("/api/etat"); }},
        {"404", [&] { return nav.get("/static/absent.css"); }},
        {"webhook", [&] { return anonyme.Post("/webhook/meta", "{}", "application/json"); }},
        {"413",
         [&] { return anonyme.Post("/connexion", std::string(17 << 20, 'a'), "text/plain"); }},
    };
    // Values are compared whole. A missing header reads as an empty string, so it fails as a wrong
    // one does.
    const std::pair<const char*, const char*> attendus[] = {
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
        {"Content-Security-Policy",
         "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
         "frame-ancestors 'none'"},
    };
    for (const auto& [nom, requete] : requetes) {
        auto r = requete();
        ASSERT_TRUE(r) << nom;
        for (const auto& [entete, valeur] : attendus)
            EXPECT_EQ(r->get_header_value(entete), valeur) << nom << " " << entete;
    }
}

// Clients that send their headers a byte at a time, however many, leave the
// team's console and the other senders served within a second; each of them
// is cut off once its headers are late.
TEST(Limites, ClientsLentsNAffamentNiLaConsoleNiLeWebhook) {
    test::AppTest app;
    struct Lents {
        const char* nom;
        int connexions;
        int adresses;  // 127.0.0.10 and on
    };
    for (const Lents& lents :
         {Lents{"1,000 from one address", 1000, 1}, Lents{"1,000 from 50 addresses", 1000, 50}}) {
        std::vector<int> prises;
        for (int i = 0; i < lents.connexions; ++i) {
            const std::string source = "127.0.0." + std::to_string(10 + i % lents.adresses);
            int s = connecter(app.port(), source.c_str());
            ASSERT_GE(s, 0) << lents.nom;
            ::send(s, "G", 1, MSG_NOSIGNAL);
            prises.push_back(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const struct {
            const char* nom;
            std::string source;
            std::function<httplib::Result(httplib::Client&)> requete;
            int statut;
        } servis[] = {
            {"console on the shop's computer", "",
             [](httplib::Client& c) { return c.Get("/connexion"); }, 200},
            {"webhook from another address", "127.0.0.3",
             [](httplib::Client& c) { return c.Post("/webhook/meta", "{}", "application/json"); },
             403},
        };
        for (const auto& s : servis) {
            test::Navigateur nav(app, s.source);
            httplib::Client client("127.0.0.1", app.port());
            client.set_connection_timeout(1);
            client.set_read_timeout(1);
            if (!s.source.empty())
                client.set_socket_options([source = s.source](int sock) {
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
                    // A failed bind shows as a request from the wrong address.
                    (void)::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
                });
            const auto debut = std::chrono::steady_clock::now();
            auto r = s.requete(client);
            const auto duree = std::chrono::steady_clock::now() - debut;
            ASSERT_TRUE(r) << lents.nom << ": " << s.nom;
            if (lents.adresses == 1 || s.source.empty())
                EXPECT_EQ(r->status, s.statut) << lents.nom << ": " << s.nom;
            else  // past the places of other addresses: told at once to come back
                EXPECT_TRUE(r->status == s.statut || r->status == 503) << s.nom;
            EXPECT_LT(duree, std::chrono::seconds(1)) << lents.nom << ": " << s.nom;
        }
        // Headers still unfinished after their deadline: every slow one is cut.
        for (int s : prises) ::send(s, "E", 1, MSG_NOSIGNAL);
        int coupees = 0;
        for (int s : prises) coupees += fermee_dans(s, std::chrono::seconds(8)) ? 1 : 0;
        EXPECT_EQ(coupees, lents.connexions) << lents.nom;
        for (int s : prises) ::close(s);
    }
}

// The webhook's bound sits far below the general one: a large notification
// is refused before its body is read, signed or not; other routes keep
// theirs.
TEST(Limites, LeWebhookBorneSonCorpsBienAvantLesAutres) {
    test::AppTest app;
    httplib::Client client("127.0.0.1", app.port());
    const struct {
        const char* nom;
        const char* chemin;
        std::size_t octets;
        int statut;
    } cas[] = {
        {"webhook, 512 KiB unsigned: the signature decides", "/webhook/meta", 512 << 10, 403},
        {"webhook, 2 MiB", "/webhook/meta", 2 << 20, 413},
        {"login form, 2 MiB: within its bound", "/connexion", 2 << 20, 403},
    };
    for (const auto& c : cas) {
        auto r = client.Post(c.chemin, std::string(c.octets, 'a'), "application/json");
        ASSERT_TRUE(r) << c.nom;
        EXPECT_EQ(r->status, c.statut) << c.nom;
    }
    // A 16 MiB announced body is refused from its headers alone: the answer
    // comes although not a byte of the body is sent.
    int s = connecter(app.port(), "127.0.0.4");
    const std::string tete =
        "POST /webhook/meta HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 16777216\r\n\r\n";
    ::send(s, tete.data(), tete.size(), MSG_NOSIGNAL);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char tampon[512] = {};
    ::recv(s, tampon, sizeof tampon - 1, 0);
    EXPECT_EQ(std::string(tampon).rfind("HTTP/1.1 413", 0), 0u) << tampon;
    ::close(s);
}
