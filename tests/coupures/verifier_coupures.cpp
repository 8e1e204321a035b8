// Power cuts at every write. One recorded run of the real program (a burst
// of signed notifications with duplicates, the agent's answers sent through
// the stand-in Graph API, their statuses, a clean restart that checkpoints,
// then more notifications) gives crash images at each sync and each promise,
// and at a sample of the other operations, under five policies for the
// writes still pending (images.h). Every image passes level 1
// (verification.h); at a sample of the sync and promise cuts the program
// starts on the image, Meta delivers every notification of the run again,
// and level 2 holds: every message once, at most one agent answer per
// customer message, no send of a message Meta had already taken and none
// twice. Then the fault runs: the Nth sync, then the Nth write as a full
// disk, fail; the program answers 503 from then on and its pages say why,
// and a restart takes everything again, both levels holding.
// Usage: verifier_coupures --programme <velk-whatsapp> [--court] [--duree-max s]
//        [--graine n] [--garder <folder>]
// Prints what each policy checked; exit 1 on any fault, each with its cut,
// policy and seed, so that its image can be built again byte for byte.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "commun/crypto.h"
#include "commun/json.h"
#include "coupures/images.h"
#include "coupures/programme.h"
#include "coupures/verification.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velk;
using namespace velk::coupures;
using Montre = std::chrono::steady_clock;

constexpr const char* SECRET = "secret-des-coupures";
constexpr const char* PHONE_ID = "1";
constexpr int NUMEROS = 6;

struct Options {
    std::string programme;
    bool court = false;
    int duree_max_s = 900;
    std::uint64_t graine = 1;
    std::string garder;
};

struct Notification {
    std::string id, tel;
};

struct Bilan {
    std::map<std::string, int> images;  // by policy
    int redemarrages = 0;
    std::vector<std::string> fautes;
    void faute(const std::string& ou, const std::string& quoi) {
        fautes.push_back(ou + " : " + quoi);
        std::cerr << "FAUTE " << ou << " : " << quoi << "\n";
    }
};

// The stand-ins and the program's environment that points at them.
struct Fakes {
    explicit Fakes(const std::string& prefixe) {
        for (int i = 1; i <= 400; ++i) modele.texte(prefixe + " " + std::to_string(i));
    }
    std::vector<std::string> environnement() const {
        return {"ANTHROPIC_API_KEY=cle-test", "ANTHROPIC_BASE_URL=" + modele.url(),
                "VELK_WA_GRAPH_URL=" + graph.url()};
    }
    // Waits until no send came for a while (bounded).
    void attendre_le_calme() const {
        std::size_t avant = graph.envois().size();
        for (auto limite = Montre::now() + 20s; Montre::now() < limite;) {
            std::this_thread::sleep_for(1500ms);
            const std::size_t n = graph.envois().size();
            if (n == avant) return;
            avant = n;
        }
    }
    fakes::FauxModele modele;
    fakes::FauxGraph graph;
};

void preparer(const fs::path& dossier) {
    fs::create_directories(dossier);
    store::Store s((dossier / "whatsapp.db").string());
    s.set_param("meta_secret", SECRET);
    s.set_param("meta_phone_id", PHONE_ID);
    s.set_param("meta_jeton", "jeton-graph");
}

int notifier(int port, const Notification& n) {
    return fakes::FauxGraph::notifier(
        port, SECRET, fakes::FauxGraph::notification_message(PHONE_ID, n.tel, n.id, n.id));
}

// Posts `notifs` from four connections; the ids that got 200.
std::vector<std::string> rafale(int port, const std::vector<Notification>& notifs) {
    std::vector<std::string> acquittes;
    std::mutex m;
    std::atomic<std::size_t> suivante{0};
    std::vector<std::thread> fils;
    for (int f = 0; f < 4; ++f)
        fils.emplace_back([&] {
            for (std::size_t i; (i = suivante++) < notifs.size();)
                if (notifier(port, notifs[i]) == 200) {
                    std::lock_guard verrou(m);
                    acquittes.push_back(notifs[i].id);
                }
        });
    for (auto& f : fils) f.join();
    return acquittes;
}

std::vector<Notification> nouvelles(const std::string& prefixe, int n) {
    std::vector<Notification> v;
    for (int i = 0; i < n; ++i)
        v.push_back({prefixe + std::to_string(i), "3361000000" + std::to_string(i % NUMEROS)});
    return v;
}

// The recorded run; every notification posted (duplicates included).
std::vector<Notification> enregistrer(const Options& o, const fs::path& donnees,
                                      const fs::path& journal) {
    const int n = o.court ? 30 : 120;
    auto premieres = nouvelles("wamid.A", n);
    std::vector<Notification> postees = premieres;
    const std::vector<std::string> vfs = {"VELK_VFS_JOURNAL=" + journal.string()};
    Fakes f("Réponse");
    auto env = f.environnement();
    env.insert(env.end(), vfs.begin(), vfs.end());
    const int port = port_libre();
    {
        Programme p(o.programme, donnees, port, env);
        if (!p.pret()) throw std::runtime_error("le programme ne démarre pas");
        rafale(port, premieres);
        // Meta delivers some again, at once.
        std::vector<Notification> doubles(premieres.begin(), premieres.begin() + n / 4);
        rafale(port, doubles);
        postees.insert(postees.end(), doubles.begin(), doubles.end());
        f.attendre_le_calme();
        for (int i = 1; i <= static_cast<int>(f.graph.envois().size()); ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "wamid.FAUX%04d", i);
            fakes::FauxGraph::notifier(
                port, SECRET, fakes::FauxGraph::notification_statut(PHONE_ID, id, "delivered"));
        }
        p.arreter(SIGTERM);
    }
    // A clean restart (its close checkpointed the log), then more.
    Programme p(o.programme, donnees, port, env);
    if (!p.pret()) throw std::runtime_error("le programme ne redémarre pas");
    auto suite = nouvelles("wamid.B", n / 2);
    rafale(port, suite);
    postees.insert(postees.end(), suite.begin(), suite.end());
    f.attendre_le_calme();
    p.arreter(SIGTERM);
    std::cout << "== exécution enregistrée : " << postees.size() << " notifications, "
              << f.graph.envois().size() << " envois" << std::endl;
    return postees;
}

std::string texte_envoye(const fakes::RequeteRecue& r) {
    const Json j = Json::parse(r.corps, nullptr, false);
    return j.is_object() && j.contains("text") ? j["text"].value("body", "") : "";
}

// Level 2 on the image in `image` (copied first).
std::vector<std::string> verifier_redemarrage(const Options& o, const fs::path& image,
                                              const fs::path& travail, const Promesses& promis,
                                              const std::vector<Notification>& notifs) {
    std::vector<std::string> fautes;
    fs::remove_all(travail);
    fs::copy(image, travail);
    Fakes f("Reprise");
    {
        Programme p(o.programme, travail, port_libre(), f.environnement());
        if (!p.pret()) return {"le programme ne démarre pas sur l'image"};
        for (const auto& n : notifs)
            if (const int statut = notifier(p.port(), n); statut != 200)
                fautes.push_back("redélivrance de " + n.id + " : " + std::to_string(statut));
        f.attendre_le_calme();
        const int statut = p.arreter(SIGTERM);
        if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) fautes.push_back("arrêt non propre");
    }
    Promesses toutes = promis;
    for (const auto& n : notifs) toutes.acquittes.insert(n.id);
    for (auto& faute : verifier_niveau1(travail / "whatsapp.db", toutes))
        fautes.push_back(std::move(faute));

    store::Connexion cx((travail / "whatsapp.db").string(), true);
    store::Instruction tours(cx,
                             "SELECT c.telephone FROM conversations c WHERE "
                             "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id "
                             "AND m.auteur = 'agent') > (SELECT COUNT(*) FROM messages m WHERE "
                             "m.conversation_id = c.id AND m.auteur = 'client')");
    while (tours.ligne_suivante())
        fautes.push_back("plus de réponses de l'agent que de messages : " + tours.texte(0));
    std::set<std::string> deja_pris, envoyes;
    store::Instruction texte(cx, "SELECT texte FROM messages WHERE id = ?");
    for (long long id : promis.acceptes) {
        texte.lier(1, id);
        if (texte.ligne_suivante()) deja_pris.insert(texte.texte(0));
        texte.reinitialiser();
    }
    for (const auto& r : f.graph.envois()) {
        const std::string t = texte_envoye(r);
        if (deja_pris.count(t)) fautes.push_back("renvoyé alors que Meta l'avait : " + t);
        if (!envoyes.insert(t).second) fautes.push_back("envoyé deux fois : " + t);
    }
    return fautes;
}

// The cuts: right after each sync and promise, and every `pas`th other line.
std::vector<std::pair<std::size_t, bool>> coupures(const std::vector<Ligne>& journal,
                                                   std::size_t pas) {
    std::vector<std::pair<std::size_t, bool>> v;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const bool marquee = journal[i].genre == Ligne::Genre::synchroniser ||
                             journal[i].genre == Ligne::Genre::promesse;
        if (marquee || i % pas == 0) v.emplace_back(i + 1, marquee);
    }
    return v;
}

void verifier_images(const Options& o, const fs::path& travail,
                     const std::vector<Notification>& notifs, Bilan& bilan,
                     Montre::time_point limite) {
    Images images(travail / "initial", lire_journal(travail / "journal"),
                  travail / "journal.donnees");
    const auto& journal = images.journal();
    const auto cuts = coupures(journal, o.court ? 97 : 13);
    const int graines = o.court ? 1 : 3;
    // Level 2 at every `pas2`th marked cut, on the lose-all and keep-all images.
    std::size_t marquees = 0;
    for (const auto& c : cuts) marquees += c.second;
    const std::size_t max_redemarrages = o.court ? 3 : 24;
    const std::size_t pas2 = std::max<std::size_t>(1, marquees / max_redemarrages);
    std::size_t rang_marque = 0;
    std::cout << "== " << journal.size() << " opérations, " << cuts.size() << " coupures"
              << std::endl;
    for (const auto& [coupure, marquee] : cuts) {
        if (Montre::now() > limite) {
            bilan.faute("durée", "limite atteinte à la coupure " + std::to_string(coupure));
            return;
        }
        const Promesses promis = promesses(journal, coupure);
        const bool niveau2 = marquee && rang_marque++ % pas2 == 0;
        for (const Politique p : POLITIQUES) {
            const bool simple = p == Politique::perdre_tout || p == Politique::garder_tout;
            // The short run tries the other policies at the marked cuts only.
            if (!simple && o.court && !marquee) continue;
            for (int g = 0; g < (simple ? 1 : graines); ++g) {
                const std::uint64_t graine = o.graine * 1'000'003 + coupure * 7 + g;
                const fs::path image = travail / "image";
                images.construire(coupure, p, graine, image);
                if (++bilan.images[nom(p)] % 1000 == 0)
                    std::cout << "   " << nom(p) << " : " << bilan.images[nom(p)]
                              << " images, coupure " << coupure << " / " << journal.size()
                              << std::endl;
                const std::string ou = std::string("coupure ") + std::to_string(coupure) + " " +
                                       nom(p) + " graine " + std::to_string(graine);
                for (const auto& faute : verifier_niveau1(image / "whatsapp.db", promis))
                    bilan.faute(ou, faute);
                if (niveau2 && simple) {
                    ++bilan.redemarrages;
                    for (const auto& faute :
                         verifier_redemarrage(o, image, travail / "redemarrage", promis, notifs))
                        bilan.faute(ou + " (redémarrage)", faute);
                }
            }
        }
    }
}

bool contient(const httplib::Result& r, const std::string& texte) {
    return r && r->body.find(texte) != std::string::npos;
}

// One fault run: the program with `panne` in its environment until it
// refuses; then a restart without it takes everything.
void course_en_panne(const Options& o, const fs::path& travail, const std::string& panne,
                     Bilan& bilan) {
    const fs::path donnees = travail / ("panne-" + panne.substr(0, panne.find('=')));
    fs::remove_all(donnees);
    preparer(donnees);
    const fs::path journal = donnees.string() + ".journal";
    fs::remove(journal);
    fs::remove(journal.string() + ".donnees");
    const auto notifs = nouvelles("wamid.P", o.court ? 40 : 120);
    Fakes f("Panne");
    auto env = f.environnement();
    env.insert(env.end(), {"VELK_VFS_JOURNAL=" + journal.string(), panne});
    const int port = port_libre();
    std::vector<std::string> acquittes;
    bool refus = false, bandeau = false, refus_ensuite = true;
    {
        Programme p(o.programme, donnees, port, env);
        if (!p.pret()) return bilan.faute(panne, "le programme ne démarre pas");
        for (const auto& n : notifs) {
            const int statut = notifier(port, n);
            if (statut == 200 && !refus) acquittes.push_back(n.id);
            if (statut == 200 && refus) refus_ensuite = false;
            refus = refus || statut == 503;
        }
        httplib::Client client("127.0.0.1", port);
        bandeau = contient(client.Get("/connexion"), "enregistrements arrêtés");
        p.arreter(SIGKILL);
    }
    if (!refus) return bilan.faute(panne, "aucun 503");
    if (!refus_ensuite) bilan.faute(panne, "des écritures acceptées après l'arrêt");
    if (!bandeau) bilan.faute(panne, "la page ne dit pas que les enregistrements sont arrêtés");
    Promesses promis = promesses(lire_journal(journal), SIZE_MAX);
    if (promis.acquittes.size() != acquittes.size())
        bilan.faute(panne, "promesses marquées différentes des 200 reçus");
    for (const auto& faute : verifier_niveau1(donnees / "whatsapp.db", promis))
        bilan.faute(panne + " (après la panne)", faute);
    for (const auto& faute :
         verifier_redemarrage(o, donnees, travail / "redemarrage", promis, notifs))
        bilan.faute(panne + " (redémarrage)", faute);
    std::cout << "== " << panne << " : " << acquittes.size() << " acquittées avant le refus, 503 "
              << "ensuite, redémarrage vérifié" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App cli("Coupures de courant à chaque écriture");
    cli.add_option("--programme", o.programme, "velk-whatsapp à vérifier")->required();
    cli.add_flag("--court", o.court, "version courte (make test)");
    cli.add_option("--duree-max", o.duree_max_s, "durée maximale (s)");
    cli.add_option("--graine", o.graine, "graine des politiques aléatoires");
    cli.add_option("--garder", o.garder, "dossier de travail gardé (sinon temporaire, effacé)");
    CLI11_PARSE(cli, argc, argv);

    const auto limite = Montre::now() + std::chrono::seconds(o.duree_max_s);
    const fs::path travail =
        o.garder.empty() ? fs::temp_directory_path() / ("velk-coupures-" + crypto::hasard_hex(6))
                         : fs::path(o.garder);
    fs::remove_all(travail);
    Bilan bilan;
    try {
        preparer(travail / "initial");
        fs::copy(travail / "initial", travail / "donnees");
        const auto notifs = enregistrer(o, travail / "donnees", travail / "journal");
        verifier_images(o, travail, notifs, bilan, limite);
        for (const char* panne : {"VELK_VFS_ECHEC_SYNCHRO=25", "VELK_VFS_DISQUE_PLEIN=150"})
            course_en_panne(o, travail, panne, bilan);
    } catch (const std::exception& e) {
        bilan.faute("vérification", e.what());
    }
    std::cout << "== graine " << o.graine << " ; images vérifiées (niveau 1) par politique :";
    int total = 0;
    for (const auto& [p, n] : bilan.images) {
        std::cout << " " << p << " " << n;
        total += n;
    }
    std::cout << " ; total " << total << " ; redémarrages (niveau 2) " << bilan.redemarrages
              << " ; fautes " << bilan.fautes.size() << std::endl;
    if (o.garder.empty()) fs::remove_all(travail);
    return bilan.fautes.empty() ? 0 : 1;
}
