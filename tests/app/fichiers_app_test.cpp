// Customers' files and the team's, over HTTP against the fake Graph API:
// fetched after the commit when the setting is on, checked, kept owner-only
// and served to logged-in users only; refused or unreachable ones leave the
// mention and a retry; the team's photos and PDFs uploaded and sent; the
// retention sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "fakes/faux_graph.h"
#include "pipeline/fichiers.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Exercises the whole life of an attached file, from the webhook or the team's form to the stored
// copy and the route that serves it. The fixture opens a logged-in session, sets the Meta
// parameters and removes the pauses between attempts. Most tests then prepare the fake, post, wait
// for the background work and read the result back through the console's JSON, the store or the
// fake's recorded requests. That wait matters: the HTTP answer comes before the fetching or
// sending is done. The last test needs no server and checks the byte signatures directly.
constexpr const char* SECRET = "secret-de-l-app";
constexpr const char* PHONE_ID = "109876543210";
constexpr const char* TEL = "2250708123456";

// These samples carry just enough leading bytes to be recognised as their type. Their sizes matter
// too: JPEG is 23 bytes in UTF-8, since the é takes two, and PNG is 11.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF photo d'écran";
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "png";
const std::string PDF = "%PDF-1.7 devis";

class Fichiers : public test::AppConnectee {
  protected:
    // Fetching is switched on here, so a test of the opposite must switch it off itself. The zero
    // pauses let the repeated attempts follow one another at once.
    Fichiers() : AppConnectee({.heure = temps::maintenant_local()}) {
        store().set_param("meta_secret", SECRET);
        store().set_param("meta_phone_id", PHONE_ID);
        store().set_param("meta_jeton", "jeton-graph");
        store().set_param("fichiers_clients", true);
        pipeline().regler_pauses_envoi({0ms, 0ms});
        pipeline().regler_pauses_fichiers({0ms});
    }

    // Posts a signed notification, then blocks until the background work is over, so callers can
    // read a final state. The assertion leaves only this helper when it fails; the calling test
    // goes on.
    void client_envoie(const std::string& wamid, const std::string& type,
                       const std::string& media_id, const std::string& mime,
                       const std::string& legende = "", const std::string& nom = "",
                       bool vocal = false) {
        ASSERT_EQ(fakes::FauxGraph::notifier(
                      app->port(), SECRET,
                      fakes::FauxGraph::notification_media(PHONE_ID, TEL, wamid, type, media_id,
                                                           mime, legende, nom, vocal)),
                  200);
        pipeline().attendre_arriere_plan();
    }
    // The last message as the console's script reads it.
    Json dernier() {
        Json r = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body);
        return r["messages"].back();
    }
    // Searches from the end because a reply may have been stored after the customer's message.
    // Each call reads the API again, so a result kept from before a retry or a sweep is out of
    // date. Gives a JSON null when the customer has written nothing.
    Json dernier_client() {
        Json r = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body);
        for (auto it = r["messages"].rbegin(); it != r["messages"].rend(); ++it)
            if ((*it)["auteur"] == "client") return *it;
        return nullptr;
    }
};

// Keeps the nine permission bits and drops the file type that st_mode also holds, so the result
// compares directly with 0700 or 0600.
unsigned droits(const std::filesystem::path& p) {
    struct stat e {};
    ::stat(p.c_str(), &e);
    return e.st_mode & 0777;
}

}  // namespace

TEST_F(Fichiers, ChaqueTypeEstRecupereGardeEtServi) {
    // The s suffix keeps the whole literal, zero bytes included; built from a plain char pointer,
    // the string would stop at the first zero. MP4 gets the same effect from an explicit length of
    // 4.
    const std::string OGG = "OggS\x00\x02voix"s;
    const std::string MP4 = std::string("\x00\x00\x00\x18", 4) + "ftypmp42video";
    const std::string WEBP = "RIFF\x10\x00\x00\x00WEBPVP8 "s;
    struct Cas {
        const char* type;
        const char* mime;
        std::string octets;
        const char* mention;
        const char* disposition;
        bool vocal = false;
        const char* nom = "";
    };
    // Only documents are expected as attachments; the other types open in the page. The document's
    // name holds both a path and markup, and being last in the table it is the one the final check
    // of this test reads.
    const std::vector<Cas> cas = {
        {"image", "image/jpeg", JPEG, "[Le client a envoyé une photo] Écran cassé", "inline"},
        {"audio", "audio/ogg; codecs=opus", OGG, "[Le client a envoyé un message vocal]", "inline",
         true},
        {"video", "video/mp4", MP4, "[Le client a envoyé une vidéo]", "inline"},
        {"sticker", "image/webp", WEBP, "[Le client a envoyé un autocollant]", "inline"},
        {"document", "application/pdf", PDF, "[Le client a envoyé un document]", "attachment",
         false, "../../facture <script>.pdf"},
    };
    int n = 0;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.type);
        // A new media id and wamid for each case, MEDIA1 to MEDIA5, keep the messages and their
        // files apart within one conversation.
        const std::string media = "MEDIA" + std::to_string(++n);
        graph.media(media, c.octets, c.mime);
        // Wrapping one side in std::string compares the text; two char pointers would compare
        // addresses.
        client_envoie("wamid.F" + std::to_string(n), c.type, media, c.mime,
                      c.type == std::string("image") ? "Écran cassé" : "", c.nom, c.vocal);
        Json m = dernier_client();
        EXPECT_EQ(m["texte"], c.mention) << "the agent and the team read the mention";
        const Json& f = m["fichier"];
        ASSERT_TRUE(f.is_object());
        EXPECT_EQ(f["etat"], "pret");
        EXPECT_EQ(f["taille"], c.octets.size());

        auto r = nav->get(f["url"].get<std::string>());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->body, c.octets);
        // The served type loses its parameters: "audio/ogg; codecs=opus" becomes "audio/ogg".
        // Without a semicolon find gives npos, and substr then keeps the whole type.
        std::string mime = c.mime;
        EXPECT_EQ(r->get_header_value("Content-Type"), mime.substr(0, mime.find(';')));
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(r->get_header_value("Content-Disposition").starts_with(c.disposition))
            << r->get_header_value("Content-Disposition");
    }
    // Fetched with the token, named at random, closed to others.
    for (const auto& req : graph.requetes()) {
        // The fake records its other calls as well; only the downloads of the bytes themselves are
        // looked at here, and they must carry the token set by the fixture.
        if (req.chemin.starts_with("/octets-meta/")) {
            EXPECT_EQ(req.entete("Authorization"), "Bearer jeton-graph");
        }
    }
    const auto dossier = pipeline().dossier_fichiers();
    EXPECT_EQ(droits(dossier), 0700u);
    int fichiers = 0;
    for (const auto& e : std::filesystem::directory_iterator(dossier)) {
        ++fichiers;
        EXPECT_EQ(droits(e.path()), 0600u);
        // The name on disk has a fixed length of 32 whatever the sender called the file, so
        // "../../facture" has no part in the path.
        EXPECT_EQ(e.path().filename().string().size(), 32u);
    }
    // One file per case and nothing else: a temporary file left in the folder would make the count
    // wrong.
    EXPECT_EQ(fichiers, 5);
    EXPECT_EQ(dernier_client()["fichier"]["nom"], "facture <script>.pdf")
        << "the sender's name is shown only, its path dropped";
}

// A customer's document is saved under a name whose extension is its
// checked type's, whatever its sender called it, so that a double-click
// never runs it; a type without a viewer's extension gets .bin and a warning.
TEST_F(Fichiers, DocumentsTelechargesSousLExtensionDeLeurType) {
    // The literal is cut in two because c is a hexadecimal digit: written in one piece, \x04c
    // would be read as a single escape.
    const std::string ZIP =
        "PK\x03\x04"
        "contenu"s;
    const std::string OLE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1ole"s;
    const std::string DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    // telechargement is the expected start of the download name. "Devis.pdf.exe" must give
    // "Devis.pdf", not a doubled extension; in the .dotx name the colon, the quotes and the bar
    // each become an underscore. A name with nothing usable before its extension, such as
    // ".bashrc", falls back to "fichier-" and the file's id.
    const struct {
        std::string nom, mime, octets, telechargement;
        bool avertissement = false;
    } cas[] = {
        {"Facture.bat", "application/pdf", PDF, "Facture.pdf"},
        {"Reçu.hta", DOCX + "document", ZIP, "Reçu.docx"},
        {"Devis.jar", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ZIP,
         "Devis.xlsx"},
        {"Devis.pdf.exe", "application/pdf", PDF, "Devis.pdf"},
        {"Ancien.doc", "application/msword", OLE, "Ancien.doc"},
        {"Modèle: \"A|B\".dotx", DOCX + "template", ZIP, "Modèle_ _A_B_.bin", true},
        {"", "application/vnd.ms-excel", OLE, "fichier-"},
        {".bashrc", "text/plain", "alias ls=rm", "fichier-"},
    };
    int n = 0;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string media = "DOC" + std::to_string(++n);
        graph.media(media, c.octets, c.mime);
        client_envoie("wamid.D" + std::to_string(n), "document", media, c.mime, "", c.nom);
        const Json f = dernier_client()["fichier"];
        ASSERT_EQ(f["etat"], "pret");
        const std::string telechargement = f["telechargement"];
        EXPECT_TRUE(telechargement.starts_with(c.telechargement)) << telechargement;
        // The id is known only once the message is stored, so the table holds just the prefix and
        // the full fallback name is built here, for instance "fichier-8.txt" for id 8.
        if (c.telechargement == "fichier-") {
            EXPECT_EQ(telechargement, "fichier-" + std::to_string(f["id"].get<long long>()) +
                                          (c.mime == "text/plain" ? ".txt" : ".xls"));
        }
        EXPECT_EQ(f["avertissement"].get<std::string>().empty(), !c.avertissement);
        auto r = nav->get(f["url"].get<std::string>());
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->body, c.octets);
        const std::string disposition = r->get_header_value("Content-Disposition");
        // The header carries two names: a neutral "fichier-" one in the plain filename, and the
        // real one, accents included, in the UTF-8 form checked next.
        EXPECT_TRUE(disposition.starts_with("attachment; filename=\"fichier-")) << disposition;
        // The test client decodes percent escapes in header values.
        EXPECT_TRUE(disposition.ends_with("filename*=UTF-8''" + telechargement)) << disposition;
        // Searches the whole header, so a sender's extension may not survive in either of the two
        // names.
        for (const char* danger : {".bat", ".hta", ".jar", ".exe", ".dotx", "bashrc"})
            EXPECT_EQ(disposition.find(danger), std::string::npos) << disposition;
    }
    EXPECT_NE(dernier_client()["fichier"]["nom"], "") << "the sender's name is still shown";
}

TEST_F(Fichiers, EchecsLaissentLaMentionEtUnNouvelEssai) {
    // Must stay well under the 3 s the fake takes in the slow case, or that fetch would succeed
    // and the case would no longer end in "echec".
    pipeline().regler_delai_fichier(300ms);
    struct Cas {
        const char* nom;
        std::function<void(fakes::FauxGraph&, const std::string&)> preparer;
        const char* etat;    // after the automatic attempts
        const char* raison;  // part of the stored reason
    };
    // The first two cases separate the declared size from the real one. The first announces 6 MiB
    // for 23 bytes and is refused on the announcement; the second announces 1000 bytes but sends 5
    // MiB plus 23, so the limit has to hold on what is actually received.
    const std::vector<Cas> cas = {
        {"déclaré trop lourd",
         [](auto& g, auto& id) { g.media(id, JPEG, "image/jpeg", 6 * 1024 * 1024); }, "echec",
         "trop lourd"},
        {"plus lourd que déclaré",
         [](auto& g, auto& id) {
             g.media(id, JPEG + std::string(5 * 1024 * 1024, 'x'), "image/jpeg", 1000);
         },
         "echec", "limite"},
        {"type contredit par le contenu",
         [](auto& g, auto& id) { g.media(id, "<svg onload=alert(1)>", "image/jpeg"); }, "echec",
         "type déclaré"},
        {"adresse expirée, une nouvelle la remplace",
         [](auto& g, auto& id) {
             g.media(id, JPEG, "image/jpeg");
             // Only one address expires, so asking for a new one is enough and the file ends as
             // "pret" without anyone pressing retry.
             g.expirer(id, 1);
         },
         "pret", ""},
        {"serveur lent",
         [](auto& g, auto& id) {
             g.media(id, JPEG, "image/jpeg");
             g.media_lent(id, 3s);
         },
         "echec", ""},
    };
    int n = 0;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string media = "MEDIA" + std::to_string(++n);
        c.preparer(graph, media);
        client_envoie("wamid.E" + std::to_string(n), "image", media, "image/jpeg");
        Json m = dernier_client();
        EXPECT_EQ(m["texte"], "[Le client a envoyé une photo]");
        EXPECT_EQ(m["fichier"]["etat"], c.etat);
        // raison is a fragment of the stored text, so the wording around it can change without
        // breaking the test.
        EXPECT_NE(m["fichier"]["raison"].get<std::string>().find(c.raison), std::string::npos)
            << m["fichier"]["raison"];
        if (std::string(c.etat) == "echec") {
            EXPECT_EQ(m["fichier"]["url"], "");
            // A failed file keeps its row and its id, which the retry needs, but its route answers
            // 404 as there is nothing to serve.
            EXPECT_EQ(nav->get("/fichiers/" + m["fichier"]["id"].dump())->status, 404);
        }
    }
    // The console's retry fetches again; the slow server has recovered.
    graph.media_lent("MEDIA5", 0ms);
    long long id = dernier_client()["fichier"]["id"];
    auto r = nav->post("/fichiers/" + std::to_string(id) + "/reessayer");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The retry's 200 does not mean the file has arrived: the fetch runs in the background and
    // must be waited for.
    pipeline().attendre_arriere_plan();
    EXPECT_EQ(dernier_client()["fichier"]["etat"], "pret");
    // Counts over all the cases above: a file given up on must end as "echec" and not stay
    // waiting.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM fichiers WHERE etat = 'attente'")[0]["n"], 0);
}

TEST_F(Fichiers, SansReglageRienNEstRecupere) {
    store().set_param("fichiers_clients", false);
    // The media is available on the fake, so an unwanted fetch would succeed and show up in the
    // checks below.
    graph.media("MEDIA1", JPEG, "image/jpeg");
    client_envoie("wamid.S1", "image", "MEDIA1", "image/jpeg");
    EXPECT_EQ(dernier_client()["texte"], "[Le client a envoyé une photo]");
    // No file object at all, unlike a failed fetch, which leaves one with its state and its
    // reason.
    EXPECT_TRUE(dernier_client()["fichier"].is_null());
    for (const auto& req : graph.requetes()) EXPECT_NE(req.chemin, "/MEDIA1");
    EXPECT_EQ(graph.lectures_media(), 0);
}

TEST_F(Fichiers, VisiteurSansSessionNObtientAucunFichier) {
    graph.media("MEDIA1", JPEG, "image/jpeg");
    client_envoie("wamid.V1", "image", "MEDIA1", "image/jpeg");
    const std::string url = dernier_client()["fichier"]["url"];
    // Makes sure there is a file to ask for; otherwise the refusal below would prove nothing about
    // access.
    ASSERT_FALSE(url.empty());
    // A separate client, without the session cookie that nav holds. Any status but 200 will do, a
    // redirect to the login page included, as long as the body holds none of the photo's bytes.
    httplib::Client visiteur("127.0.0.1", app->port());
    auto r = visiteur.Get(url);
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 200);
    EXPECT_EQ(r->body.find("JFIF"), std::string::npos);
}

TEST_F(Fichiers, EquipeEnvoiePhotoEtDocument) {
    // No customer message comes first here, so the conversation and its channel are prepared
    // directly in the store.
    store().conversation(TEL);
    store().maj_conversation(TEL, {{"canal", "whatsapp"}});
    const std::string chemin = std::string("/c/") + TEL + "/fichier";

    auto r = nav->post_multipart(
        chemin, {{"fichier", JPEG}, {"nom", "ecran.jpg"}, {"legende", "Votre écran réparé"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << r->body;
    // A Windows path is cut at the backslash: "C:\devis 12.pdf" reaches the customer as "devis
    // 12.pdf".
    r = nav->post_multipart(chemin, {{"fichier", PDF}, {"nom", "C:\\devis 12.pdf"}});
    ASSERT_EQ(r->status, 302) << r->body;
    // The redirects only say that the files were accepted; the uploads and the messages are
    // complete after this wait.
    pipeline().attendre_arriere_plan();

    auto tel = graph.televersements();
    ASSERT_EQ(tel.size(), 2u);
    EXPECT_EQ(tel[0].chemin, std::string("/v23.0/") + PHONE_ID + "/media");
    EXPECT_EQ(tel[0].entete("Authorization"), "Bearer jeton-graph");
    EXPECT_EQ(tel[0].parties.find("messaging_product")->second.content, "whatsapp");
    // The test passes no type with the form, only the bytes and a name.
    EXPECT_EQ(tel[0].parties.find("type")->second.content, "image/jpeg");
    const auto& f0 = tel[0].parties.find("file")->second;
    EXPECT_EQ(f0.content, JPEG);
    EXPECT_EQ(f0.content_type, "image/jpeg");
    EXPECT_EQ(f0.filename, "ecran.jpg");
    EXPECT_EQ(tel[1].parties.find("file")->second.content, PDF);
    EXPECT_EQ(tel[1].parties.find("type")->second.content, "application/pdf");

    auto envois = graph.envois();
    ASSERT_EQ(envois.size(), 2u);
    EXPECT_EQ(
        envois[0].corps,
        R"({"messaging_product":"whatsapp","recipient_type":"individual","to":")" +
            std::string(TEL) +
            R"(","type":"image","image":{"id":"media.FAUX0001","caption":"Votre \u00e9cran r\u00e9par\u00e9"}})");
    EXPECT_EQ(
        envois[1].corps,
        R"({"messaging_product":"whatsapp","recipient_type":"individual","to":")" +
            std::string(TEL) +
            R"(","type":"document","document":{"id":"media.FAUX0002","filename":"devis 12.pdf"}})");

    // Stored as the team's messages, with their delivery state and file.
    Json r2 = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body);
    const auto& ms = r2["messages"];
    // Guards the index below: size() is unsigned, so with a single message size() - 2 would wrap
    // round to a huge value.
    ASSERT_GE(ms.size(), 2u);
    const Json& photo = ms[ms.size() - 2];
    EXPECT_EQ(photo["texte"], "[L'équipe a envoyé une photo] Votre écran réparé");
    EXPECT_EQ(photo["envoi"]["etat"], "envoye");
    EXPECT_EQ(photo["fichier"]["mime"], "image/jpeg");
    EXPECT_EQ(nav->get(photo["fichier"]["url"].get<std::string>())->body, JPEG);
    EXPECT_EQ(ms.back()["texte"], "[L'équipe a envoyé un document : devis 12.pdf]");
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM evenements WHERE type = 'reponse_equipe'")[0]["n"], 2);
    // Sending a file hands the conversation to the team; the refusals in the next test must leave
    // it with the agent.
    EXPECT_EQ(store().conversation(TEL).etat, EtatConversation::humain);
}

TEST_F(Fichiers, EnvoiRefuseAvantTeleversement) {
    store().conversation(TEL);
    store().maj_conversation(TEL, {{"canal", "whatsapp"}});
    struct Cas {
        std::string octets;
        const char* message;
    };
    // The photo too heavy is 5 MiB plus the 11 bytes of PNG, just over the limit. Its valid
    // signature takes it past the type check, so the message is about size.
    const std::vector<Cas> cas = {
        {"GIF89a",
         "Fichier refusé : seules les photos JPEG ou PNG et les documents PDF "
         "peuvent être envoyés."},
        {"<html><script>alert(1)</script>",
         "Fichier refusé : seules les photos JPEG ou PNG et "
         "les documents PDF peuvent être envoyés."},
        {PNG + std::string(5 * 1024 * 1024, 'x'), "Photo trop lourde : 5 Mo au plus."},
        {"", "Choisissez un fichier à envoyer."},
    };
    for (const auto& c : cas) {
        auto r =
            nav->post_multipart(std::string("/c/") + TEL + "/fichier", {{"fichier", c.octets}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(r->body, c.message);
    }
    // Without this wait, an upload wrongly started in the background could come after the checks
    // and go unseen.
    pipeline().attendre_arriere_plan();
    EXPECT_TRUE(graph.televersements().empty());
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM fichiers")[0]["n"], 0);
    EXPECT_EQ(store().conversation(TEL).etat, EtatConversation::agent)
        << "a refused file takes nothing";
}

TEST_F(Fichiers, BalayageEffaceLesVieuxFichiersEtGardeLaMention) {
    graph.media("VIEUX", JPEG, "image/jpeg");
    client_envoie("wamid.B1", "image", "VIEUX", "image/jpeg");
    long long vieux = dernier_client()["fichier"]["id"];
    // Has no WHERE clause, so it ages each row present. It must run before the second photo
    // arrives, or both would be swept.
    sql("UPDATE fichiers SET cree = '2000-01-01 00:00:00'");
    graph.media("RECENT", PNG, "image/png");
    client_envoie("wamid.B2", "image", "RECENT", "image/png");

    auto page = nav->get("/reglages?onglet=whatsapp");
    EXPECT_NE(page->body.find("Afficher les fichiers des clients dans la console"),
              std::string::npos);
    // 23 bytes of JPEG and 11 of PNG make 34; after the sweep only the 11 remain counted.
    EXPECT_EQ(store().octets_fichiers(), static_cast<long long>(JPEG.size() + PNG.size()));

    EXPECT_EQ(pipeline().balayer_fichiers(), 1);
    // The row outlives its file: it keeps the state "efface" and the storage name, which is what
    // lets the next check look for the file on disk.
    auto f = store().fichier(vieux);
    EXPECT_EQ(f->etat, "efface");
    EXPECT_FALSE(std::filesystem::exists(pipeline().dossier_fichiers() / f->stockage));
    EXPECT_EQ(nav->get("/fichiers/" + std::to_string(vieux))->status, 404);
    EXPECT_EQ(store().octets_fichiers(), static_cast<long long>(PNG.size()));
    EXPECT_EQ(sql("SELECT texte FROM messages WHERE auteur = 'client' ORDER BY id")[0]["texte"],
              "[Le client a envoyé une photo]");
    // Rows already erased are not counted again, so the sweep can be repeated.
    EXPECT_EQ(pipeline().balayer_fichiers(), 0);
}

TEST_F(Fichiers, ReglageDeLOngletWhatsApp) {
    // A browser sends nothing for an unticked box, so the missing fichiers_clients means false and
    // replaces the true set by the fixture.
    auto r = nav->post("/reglages/whatsapp/fichiers", {{"fichiers_jours", "30"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(store().param("fichiers_clients"), Json(false));
    EXPECT_EQ(store().param("fichiers_jours"), Json(30));
    EXPECT_FALSE(app->app().contexte().configuration->profil().fichiers_visibles);
    // 0 days is out of range and the form is refused as a whole, leaving the 30 saved before.
    r = nav->post("/reglages/whatsapp/fichiers",
                  {{"fichiers_clients", "1"}, {"fichiers_jours", "0"}});
    EXPECT_EQ(store().param("fichiers_jours"), Json(30)) << "refused: nothing written";
    r = nav->post("/reglages/whatsapp/fichiers",
                  {{"fichiers_clients", "1"}, {"fichiers_jours", "90"}});
    // Fetched anew after the post, so that the checks see the settings just saved.
    auto conf = app->app().contexte().configuration;
    EXPECT_TRUE(conf->fichiers().actifs);
    EXPECT_TRUE(conf->profil().fichiers_visibles);
    EXPECT_NE(nav->get("/reglages?onglet=whatsapp")->body.find(" checked> Afficher les fichiers"),
              std::string::npos);
}

TEST(SignatureFichier, LeContenuDoitEtreDuTypeDeclare) {
    struct Cas {
        const char* mime;
        std::string octets;
        bool conforme;
    };
    // The signature must sit in its exact place: "ftypisom" passes only after four leading bytes,
    // and "%PDF-" only at the very start. Plain text has no signature but may not contain a zero
    // byte. HTML and SVG are refused even when the content matches the declared type. The MP4
    // literal is split because f is a hexadecimal digit and would extend \x18; its length is 4 + 8
    // = 12.
    const std::vector<Cas> cas = {
        {"image/jpeg", JPEG, true},
        {"image/jpeg", PNG, false},
        {"image/png", PNG, true},
        {"audio/ogg", "OggS", true},
        {"audio/mpeg", "ID3\x04", true},
        {"audio/amr", "#!AMR\n", true},
        {"video/mp4",
         std::string("\0\0\0\x18"
                     "ftypisom",
                     12),
         true},
        {"video/mp4", "ftypisom", false},
        {"application/pdf", PDF, true},
        {"application/pdf", "<html>%PDF-", false},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04",
         true},
        {"text/plain", "Bonjour", true},
        {"text/plain", std::string("a\0b", 3), false},
        {"text/html", "<html></html>", false},
        {"image/svg+xml", "<svg/>", false},
        {"image/jpeg", "", false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(pipeline::signature_conforme(c.mime, c.octets), c.conforme) << c.mime;
    // Works the other way round: the type is deduced from the bytes alone, and an empty result
    // means the team may not send the file.
    EXPECT_EQ(pipeline::type_envoyable(JPEG), "image/jpeg");
    EXPECT_EQ(pipeline::type_envoyable(PDF), "application/pdf");
    EXPECT_EQ(pipeline::type_envoyable("GIF89a"), "");
}
