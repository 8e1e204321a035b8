// The conversation console over HTTP: replies and takeovers, assignment and
// shop, the kept list query, the JSON endpoints, and escaping of what
// customers write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include "commun/crypto.h"
#include "fakes/faux_graph.h"
#include "pages/vue_console.h"
#include "support_app.h"

using namespace velk;

namespace {

// Eleven digits and no plus sign: the form the store uses as its key. A request for
// /c/+33612345678 ends up on this same conversation.
constexpr const char* TEL = "33612345678";

// Repeats the whole string, not a byte, so the count is in characters even for "é", which takes
// two bytes in UTF-8: 5000 of them make 10,000 bytes.
std::string repete(const std::string& motif, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += motif;
    return s;
}

// The search resumes one byte after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t compter(const std::string& texte, const std::string& motif) {
    std::size_t n = 0;
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// Fixture for the HTTP tests: a test acts through nav, the logged-in browser, then reads the
// effect back through store() and sql(), while graph holds what was sent towards WhatsApp. The
// signed-in user is admin, so a takeover or a reply is expected under that id.
class Console : public test::AppConnectee {
  protected:
    // Messages of the number as the store holds them: author, text, user.
    Json messages(const std::string& tel = TEL) {
        // Set up as an array so that a number without messages gives [] rather than null.
        Json r = Json::array();
        for (const auto& m : store().messages(tel))
            r.push_back({m["auteur"], m["texte"], m["utilisateur_id"]});
        return r;
    }

    // Makes the conversation one whose replies are really sent. A new conversation is on the
    // "simulateur" channel, which is never sent, so both the channel and the Meta settings are
    // needed. The phone id becomes part of the path called, which is why a test can make
    // "/10101/messages" fail.
    void whatsapp(const std::string& tel = TEL) {
        store().conversation(tel);
        store().maj_conversation(tel, {{"canal", "whatsapp"}});
        store().set_param("meta_phone_id", "10101");
        store().set_param("meta_jeton", "jeton-graph");
    }

    // The "x" sits where a password hash goes, so these users are there to be assigned
    // conversations, not to log in. A test that logs an employee in has to store a real hash, as
    // FiltresEtCompteurs does.
    long long creer_employe(const std::string& identifiant, const std::string& nom) {
        return store().creer_utilisateur(identifiant, nom, "x", "employe");
    }

    // The Location header as the server sent it: the HTTP client library
    // decodes header values, which would hide a badly encoded query.
    std::string location_brute(const std::string& chemin) {
        // If the connection fails, the response stays empty and the function returns its "(pas de
        // redirection)" text, so the caller's comparison fails with a readable value instead of a
        // crash.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        adresse.sin_port = htons(static_cast<uint16_t>(app->port()));
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reponse;
        if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
            // The cookie and the token are those of nav, so the request belongs to the same
            // session. "Connection: close" matters for the reading below: without it the server
            // could keep the socket open and the loop would wait for more.
            std::string requete = "POST " + chemin +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + nav->cookie() +
                                  "\r\nX-Jeton: " + nav->jeton() +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(s, requete.data(), requete.size(), 0);
            // The response may arrive in several pieces. The loop appends each one and ends when
            // recv gives 0, the server having closed, or a negative value on error.
            char tampon[4096];
            for (ssize_t n; (n = ::recv(s, tampon, sizeof tampon, 0)) > 0;)
                reponse.append(tampon, n);
        }
        ::close(s);
        auto p = reponse.find("\r\nLocation: ");
        if (p == std::string::npos) return "(pas de redirection) " + reponse.substr(0, 40);
        // Skips the 12 characters of "\r\nLocation: " (2 for the line break, 9 for the name and
        // colon, 1 for the space). The value then runs up to the next line break, still
        // percent-encoded.
        p += 12;
        return reponse.substr(p, reponse.find("\r\n", p) - p);
    }
};

TEST_F(Console, ReponseSurConversationDeLAgentPrendLaMainSansNote) {
    // The plus sign in the address and the spaces around the text are both there to be removed:
    // the redirect names the bare digits, and the stored message has no blanks at its ends.
    auto r = nav->post("/c/+33612345678/repondre", {{"texte", "  Bonjour, je regarde.  "}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/c/33612345678");

    // Nothing was stored for this number before, so it starts with the agent. The reply alone must
    // do the whole takeover: state, reason, summary, urgency and assignment.
    auto c = store().conversation(TEL);
    EXPECT_EQ(c.etat, EtatConversation::humain);
    EXPECT_EQ(c.motif, "reprise_console");
    EXPECT_EQ(c.resume, "Reprise manuelle depuis la console.");
    EXPECT_EQ(c.urgence, Urgence::normale);
    EXPECT_EQ(c.attribue_a, admin);
    // The comparison covers the whole list, so a system note about the takeover would fail it.
    // With admin equal to 1 the expected value is [["technicien", "Bonjour, je regarde.", 1]].
    EXPECT_EQ(messages(), Json::parse(R"([["technicien", "Bonjour, je regarde.", )" +
                                      std::to_string(admin) + "]]"));
    // One request leaves two events, and their order counts: the takeover comes first, then the
    // reply. The reply event has no reason of its own.
    EXPECT_EQ(sql("SELECT type, motif, utilisateur_id FROM evenements ORDER BY id"),
              Json::parse(R"([{"type":"reprise","motif":"reprise_console","utilisateur_id":)" +
                          std::to_string(admin) +
                          R"(},{"type":"reponse_equipe","motif":null,"utilisateur_id":)" +
                          std::to_string(admin) + "}]"));
}

TEST_F(Console, ReponseSurConversationDeLEquipeGardeOuPrendLAttribution) {
    long long bob = creer_employe("bob", "Bob");
    struct Cas {
        const char* tel;
        std::optional<long long> attribue_avant;
        long long attendu;
    };
    // Each case has its own number, so the first leaves nothing behind for the second. Bob keeps
    // the conversation he already had although admin answers; the unassigned one goes to admin.
    for (auto c : std::vector<Cas>{{"33600000001", bob, bob}, {"33600000002", {}, admin}}) {
        store().passer_a_humain(c.tel, "litige_ou_plainte", "Écran rayé", Urgence::haute);
        if (c.attribue_avant) store().maj_conversation(c.tel, {{"attribue_a", *c.attribue_avant}});
        nav->post(std::string("/c/") + c.tel + "/repondre",
                  {{"texte", "Nous revenons vers vous."}});
        auto conv = store().conversation(c.tel);
        EXPECT_EQ(conv.attribue_a, c.attendu) << c.tel;
        EXPECT_EQ(conv.motif, "litige_ou_plainte") << "a reply leaves the hand-off as it is";
        EXPECT_EQ(conv.urgence, Urgence::haute);
    }
}

TEST_F(Console, ReponseEnvoyeeSeulementSurWhatsAppEtCoupeA4000Caracteres) {
    // This number was never put on the WhatsApp channel, so the reply is stored but no request may
    // reach the fake Graph server.
    nav->post("/c/33600000009/repondre", {{"texte", "Pour le simulateur"}});
    EXPECT_EQ(messages("33600000009").size(), 1u);
    EXPECT_TRUE(graph.requetes().empty()) << "a simulator conversation is never sent";

    whatsapp();
    // Goes as multipart because of its size: percent-encoded, each "é" takes six bytes, so 5000 of
    // them make 30,000, well above the 8192 bytes that cpp-httplib accepts by default for a
    // URL-encoded form.
    auto r =
        nav->post_multipart(std::string("/c/") + TEL + "/repondre", {{"texte", repete("é", 5000)}});
    EXPECT_EQ(r->status, 302) << r->body;
    // Fatal on failure, since the next lines read the last request and there must be one.
    ASSERT_EQ(graph.requetes().size(), 1u);
    Json corps = Json::parse(graph.derniere().corps);
    EXPECT_EQ(corps["to"], TEL);
    // The limit counts characters, not bytes: 4000 "é" are 8000 bytes. A cut at 4000 bytes would
    // leave only 2000 of them, and a cut at an odd byte would split one in two.
    EXPECT_EQ(corps["text"]["body"], repete("é", 4000));
    // The stored text is cut at the same place as the one sent, so the thread shows what the
    // customer received.
    EXPECT_EQ(messages()[0][1], repete("é", 4000));
}

TEST_F(Console, EnvoiEchoueGardeLaReponseSansNoteEnPlus) {
    whatsapp();
    // Must be set before the reply is posted, because the send happens while that request is
    // handled.
    graph.erreur("POST", "/10101/messages", 400, 131047, "Re-engagement message");
    auto r =
        nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Votre écran est prêt."}});
    // A failed send does not turn into an HTTP error: the user is redirected as after a success,
    // and the reply stays in the thread.
    EXPECT_EQ(r->status, 302);
    Json m = messages();
    ASSERT_EQ(m.size(), 1u) << "the failure shows on the reply alone";
    EXPECT_EQ(m[0][1], "Votre écran est prêt.");
}

TEST_F(Console, RequetesRefuseesNeCreentNiNeChangentRien) {
    struct Cas {
        std::string chemin;
        httplib::Params champs;
        int statut;
    };
    // The first three numbers have 7 digits, 16 digits and letters. The next two are well formed
    // but name a user or a shop that does not exist. Blank text is the exception: it redirects
    // like a normal reply, yet must store nothing.
    const std::vector<Cas> cas = {
        {"/c/1234567/repondre", {{"texte", "x"}}, 400},
        {"/c/1234567890123456/reprendre", {}, 400},
        {"/c/abc/rendre", {}, 400},
        {std::string("/c/") + TEL + "/attribuer", {{"utilisateur_id", "999"}}, 400},
        {std::string("/c/") + TEL + "/boutique", {{"boutique_id", "999"}}, 400},
        {std::string("/c/") + TEL + "/repondre", {{"texte", " \t\n "}}, 302},
    };
    for (const auto& c : cas) {
        auto r = nav->post(c.chemin, c.champs);
        EXPECT_EQ(r->status, c.statut) << c.chemin;
    }
    EXPECT_EQ(nav->get("/api/c/1234567/messages")->body, "Numéro invalide");
    // TEL is a valid number, so an empty store here shows that an unknown user, an unknown shop or
    // a blank text is turned away before the conversation is created, not after.
    EXPECT_TRUE(store().conversations().empty());
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM messages")[0]["n"], 0);
}

TEST_F(Console, AttributionBoutiqueReprendreEtRendre) {
    long long zoe = creer_employe("zoe", "Zoé");
    // Deactivated before the assignment below, which must still accept her.
    store().maj_utilisateur(zoe, {{"actif", 0}});
    long long bid = store().creer_boutique("Centre-ville");
    const std::string base = std::string("/c/") + TEL;

    nav->post(base + "/attribuer", {{"utilisateur_id", std::to_string(zoe)}});
    EXPECT_EQ(store().conversation(TEL).attribue_a, zoe) << "an inactive user may be assigned";
    EXPECT_EQ(store().conversation(TEL).etat, EtatConversation::agent)
        << "assignment leaves the state alone";
    // An empty field is how the form says "nobody". It clears the assignment, unlike the unknown
    // id 999, which is refused. The shop field below works the same way.
    nav->post(base + "/attribuer", {{"utilisateur_id", ""}});
    EXPECT_EQ(store().conversation(TEL).attribue_a, std::nullopt);

    nav->post(base + "/boutique", {{"boutique_id", std::to_string(bid)}});
    EXPECT_EQ(store().conversation(TEL).boutique, "Centre-ville");
    nav->post(base + "/boutique", {{"boutique_id", ""}});
    EXPECT_EQ(store().conversation(TEL).boutique_id, std::nullopt);

    nav->post(base + "/reprendre");
    auto c = store().conversation(TEL);
    EXPECT_EQ(c.etat, EtatConversation::humain);
    EXPECT_EQ(c.attribue_a, admin);
    // Giving the conversation back clears the reason and the assignment along with the state, so
    // the next hand-off does not start from old values.
    nav->post(base + "/rendre");
    c = store().conversation(TEL);
    EXPECT_EQ(c.etat, EtatConversation::agent);
    EXPECT_EQ(c.motif, std::nullopt);
    EXPECT_EQ(c.attribue_a, std::nullopt);

    // Six actions, four notes: both assignments, the takeover and the return leave one, while the
    // two shop changes leave none. The notes stand in the order of the actions.
    Json notes = Json::array();
    for (const auto& m : messages()) notes.push_back(m[1]);
    EXPECT_EQ(notes, Json::parse(R"(["Conversation attribuée à Zoé.",
        "Conversation attribuée à personne.", "Admin a repris la conversation.",
        "Admin a rendu la main à l'agent."])"));
    // Assigning and choosing a shop are not recorded as events; only the takeover and the return
    // are.
    EXPECT_EQ(sql("SELECT type FROM evenements ORDER BY id"),
              Json::parse(R"([{"type":"reprise"},{"type":"rendu"}])"));
}

TEST_F(Console, ActionsRedirigentEnGardantLaRequeteDeListe) {
    const std::string tel = std::string("/c/") + TEL;
    // The actions are posted with an empty body, so the redirect must keep the list query even
    // when the action has nothing to do. The empty "boutique=" is dropped, and the accents come
    // back percent-encoded.
    for (std::string action : {"/repondre", "/reprendre", "/rendre", "/attribuer", "/boutique"}) {
        EXPECT_EQ(
            location_brute(tel + action + "?q=%C3%A9cran%20cass%C3%A9&filtre=equipe&boutique="),
            tel + "?q=%C3%A9cran%20cass%C3%A9&filtre=equipe")
            << action;
    }
    // The query is rebuilt, not copied. Of the two q values the first wins; its "+" is read as a
    // space and written "%20", while "&" and "=" inside the value stay encoded so they do not
    // split it. The search comes before the shop, whatever the order received.
    EXPECT_EQ(location_brute(tel + "/rendre?boutique=3&q=a%26b%3Dc+d&q=autre"),
              tel + "?q=a%26b%3Dc%20d&boutique=3");
    // The plus sign and the encoded space are removed from the number, and without a list query
    // the address ends with no "?".
    EXPECT_EQ(location_brute("/c/+33%20612345678/reprendre"), tel);
}

TEST_F(Console, MessagesApresUnIdSansMarquerLu) {
    std::vector<long long> ids;
    for (auto t : {"Un", "Deux", "Trois"}) ids.push_back(store().ajouter(TEL, Auteur::client, t));
    const std::string url = std::string("/api/c/") + TEL + "/messages";
    struct Cas {
        std::string requete;
        std::size_t attendus;
    };
    // A bound that is empty or not a number counts as no bound, so all three messages come back.
    // Otherwise the bound is strict: after the first id two remain, after the last id none.
    for (const auto& c : std::vector<Cas>{{"", 3},
                                          {"?apres=abc", 3},
                                          {"?apres=", 3},
                                          {"?apres=" + std::to_string(ids[0]), 2},
                                          {"?apres=" + std::to_string(ids[2]), 0}}) {
        auto r = nav->get(url + c.requete);
        ASSERT_EQ(r->status, 200) << c.requete;
        Json j = Json::parse(r->body);
        EXPECT_EQ(j["conv"]["telephone"], TEL);
        EXPECT_EQ(j["messages"].size(), c.attendus) << c.requete;
    }
    EXPECT_EQ(Json::parse(
                  nav->get(url + "?apres=" + std::to_string(ids[0]))->body)["messages"][0]["texte"],
              "Deux");
    EXPECT_EQ(store().conversation(TEL).non_lus, 3) << "polling does not mark read";

    // Opening the page is what marks the messages read, so this must come after the check that the
    // earlier reads left all three unread.
    ASSERT_EQ(nav->get(std::string("/c/") + TEL)->status, 200);
    EXPECT_EQ(store().conversation(TEL).non_lus, 0);

    // Shown as a new one when missing, never created by a read; the page
    // scripts read every column in the table's order, then the joined
    // names, absent values as null (the page's view fields follow).
    const Json nouvelle = Json::parse(nav->get("/api/c/33699999999/messages")->body)["conv"];
    EXPECT_FALSE(store().trouver_conversation("33699999999"));
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : nouvelle.items()) cles.push_back(cle);
    // Checked before the cut to 14, since resize would pad a shorter list with empty names. The 14
    // are the 12 columns, from id to maj, followed by the two joined names.
    ASSERT_GE(cles.size(), 14u);
    cles.resize(14);
    // The expected order is not alphabetical, so this also requires Json to keep its keys in the
    // order they were added.
    EXPECT_EQ(cles,
              (std::vector<std::string>{"id", "telephone", "prenom", "etat", "motif", "resume",
                                        "urgence", "attribue_a", "boutique_id", "non_lus", "canal",
                                        "maj", "attribue_nom", "boutique"}));
    EXPECT_EQ(nouvelle["telephone"], "33699999999");
    EXPECT_EQ(nouvelle["etat"], "agent");
    EXPECT_EQ(nouvelle["canal"], "simulateur");
    EXPECT_EQ(nouvelle["non_lus"], 0);
    for (const char* nul : {"prenom", "motif", "resume", "urgence", "attribue_a", "boutique_id",
                            "attribue_nom", "boutique"})
        EXPECT_TRUE(nouvelle[nul].is_null()) << nul;
}

// The console's script redraws the list and the thread from these endpoints:
// each record carries the fields the page shows, beside its own.
TEST_F(Console, UneLigneChangeeSansRelireLaListe) {
    // 300 conversations, each with a customer's words; one of them changes.
    for (int i = 0; i < 300; ++i)
        store().ajouter(std::to_string(33600000000LL + i), Auteur::client,
                        "Bonjour, où en est la réparation de mon téléphone ? " + std::to_string(i));
    // This one now waits for the team, so it moves to the head of the list. The other 299 stay
    // with the agent.
    store().passer_a_humain("33600000007", "urgence", "Écran noir", Urgence::haute);
    const auto liste = nav->get("/api/conversations");
    const auto ligne = nav->get("/api/conversations/ligne/33600000007");
    ASSERT_EQ(ligne->status, 200);
    Json r = Json::parse(ligne->body);
    EXPECT_EQ(r["ligne"]["telephone"], "33600000007");
    EXPECT_EQ(r["ligne"]["apercu"], "Bonjour, où en est la réparation de mon téléphone ? 7");
    // "avant" is the number of the row that the changed one must be placed before. It is first in
    // the list, so that is the row at index 1.
    EXPECT_EQ(r["avant"], Json::parse(liste->body)[1]["telephone"]) << "waiting: first";
    std::cout << "octets par mise à jour à 300 conversations : liste " << liste->body.size()
              << ", ligne " << ligne->body.size() << "\n";
    // One row out of 300 would be about a 300th of the list. Asking for less than a 50th leaves
    // room for a row about six times the average and still fails if the endpoint returns the list.
    EXPECT_LT(ligne->body.size() * 50, liste->body.size());

    // Out of the query's list: no row, the page removes it.
    r = Json::parse(nav->get("/api/conversations/ligne/33600000008?filtre=equipe")->body);
    EXPECT_TRUE(r["ligne"].is_null());
    // Under the team filter this is the only row, so there is none to place it before.
    r = Json::parse(nav->get("/api/conversations/ligne/33600000007?filtre=equipe")->body);
    EXPECT_TRUE(r["avant"].is_null()) << "the last row";
}

TEST_F(Console, PointsJsonPortentLesChampsDeLaPage) {
    // One message for each kind of author, with two from the team: one that has a user and one
    // without. The other two conversations cover a reason code with no label and a conversation
    // never handed over.
    store().ajouter(TEL, Auteur::client, "Bonjour");
    store().maj_conversation(TEL, {{"prenom", "Zoé"}});
    store().passer_a_humain(TEL, "litige_ou_plainte", "Écran", Urgence::haute);
    store().ajouter(TEL, Auteur::agent, "Je transmets.");
    store().ajouter(TEL, Auteur::automatique, "Un instant.");
    store().ajouter(TEL, Auteur::technicien, "Je regarde.", admin);
    store().ajouter(TEL, Auteur::technicien, "Sans auteur.");
    store().ajouter(TEL, Auteur::systeme, "Note interne.");
    store().passer_a_humain("33600000001", "code_sans_libelle", "", Urgence::normale);
    store().ajouter("33600000002", Auteur::client, "Salut");
    // Written today: the hour alone.
    const auto court = [](const Json& horodatage) {
        // Takes the five characters from position 11: "2026-01-02 15:52:10" gives "15:52".
        return horodatage.get<std::string>().substr(11, 5);
    };

    // Indexed by number so that the checks do not depend on the order of the list.
    std::map<std::string, Json> liste;
    for (const auto& c : Json::parse(nav->get("/api/conversations?filtre=toutes")->body))
        liste[c["telephone"].get<std::string>()] = c;
    ASSERT_EQ(liste.size(), 3u);
    const Json& zoe = liste[TEL];
    EXPECT_EQ(zoe["motif"], "litige_ou_plainte") << "the record's own fields stay";
    EXPECT_EQ(zoe["nom_affiche"], "Zoé");
    EXPECT_EQ(zoe["telephone_affiche"], std::string("+") + TEL);
    EXPECT_EQ(zoe["est_humain"], true);
    EXPECT_EQ(zoe["haute"], true);
    EXPECT_EQ(zoe["simulateur"], true);
    EXPECT_EQ(zoe["motif_libelle"], "Litige / plainte");
    EXPECT_EQ(zoe["a_non_lus"], true);
    EXPECT_EQ(zoe["maj_court"], court(zoe["maj"]));
    // The link carries the list's query, so opening a conversation does not lose the filter.
    EXPECT_EQ(zoe["lien"], std::string("/c/") + TEL + "?filtre=toutes");
    // A code without a label is shown as it is, whereas a conversation without any reason gets
    // null, as checked below.
    EXPECT_EQ(liste["33600000001"]["motif_libelle"], "code_sans_libelle");
    const Json& agent = liste["33600000002"];
    EXPECT_EQ(agent["nom_affiche"], "+33600000002");
    EXPECT_EQ(agent["est_humain"], false);
    EXPECT_EQ(agent["haute"], false);
    EXPECT_TRUE(agent["motif_libelle"].is_null());

    Json j = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body);
    EXPECT_EQ(j["conv"]["motif_libelle"], "Litige / plainte");
    EXPECT_EQ(j["conv"]["nom_affiche"], "Zoé");
    const std::string nom_admin = store().utilisateur(admin)->at("nom").get<std::string>();
    // Expected label by message text. The customer is shown by first name and a team member by the
    // user's name; a team message without a user falls back to "Équipe".
    const std::map<std::string, std::string> libelles = {{"Bonjour", "Zoé"},
                                                         {"Je transmets.", "Agent"},
                                                         {"Un instant.", "Message d'attente"},
                                                         {"Je regarde.", nom_admin},
                                                         {"Sans auteur.", "Équipe"},
                                                         {"Note interne.", "Note"}};
    std::size_t vus = 0;
    for (const auto& m : j["messages"]) {
        EXPECT_EQ(m["classe"], m["auteur"]);
        EXPECT_EQ(m["cree_court"], court(m["cree"]));
        auto attendu = libelles.find(m["texte"].get<std::string>());
        // A message whose text is not in the table is passed over here, after its class and time
        // were checked. Counting the matches makes up for it: without the final comparison, a
        // missing message would go unnoticed.
        if (attendu == libelles.end()) continue;
        EXPECT_EQ(m["auteur_libelle"], attendu->second) << m["texte"];
        ++vus;
    }
    EXPECT_EQ(vus, libelles.size());
}

TEST_F(Console, RechercheRogneeEtCoupeeA80Caracteres) {
    const std::string debut = repete("a", 80);
    store().ajouter(TEL, Auteur::client, "Je cherche " + debut + " fin");
    store().ajouter("33600000001", Auteur::client, "Rien à voir");
    // The text goes into the address as it is, so the caller must already have percent-encoded it.
    auto q = [&](const std::string& texte) {
        return Json::parse(nav->get("/api/conversations?q=" + texte)->body);
    };
    // After trimming and cutting, only the 80 "a" remain, which the message contains. With the "b"
    // kept nothing would match, nor with the two leading spaces, because the message has a single
    // one there.
    Json trouve = q("%20%20" + debut + repete("b", 20) + "%20");
    ASSERT_EQ(trouve.size(), 1u) << "the search uses the first 80 characters only";
    EXPECT_EQ(trouve[0]["telephone"], TEL);
    EXPECT_EQ(trouve[0]["dernier"], "Je cherche " + debut + " fin");
    EXPECT_EQ(q("%20%20").size(), 2u) << "blank search is no search";
}

TEST(VueConsole, HeuresCourtesVuesDAujourdHui) {
    // A fixed "now" keeps the expected texts independent of the day the test runs.
    const Instant maintenant = *temps::lire("2026-01-02 09:15:00");
    // Calendar days decide, not elapsed time: 23:59:59 the evening before is only some nine hours
    // back but reads "hier", and 15:52 the same day, though later than now, shows the hour alone.
    // The year appears once it differs from the current one. Text that is not a date comes back
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"2026-01-02 00:00:00", "00:00"},
        {"2026-01-02 15:52:10", "15:52"},
        {"2026-01-01 23:59:59", "hier 23:59"},
        {"2025-12-31 08:05:00", "31/12/2025 08:05"},
        {"2025-12-30 08:05:00", "30/12/2025 08:05"},
        {"pas une date", "pas une date"},
    };
    for (const auto& [cree, attendu] : cas)
        EXPECT_EQ(pages::horodatage_court(cree, maintenant), attendu) << cree;
    // Two days back in the same year: too old for "hier", so day and month are shown without the
    // year.
    EXPECT_EQ(pages::horodatage_court("2026-03-05 10:00:00", *temps::lire("2026-03-07 10:00:00")),
              "05/03 10:00")
        << "earlier this year";
}

TEST_F(Console, FiltresEtCompteurs) {
    EXPECT_EQ(Json::parse(nav->get("/api/etat")->body),
              Json::parse(R"({"en_attente":0,"urgentes":0,"non_lus":0})"));

    long long bid = store().creer_boutique("Nord");
    // One conversation per situation: handed over and waiting, handed over but already assigned to
    // admin, and still with the agent with two unread messages in a shop.
    store().passer_a_humain("33600000001", "urgence", "Écran noir", Urgence::haute);
    store().passer_a_humain("33600000002", "autre", "", Urgence::normale, admin);
    store().ajouter("33600000003", Auteur::client, "Bonjour");
    store().ajouter("33600000003", Auteur::client, "Vous êtes là ?");
    store().maj_conversation("33600000003", {{"boutique_id", bid}});
    // The one taken over with nobody waiting does not count: only the hand-off waits.
    EXPECT_EQ(Json::parse(nav->get("/api/etat")->body),
              Json::parse(R"({"en_attente":1,"urgentes":1,"non_lus":2})"));

    // Sorted so that the comparisons are about which conversations a filter keeps, not about their
    // order.
    auto tels = [&](const std::string& requete) {
        std::vector<std::string> r;
        for (const auto& c : Json::parse(nav->get("/api/conversations" + requete)->body))
            r.push_back(c["telephone"]);
        std::sort(r.begin(), r.end());
        return r;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(tels("?filtre=equipe"), (V{"33600000001", "33600000002"}));
    EXPECT_EQ(tels("?filtre=miennes"), (V{"33600000002"}));
    EXPECT_EQ(tels("?filtre=non_lues"), (V{"33600000003"}));
    EXPECT_EQ(tels("?boutique=" + std::to_string(bid)), (V{"33600000003"}));
    // Shop 0 means every shop, and an unknown filter name is treated as no filter.
    EXPECT_EQ(tels("?boutique=0&filtre=n-importe").size(), 3u);

    // An employee of the shop starts on it; "0" shows every shop.
    store().creer_utilisateur("nord", "Nadia", crypto::hacher_mot_de_passe("motdepasse-nord"),
                              "employe", bid);
    // Replaces the admin session: every request from here on is made as Nadia, whose shop is Nord.
    nav->connecter("nord", "motdepasse-nord");
    EXPECT_EQ(tels(""), (V{"33600000003"}));
    EXPECT_EQ(tels("?boutique=0").size(), 3u);
    // The page must agree with the list: the shop applied by default is also the one selected in
    // the menu.
    EXPECT_NE(nav->get("/conversations")->body.find(" selected>Nord</option>"), std::string::npos);
}

TEST_F(Console, PageEchappeCeQueLeClientEcritEtProtegeChaqueFormulaire) {
    // Markup is placed in the message, the first name, the title of a quick reply and the hand-off
    // summary, so that each goes through the pages on its own path.
    store().ajouter(TEL, Auteur::client, "<script>alert('x')</script> & \"cie\"");
    store().maj_conversation(TEL, {{"prenom", "<b>Zoé</b>"}});
    store().enregistrer_reponse_rapide("<i>Prêt</i>", "Votre appareil est prêt.");
    store().passer_a_humain(TEL, "litige_ou_plainte", "<img src=x onerror=alert(1)>",
                            Urgence::haute);

    // The search text is written back into the page too, so the first address puts a script tag in
    // it.
    for (std::string chemin :
         {std::string("/c/") + TEL + "?q=%3Cscript%3E", std::string("/conversations")}) {
        auto r = nav->get(chemin);
        ASSERT_EQ(r->status, 200) << chemin;
        const std::string& html = r->body;
        EXPECT_EQ(html.find("<script>alert"), std::string::npos) << chemin;
        EXPECT_EQ(html.find("<b>Zoé"), std::string::npos) << chemin;
        // The absence checks alone would pass if the text were dropped. This one requires it to be
        // present with its five special characters written as entities.
        EXPECT_NE(
            html.find("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp; &quot;cie&quot;"),
            std::string::npos)
            << chemin;
        EXPECT_NE(html.find("Litige / plainte"), std::string::npos) << chemin;

        // Both counts cover the whole page: a post form without the session's token makes the
        // first larger than the second.
        EXPECT_EQ(compter(html, "method=\"post\""),
                  compter(html, "name=\"jeton\" value=\"" + nav->jeton() + "\""))
            << chemin;
    }
    const std::string page = nav->get(std::string("/c/") + TEL)->body;
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("<i>Prêt"), std::string::npos);
    // The text of a quick reply travels in an attribute of the page, while its title, which holds
    // markup, must not appear as written.
    EXPECT_NE(page.find("data-texte=\"Votre appareil est prêt.\""), std::string::npos);
    EXPECT_EQ(page.find("$argon2"), std::string::npos) << "no password hash in the page";
}

}  // namespace
