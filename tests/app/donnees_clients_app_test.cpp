// The shop's duties over its customers' data, over HTTP: erasing a customer,
// the hand-over file, the retention run and the journal of sensitive actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/zip.h"
#include "pages/donnees_clients.h"
#include "pipeline/fichiers.h"
#include "store/donnees_clients.h"
#include "store/sauvegarde.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;

namespace {

constexpr const char* TEL = "33611111111";
constexpr const char* AUTRE = "33622222222";
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "photo de l'écran cassé";

// The entries of a zip whose entries are stored, each checked against its
// checksum: what any unzip tool reads.
std::map<std::string, std::string> lire_zip(const std::string& z) {
    auto champ = [&](std::size_t p, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z.at(p + i));
        return v;
    };
    std::map<std::string, std::string> entrees;
    // The end record, then the central directory it points to.
    const std::size_t fin = z.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(fin, std::string::npos);
    if (fin == std::string::npos) return entrees;
    std::size_t p = champ(fin + 16, 4);
    for (std::uint64_t i = 0, n = champ(fin + 10, 2); i < n; ++i) {
        EXPECT_EQ(champ(p, 4), 0x02014b50U);
        const auto crc = static_cast<std::uint32_t>(champ(p + 16, 4));
        const std::size_t taille = champ(p + 24, 4), nom = champ(p + 28, 2),
                          local = champ(p + 42, 4);
        std::string cle = z.substr(p + 46, nom);
        EXPECT_EQ(champ(local, 4), 0x04034b50U);
        std::string contenu = z.substr(local + 30 + champ(local + 26, 2), taille);
        EXPECT_EQ(zip::crc32(contenu), crc) << cle;
        entrees[cle] = contenu;
        p += 46 + nom;
    }
    return entrees;
}

class DonneesClients : public ::testing::Test {
  protected:
    DonneesClients() : nav(app) {
        nav.connecter_admin();
        store().creer_utilisateur("employe", "Employé", crypto::hacher_mot_de_passe("motdepasse2"),
                                  "employe");
    }

    store::Store& store() { return app.store(); }
    pages::Contexte& ctx() { return app.app().contexte(); }
    long long nombre(const std::string& requete) {
        store::Connexion cx(store().chemin());
        store::Instruction st(cx, requete);
        st.ligne_suivante();
        return st.entier(0);
    }
    Json dernier_journal() {
        auto j = store().journal_actions(std::nullopt, "", 1);
        return j.empty() ? Json() : j[0];
    }
    std::string flash() {
        Json f = nav.session()["_flashes"];
        return f.is_array() && !f.empty() ? f.back()[1].get<std::string>() : "";
    }

    // A customer with messages, an event and a kept photo; returns the photo's name on disk.
    std::string client(const std::string& tel, const std::string& prenom, const std::string& mot) {
        store().recevoir(tel, "Bonjour, mon écran " + mot, true, prenom);
        store().passer_a_humain(tel, "autre", "Écran " + mot, Urgence::normale);
        const long long mid = store().ajouter(tel, Auteur::client, "La photo");
        const std::string nom = pipeline::ecrire_fichier(ctx().pipeline->dossier_fichiers(), JPEG);
        store::Connexion cx(store().chemin());
        store::Instruction(cx,
                           "INSERT INTO fichiers (message_id, conversation_id, sens, type, mime, "
                           "nom, taille, stockage, etat, cree, maj) SELECT ?, conversation_id, "
                           "'recu', 'image', 'image/jpeg', '../photo écran.jpg', ?, ?, 'pret', "
                           "cree, cree FROM messages WHERE id = ?")
            .lier_tout(mid, static_cast<long long>(JPEG.size()), nom, mid)
            .executer();
        return nom;
    }

    test::AppTest app;
    test::Navigateur nav;
};

}  // namespace

TEST_F(DonneesClients, EffacerUnClientLeRetireDePartout) {
    const std::string photo = client(TEL, "Zoé", "zebrure");
    client(AUTRE, "Paul", "licorne");
    const auto dossier = ctx().pipeline->dossier_fichiers();

    // Administrators only, and only once confirmed.
    test::Navigateur employe(app);
    employe.connecter("employe", "motdepasse2");
    for (const char* chemin : {"/c/33611111111/effacer", "/c/33611111111/donnees"})
        EXPECT_EQ(employe.get(chemin)->status, 403) << chemin;
    EXPECT_EQ(employe.post("/c/33611111111/effacer", {{"confirmation", TEL}})->status, 403);
    EXPECT_EQ(employe.get("/c/33611111111")->body.find("Données du client"), std::string::npos);
    EXPECT_NE(nav.get("/c/33611111111")->body.find("Données du client"), std::string::npos);

    // Copies kept before an upgrade are never rotated: the team is told.
    std::filesystem::create_directories(dossier_sauvegardes(app.dossier()));
    std::ofstream(dossier_sauvegardes(app.dossier()) /
                  "avant-mise-a-niveau-1.1.3-2025-01-01-090000.db")
        << "x";
    auto page = nav.get("/c/33611111111/effacer");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("statistiques des périodes passées"), std::string::npos);
    EXPECT_NE(page->body.find("Aucune sauvegarde quotidienne ne contient ce client"),
              std::string::npos);
    for (const char* faux : {"", "Paul", "33622222222", "336"})
        EXPECT_EQ(nav.post("/c/33611111111/effacer", {{"confirmation", faux}})->status, 400)
            << faux;
    EXPECT_TRUE(std::filesystem::exists(dossier / photo));

    // A backup taken today holds the customer for a week or more.
    store::quotidienne(store().chemin(), dossier_sauvegardes(app.dossier()), ctx().horloge());
    auto r = nav.post("/c/33611111111/effacer", {{"confirmation", "  zoe "}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/conversations");
    EXPECT_NE(flash().find("Client effacé : 2 message(s) et 1 fichier(s)"), std::string::npos)
        << flash();
    EXPECT_NE(flash().find("la dernière qui le contient sera supprimée le "), std::string::npos);
    EXPECT_NE(flash().find("1 copie(s) gardée(s) avant une mise à niveau"), std::string::npos);

    // Nowhere to be found: search, list, API, export, files folder.
    for (const char* q : {"zebrure", "Zo%C3%A9", "33611111111", "0611111111"}) {
        EXPECT_EQ(nav.get(std::string("/api/conversations?q=") + q)->body, "[]") << q;
    }
    EXPECT_EQ(nav.get("/conversations")->body.find("Zoé"), std::string::npos);
    EXPECT_NE(nav.get("/api/conversations")->body.find("Paul"), std::string::npos);
    const std::string csv = nav.get("/export.csv")->body;
    EXPECT_EQ(csv.find(TEL), std::string::npos);
    EXPECT_NE(csv.find(AUTRE), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dossier / photo));
    EXPECT_EQ(nav.get("/c/33611111111/donnees")->status, 404);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages WHERE texte LIKE '%zebrure%'"), 0);

    auto trace = store().journal_actions(std::nullopt, "effacement")[0];
    EXPECT_EQ(trace["nom"], "Admin");
    EXPECT_EQ(trace["detail"], "Client 3361*****11");

    // A new message starts afresh.
    app.app().recevoir(TEL, "Me revoilà");
    auto messages = store().messages(TEL);
    ASSERT_EQ(messages.size(), 2u);  // the message and the agent's (or waiting) answer
    EXPECT_EQ(messages[0]["texte"], "Me revoilà");
    EXPECT_FALSE(store().conversation(TEL).prenom.has_value());
}

// A tab left open on an erased customer reads what is left, nothing: its
// requests show an empty conversation and never bring back its row.
TEST_F(DonneesClients, OngletOuvertDUnClientEfface) {
    client(TEL, "Zoé", "zebrure");
    ASSERT_EQ(nav.post("/c/33611111111/effacer", {{"confirmation", TEL}})->status, 302);
    const struct {
        const char* chemin;
        const char* attendu;
    } cas[] = {
        {"/c/33611111111", "Aucun message"},
        {"/api/c/33611111111/messages", R"("messages":[])"},
        {"/api/c/33611111111/messages?apres=3", R"("messages":[])"},
        {"/api/conversations/ligne/33611111111", R"({"ligne":null,"avant":null})"},
    };
    for (const auto& c : cas) {
        auto r = nav.get(c.chemin);
        EXPECT_EQ(r->status, 200) << c.chemin;
        EXPECT_NE(r->body.find(c.attendu), std::string::npos) << c.chemin << "\n" << r->body;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations WHERE telephone = '33611111111'"), 0);
}

TEST_F(DonneesClients, FichierDesDonneesDuClient) {
    client(TEL, "Zoé", "zebrure");
    store().ajouter(TEL, Auteur::technicien, "Nous regardons, Zoé.", 1);

    auto r = nav.get("/c/33611111111/donnees");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("velk-donnees-33611111111-"),
              std::string::npos);
    auto entrees = lire_zip(r->body);
    ASSERT_EQ(entrees.size(), 4u);
    for (const char* nom : {"LISEZ-MOI.txt", "conversation.txt", "donnees.json"})
        EXPECT_TRUE(entrees.contains(nom)) << nom;

    const std::string& texte = entrees["conversation.txt"];
    for (const char* attendu :
         {"Numéro : +33611111111", "Prénom : Zoé", "Canal : WhatsApp",
          "Confiée à l'équipe par l'assistant (Autre)", "] Client :\nBonjour, mon écran zebrure",
          "] Équipe (Admin) :\nNous regardons, Zoé.", "reçu du client"})
        EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;

    Json donnees = Json::parse(entrees["donnees.json"]);
    EXPECT_EQ(donnees["messages"].size(), 3u);
    EXPECT_EQ(donnees["conversation"]["prenom"], "Zoé");
    // The sender's name never becomes a path outside the archive's folder.
    const std::string chemin = donnees["fichiers"][0]["chemin"];
    EXPECT_TRUE(chemin.starts_with("fichiers/")) << chemin;
    EXPECT_EQ(chemin.find(".."), std::string::npos) << chemin;
    EXPECT_TRUE(chemin.ends_with(".jpg")) << chemin << ": the checked type's extension";
    EXPECT_EQ(entrees[chemin], JPEG);

    EXPECT_EQ(dernier_journal()["type"], "remise_donnees");
    EXPECT_EQ(dernier_journal()["detail"], "Client 3361*****11 : 3 message(s), 1 fichier(s)");
    EXPECT_EQ(nav.get("/c/33699999999/donnees")->status, 404);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations WHERE telephone = '33699999999'"), 0);
}

TEST_F(DonneesClients, ConservationEffaceLesVieillesConversations) {
    client("33600000001", "Ancien", "vieux");
    client("33600000002", "Récent", "neuf");
    store().conversation("33600000003");  // never wrote
    {
        store::Connexion cx(store().chemin());
        cx.executer(
            "UPDATE messages SET cree = '2020-01-01 10:00:00' WHERE conversation_id IN "
            "(SELECT id FROM conversations WHERE telephone IN ('33600000001', '33600000003'));"
            "UPDATE conversations SET maj = '2020-01-01 10:00:00' "
            "WHERE telephone IN ('33600000001', '33600000003')");
    }
    // Off by default: the run erases nothing, the field suggests 36.
    EXPECT_EQ(pages::entretenir_donnees(ctx()), 0);
    auto onglet = nav.get("/reglages?onglet=entreprise")->body;
    EXPECT_NE(onglet.find("Effacer les conversations sans message depuis … mois"),
              std::string::npos);
    EXPECT_NE(onglet.find("placeholder=\"36\""), std::string::npos);

    // How many the next run erases, before saving.
    EXPECT_EQ(Json::parse(nav.get("/api/reglages/conservation?mois=36")->body)["nombre"], 2);
    EXPECT_EQ(Json::parse(nav.get("/api/reglages/conservation?mois=0")->body)["mois"], nullptr);
    test::Navigateur employe(app);
    employe.connecter("employe", "motdepasse2");
    EXPECT_EQ(employe.get("/api/reglages/conservation?mois=36")->status, 403);

    EXPECT_EQ(nav.post("/reglages/conservation", {{"conservation_mois", "abc"}})->status, 302);
    EXPECT_EQ(store().param("conservation_mois"), std::nullopt);
    nav.post("/reglages/conservation", {{"conservation_mois", "36"}});
    EXPECT_NE(flash().find("(2 à la prochaine exécution)"), std::string::npos) << flash();
    EXPECT_NE(nav.get("/reglages?onglet=entreprise")->body.find("effacera 2 conversation(s)"),
              std::string::npos);

    EXPECT_EQ(pages::entretenir_donnees(ctx()), 2);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 1);
    EXPECT_EQ(store().conversation("33600000002").prenom, "Récent");
    EXPECT_EQ(dernier_journal()["nom"], "Conservation automatique");
    EXPECT_EQ(pages::entretenir_donnees(ctx()), 0);

    nav.post("/reglages/conservation", {{"conservation_mois", ""}});
    EXPECT_EQ(store().param("conservation_mois"), Json(0));
}

TEST_F(DonneesClients, JournalDeChaqueActionSensible) {
    const long long employe_id = store().utilisateur(std::nullopt, "employe")->at("id");
    const std::string equipe = "/reglages/equipe/" + std::to_string(employe_id);
    store::quotidienne(store().chemin(), dossier_sauvegardes(app.dossier()), ctx().horloge());
    client(TEL, "Zoé", "zebrure");
    store().set_param("cle_api", "sk-ant-tres-secrete-0123456789");

    struct Cas {
        const char* type;
        std::function<void()> action;
        const char* detail;  // a part of it
    };
    test::Navigateur autre(app, "127.0.0.2");
    const std::vector<Cas> cas = {
        {"reglages",
         [&] {
             nav.post("/reglages/entreprise", {{"entreprise", "Atelier Z"}, {"ville", "Lyon"}});
         },
         "nom de l'entreprise, ville"},
        {"reglages",
         [&] {
             nav.post("/reglages/cle", {{"action", "retirer"}});
         },
         "clé API"},
        {"compte_cree",
         [&] {
             nav.post(
                 "/reglages/equipe",
                 {{"identifiant", "lea"}, {"mot_de_passe", "motdepasse3"}, {"role", "employe"}});
         },
         "lea (employé)"},
        {"compte_role",
         [&] {
             nav.post(equipe, {{"action", "promouvoir"}});
         },
         "employe : administrateur"},
        {"mot_de_passe",
         [&] {
             nav.post(equipe, {{"action", "mot_de_passe"}, {"mot_de_passe", "nouveau-mdp-1"}});
         },
         "employe"},
        {"compte_desactive",
         [&] {
             nav.post(equipe, {{"action", "desactiver"}});
         },
         "employe"},
        {"connexion_refusee",
         [&] {
             autre.post("/connexion", {{"identifiant", "intrus"}, {"mot_de_passe", "x"}});
         },
         ""},
        {"connexion", [&] { autre.connecter("admin", "motdepasse1"); }, ""},
        {"sauvegarde_telechargee", [&] { nav.get("/reglages/sauvegarde"); }, "whatsapp-"},
        {"export_csv", [&] { nav.get("/export.csv"); }, "90 derniers jours"},
        {"remise_donnees", [&] { nav.get("/c/33611111111/donnees"); }, "3361*****11"},
        {"effacement",
         [&] {
             nav.post("/c/33611111111/effacer", {{"confirmation", TEL}});
         },
         "3361*****11"},
    };
    for (const auto& c : cas) {
        c.action();
        auto l = dernier_journal();
        EXPECT_EQ(l["type"], c.type) << l.dump();
        EXPECT_NE(l["detail"].get<std::string>().find(c.detail), std::string::npos) << l.dump();
        EXPECT_EQ(l.dump().find("secrete"), std::string::npos) << "never a secret's value";
        EXPECT_EQ(l.dump().find("motdepasse"), std::string::npos);
    }
    auto refus = store().journal_actions(std::nullopt, "connexion_refusee")[0];
    EXPECT_EQ(refus["nom"], "intrus");
    EXPECT_EQ(refus["adresse"], "127.0.0.2");
    EXPECT_EQ(store().journal_actions(std::nullopt, "connexion")[0]["adresse"], "127.0.0.2");

    // A restore, made while the program is stopped, is found in the database put back.
    auto copie = store::derniere_quotidienne(dossier_sauvegardes(app.dossier()));
    ASSERT_TRUE(copie);
    store::journaliser_hors_programme(
        *copie, "2025-03-10 14:05:09",
        {"restauration", "copie.db", std::nullopt, "Ligne de commande", ""});
    store::Connexion cx(copie->string());
    store::Instruction st(cx, "SELECT type, nom FROM journal_actions ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(st.ligne_suivante());
    EXPECT_EQ(st.texte(0), "restauration");

    // The tab: administrators only, filtered by person and by kind.
    auto tout = nav.get("/reglages?onglet=journal")->body;
    EXPECT_NE(tout.find("Journal des actions sensibles"), std::string::npos);
    EXPECT_NE(tout.find("Sauvegarde téléchargée"), std::string::npos);
    EXPECT_NE(tout.find("intrus"), std::string::npos);
    auto filtre = nav.get("/reglages?onglet=journal&type=export_csv&personne=1")->body;
    EXPECT_NE(filtre.find("Messages des 90 derniers jours"), std::string::npos);
    EXPECT_EQ(filtre.find("intrus"), std::string::npos);
    EXPECT_EQ(nav.get("/reglages?onglet=journal&type=export_csv&personne=99")
                  ->body.find("Messages des 90 derniers jours"),
              std::string::npos);
    test::Navigateur lea(app);
    lea.connecter("lea", "motdepasse3");
    EXPECT_EQ(lea.get("/reglages?onglet=journal")->body.find("Journal des actions"),
              std::string::npos);
}
