// The pipeline as its own module: a real store, the settings, and the model
// and Graph APIs played by in-process fakes, driven through its verbs with no
// HTTP in between. The race between a turn and the team is ordered by the
// fake model's latches: the model holds its answer while the team acts.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "pipeline/configuration.h"
#include "pipeline/pipeline.h"
#include "store/store.h"

namespace velk::pipeline {
namespace {

using namespace std::chrono_literals;

const Client CLIENT("33612345678");
constexpr const char* REPONSE = "Réponse de l'agent";
const std::string NOTE =
    "Réponse préparée par l'agent, non envoyée : l'équipe a repris la conversation. "
    "« Réponse de l'agent »";

std::filesystem::path dossier_temporaire() {
    std::random_device alea;
    for (;;) {
        auto d = std::filesystem::temp_directory_path() / ("pipeline-" + std::to_string(alea()));
        if (std::filesystem::create_directory(d)) return d;
    }
}

// One shop: its database in a fresh folder, the fakes, the pipeline.
class Boutique {
  public:
    Boutique() {
        store = std::make_shared<store::Store>((dossier / "whatsapp.db").string());
        store->set_param("meta_phone_id", "109876543210");
        store->set_param("meta_jeton", "jeton-graph-test");
        store->set_param("accuses_lecture", false);
        auto configuration = std::make_shared<pipeline::Configuration>(
            store, Environnement({{"ANTHROPIC_BASE_URL", modele.url()},
                                  {"VELK_WA_GRAPH_URL", graph.url()},
                                  {"ANTHROPIC_API_KEY", "cle-test"}}));
        pipeline = std::make_unique<pipeline::Pipeline>(store, configuration,
                                                        temps::horloge_systeme(), nullptr, nullptr);
        awa = store->creer_utilisateur("awa", "Awa", "x", "employe");
    }
    ~Boutique() {
        pipeline.reset();
        store.reset();
        std::filesystem::remove_all(dossier);
    }

    // The customer writes; the model holds its answer until `liberation`.
    void ecrit_pendant_que_le_modele_reflechit(std::shared_future<void> liberation) {
        auto arrivee = std::make_shared<std::promise<void>>();
        modele.retenu(std::move(liberation), REPONSE, arrivee);
        pipeline->recevoir_whatsapp({{"wamid.1", CLIENT.telephone, "Bonjour", ""}});
        arrivee->get_future().wait();
    }
    std::vector<std::string> auteurs() {
        std::vector<std::string> v;
        for (const auto& m : store->messages(CLIENT.telephone)) v.push_back(m["auteur"]);
        return v;
    }
    std::vector<std::string> textes_envoyes() {
        std::vector<std::string> v;
        for (const auto& e : graph.envois())
            if (auto corps = Json::parse(e.corps); corps.contains("text"))
                v.push_back(corps["text"]["body"]);
        return v;
    }

    std::filesystem::path dossier = dossier_temporaire();
    fakes::FauxModele modele;
    fakes::FauxGraph graph;
    std::shared_ptr<store::Store> store;
    std::unique_ptr<pipeline::Pipeline> pipeline;
    long long awa = 0;
};

// Whatever the team does while the model thinks, the customer never gets
// both its message and the agent's: the team wins, and the team reads what
// the agent had prepared.
TEST(Conversation, LEquipeGagneSurLeTourEnCours) {
    struct Cas {
        const char* nom;
        std::function<void(pipeline::Pipeline&, long long)> action;
        std::vector<std::string> auteurs;
        std::vector<std::string> envoyes;
        const char* etat;
    };
    const Cas cas[] = {
        {"rien", [](pipeline::Pipeline&, long long) {}, {"client", "agent"}, {REPONSE}, "agent"},
        {"reprise",
         [](pipeline::Pipeline& p, long long uid) {
             p.reprendre(CLIENT, {uid, "Awa"});
         },
         {"client", "systeme", "systeme"},
         {},
         "humain"},
        {"message de l'équipe",
         [](pipeline::Pipeline& p, long long uid) {
             p.repondre(CLIENT, "Je m'en occupe", uid).fin.wait();
         },
         {"client", "technicien", "systeme"},
         {"Je m'en occupe"},
         "humain"},
        {"reprise puis rendu",
         [](pipeline::Pipeline& p, long long uid) {
             p.reprendre(CLIENT, {uid, "Awa"});
             p.rendre(CLIENT, {uid, "Awa"});
         },
         {"client", "systeme", "systeme", "systeme"},
         {},
         "agent"},
    };
    for (const auto& c : cas) {
        Boutique b;
        std::promise<void> liberation;
        b.ecrit_pendant_que_le_modele_reflechit(liberation.get_future().share());
        c.action(*b.pipeline, b.awa);
        liberation.set_value();
        b.pipeline->attendre_arriere_plan();

        EXPECT_EQ(b.auteurs(), c.auteurs) << c.nom;
        if (c.envoyes.empty() || c.envoyes.front() != REPONSE) {
            EXPECT_EQ(b.store->messages(CLIENT.telephone).back()["texte"], NOTE) << c.nom;
        }
        EXPECT_EQ(b.textes_envoyes(), c.envoyes) << c.nom;
        EXPECT_EQ(en_texte(b.store->conversation(CLIENT.telephone).etat), c.etat) << c.nom;
        EXPECT_TRUE(b.store->tours_en_attente().empty()) << c.nom;
    }
}

// A model that hangs: every customer writing at once is handed to the team
// with the waiting message within the one deadline, however many wait for a
// worker, and none before the model had its time.
TEST(Conversation, ModeleMuetChaqueClientConfieDansLeDelai) {
    constexpr int CLIENTS = 100;
    // The margin leaves room for slow builds; a wave of hand-offs behind
    // the first would take a whole deadline more.
    constexpr auto DELAI = 3s;
    constexpr auto MARGE = 2500ms;
    Boutique b;
    b.pipeline->regler_delai_tour(DELAI);
    std::promise<void> liberation;
    const auto jamais = liberation.get_future().share();
    std::vector<meta::MessageWhatsApp> messages;
    for (int i = 0; i < CLIENTS; ++i) {
        b.modele.retenu(jamais);
        messages.push_back(
            {"wamid.m" + std::to_string(i), std::to_string(33600000000 + i), "Bonjour", ""});
    }
    const auto debut = std::chrono::steady_clock::now();
    b.pipeline->recevoir_whatsapp(messages);
    const auto limite = debut + DELAI + MARGE;
    std::size_t confies = 0;
    while ((confies = b.store->conversations("", "equipe").size()) < CLIENTS &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(confies, std::size_t(CLIENTS)) << "each one within the deadline and a margin";
    EXPECT_GE(duree, DELAI - 50ms) << "the model had its time";
    liberation.set_value();
    b.pipeline->attendre_arriere_plan();
    for (int i = 0; i < CLIENTS; i += 33) {
        const std::string tel = std::to_string(33600000000 + i);
        EXPECT_EQ(b.store->messages(tel).back()["auteur"], "auto") << tel;
    }
    EXPECT_EQ(b.textes_envoyes().size(), std::size_t(CLIENTS)) << "each one told";
}

// A customer known by a user id only gives their number while their turn
// runs: the conversation stays the same, and so does its turn queue. The
// next turn starts once the first has answered, and sees its answer.
TEST(Conversation, UnIdQuiApprendSonNumeroGardeUnTourALaFois) {
    Boutique b;
    const std::string uid = "FR.1502576394655843";
    std::promise<void> premier, second;
    auto arrivee = std::make_shared<std::promise<void>>();
    b.modele.retenu(premier.get_future().share(), "Première réponse", arrivee);
    b.modele.retenu(second.get_future().share(), "Seconde réponse");
    b.pipeline->recevoir_whatsapp({{"wamid.u1", "", "Bonjour", "", {}, uid}});
    arrivee->get_future().wait();
    b.pipeline->recevoir_whatsapp({{"wamid.u2", CLIENT.telephone, "Et alors ?", "", {}, uid}});
    premier.set_value();
    second.set_value();
    b.pipeline->attendre_arriere_plan();

    EXPECT_EQ(b.auteurs(), (std::vector<std::string>{"client", "client", "agent", "agent"}));
    const auto corps = b.modele.corps_messages();
    ASSERT_EQ(corps.size(), 2u);
    EXPECT_NE(corps[1]["messages"].dump().find("Première réponse"), std::string::npos)
        << "the second turn began after the first answered";
}

}  // namespace
}  // namespace velk::pipeline
