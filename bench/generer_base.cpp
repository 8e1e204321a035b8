// Builds a large shop database for the store benchmarks: 20,000 conversations,
// 1,000,000 messages over the last 120 days, 50,000 events, 10 users; with a
// scale N, N times the conversations, messages and events over the same days.
// Usage: generer_base [file] [scale]   (default bench/data/boutique.db, scale 1; replaced)
// Deterministic (fixed seed) apart from "now"; one transaction, prepared
// statements, so it runs in well under a minute.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commun/temps.h"
#include "store/derives.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace velk;
using namespace velk::store;
using namespace std::chrono;

// The period's length: main turns it into 10,368,000 seconds, and the top-up events draw their
// second from 0 to 10,367,999.
constexpr int JOURS = 120;
// Also the upper bound of the user ids drawn later, which are picked from 1 to 10 without reading
// back what the inserts gave.
constexpr int UTILISATEURS = 10;

// The sizes at scale 1, multiplied by the scale.
struct Tailles {
    // The counts are plain int products, so the scale has a ceiling: 2,147 gives 2,147,000,000
    // messages, the last step that fits. Every count grows by the same factor, which keeps the
    // ratio of messages to team replies the same at each scale.
    explicit Tailles(int echelle)
        : conversations(20'000 * echelle),
          messages(1'000'000 * echelle),
          reponses_equipe(15'000 * echelle),  // one event per team message
          transferts(20'000 * echelle),
          reprises(5'000 * echelle),
          rendus(10'000 * echelle) {}  // 50,000 events in all at scale 1
    int conversations, messages, reponses_equipe, transferts, reprises, rendus;
    int evenements() const { return reponses_equipe + transferts + reprises + rendus; }
};

const std::array<const char*, 12> PRENOMS{"Jean",  "Marie",  "Dupont", "Léa",  "Karim", "Sophie",
                                          "Lucas", "Élodie", "Nadia",  "Paul", "Inès",  "Hugo"};
const std::array<const char*, 24> MOTS{
    "bonjour",     "écran",     "cassé",     "batterie",   "réparation", "devis",
    "merci",       "téléphone", "prêt",      "boutique",   "demain",     "combien",
    "pièce",       "vitre",     "charge",    "ordinateur", "dossier",    "suivi",
    "rendez-vous", "garantie",  "déblocage", "tablette",   "urgent",     "samedi"};
const std::array<const char*, 5> MOTIFS{"prix_ou_negociation", "dossier_introuvable",
                                        "demande_humain", "urgence", "autre"};

struct Message {
    // Counted from 1, like the ids that inserer_conversations writes explicitly.
    int conversation;
    long long seconde;  // since the start of the period
};

// Everything random comes from this one engine, so the sequence of calls decides the data: a draw
// added or removed anywhere shifts every value drawn after it.
class Generateur {
  public:
    Generateur(Instant debut, int conversations) : _debut(debut), _conversations(conversations) {}

    std::string date(long long seconde) const { return temps::formater(_debut + seconds{seconde}); }
    // Both bounds are included, which is why callers picking from an array pass its size less one.
    int entier(int min, int max) { return std::uniform_int_distribution<int>(min, max)(_alea); }
    bool chance(double p) { return std::bernoulli_distribution(p)(_alea); }

    // From 3 to 30 words, drawn with repetition, so the same word can occur twice in a message.
    std::string texte() {
        std::string t;
        int n = entier(3, 30);
        for (int i = 0; i < n; ++i) {
            if (i) t += ' ';
            t += MOTS[static_cast<std::size_t>(entier(0, MOTS.size() - 1))];
        }
        return t;
    }

    // Busy customers write more: a skewed pick of the conversation.
    int conversation() {
        double u = std::uniform_real_distribution<double>(0, 1)(_alea);
        // Squaring favours low ids: at scale 1, u = 0.5 gives 0.25 * 20,000 = 5,000, hence id
        // 5,001, so half of the draws fall in the first quarter of the conversations. The modulo
        // applies before the 1 is added and keeps the result between 1 and the count.
        return 1 + static_cast<int>(u * u * _conversations) % _conversations;
    }

  private:
    Instant _debut;
    int _conversations;
    std::mt19937_64 _alea{20250310};
};

void inserer_referentiel(Connexion& cx, Generateur& g) {
    for (const char* nom : {"Centre", "Nord", "Sud"})
        Instruction(cx, "INSERT INTO boutiques (nom) VALUES (?)").lier(1, nom).executer();
    Instruction u(cx,
                  "INSERT INTO utilisateurs (identifiant, nom, mot_de_passe, role, boutique_id, "
                  "cree) VALUES (?, ?, 'hash', ?, ?, ?)");
    for (int i = 1; i <= UTILISATEURS; ++i) {
        // User 1 is the only admin. The shop cycles through 1 to 3 from the second one: user 1
        // gets shop 2, user 2 shop 3, user 3 shop 1.
        u.lier_tout("tech" + std::to_string(i), "Technicien " + std::to_string(i),
                    i == 1 ? "admin" : "employe", static_cast<long long>(1 + i % 3), g.date(0));
        u.executer();
        // The statement is prepared once for the whole loop, and SQLite takes new values only on a
        // statement that has been reset.
        u.reinitialiser();
    }
}

// `derniere` is indexed by conversation id and needs one entry more than there are conversations,
// slot 0 being unused. A conversation that drew no message still holds 0 there and is dated at the
// start of the period.
void inserer_conversations(Connexion& cx, Generateur& g, const std::vector<long long>& derniere,
                           int conversations) {
    Instruction c(cx,
                  "INSERT INTO conversations (id, telephone, prenom, etat, motif, resume, urgence, "
                  "attribue_a, boutique_id, non_lus, canal, maj) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= conversations; ++i) {
        // About 600 of 20,000 conversations are with the team; only these get a reason, a summary
        // and an urgency, the others keep nulls.
        bool humain = g.chance(0.03);
        std::optional<std::string> prenom;
        if (g.chance(0.8))
            prenom = PRENOMS[static_cast<std::size_t>(g.entier(0, PRENOMS.size() - 1))];
        std::optional<long long> attribue, boutique;
        // The second draw happens only for a team conversation, so about half of those stay
        // unassigned.
        if (humain && g.chance(0.5)) attribue = g.entier(1, UTILISATEURS);
        if (g.chance(0.3)) boutique = g.entier(1, 3);
        std::optional<std::string> motif, resume, urgence;
        if (humain) {
            motif = MOTIFS[static_cast<std::size_t>(g.entier(0, MOTIFS.size() - 1))];
            resume = "Le client demande un devis pour son écran.";
            urgence = g.chance(0.2) ? "haute" : "normale";
        }
        // The number follows from the id, which makes it unique: id 1 gives 33600000037, id 20,000
        // gives 33600740000. The store benchmarks rebuild the numbers of their busy and quiet
        // conversations with the same formula, so both must change together.
        c.lier_tout(static_cast<long long>(i), std::to_string(33600000000LL + i * 37), prenom,
                    humain ? "humain" : "agent", motif, resume, urgence, attribue, boutique,
                    static_cast<long long>(g.chance(0.1) ? g.entier(1, 5) : 0),
                    g.chance(0.8) ? "whatsapp" : "simulateur",
                    g.date(derniere[static_cast<std::size_t>(i)]));
        c.executer();
        c.reinitialiser();
    }
}

const char* auteur_au_hasard(Generateur& g) {
    // Out of 100: 50 client, 38 agent, 5 auto and 7 systeme. "technicien" is missing on purpose of
    // the count, since only the caller's team replies carry it.
    int r = g.entier(0, 99);
    if (r < 50) return "client";
    if (r < 88) return "agent";
    if (r < 93) return "auto";
    return "systeme";
}

void inserer_messages_et_evenements(Connexion& cx, Generateur& g,
                                    const std::vector<Message>& messages, const Tailles& n) {
    Instruction m(cx,
                  "INSERT INTO messages (conversation_id, auteur, utilisateur_id, texte, cree) "
                  "VALUES (?, ?, ?, ?, ?)");
    Instruction e(cx,
                  "INSERT INTO evenements (conversation_id, type, motif, utilisateur_id, cree) "
                  "VALUES (?, ?, ?, ?, ?)");
    // Binds, runs and resets in one go, so that callers only give values; an empty optional stands
    // for a column without a value.
    auto evenement = [&](long long conv, const char* type, std::optional<std::string> motif,
                         std::optional<long long> uid, long long seconde) {
        e.lier_tout(conv, type, motif, uid, g.date(seconde));
        e.executer();
        e.reinitialiser();
    };
    // Every 66th or so message is a team reply, preceded by the transfer it answers.
    const int pas = n.messages / n.reponses_equipe;
    // Counted against their targets during the walk; the loops at the end carry on from these
    // values, so the totals come out exact.
    int transferts = 0, reprises = 0, rendus = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& msg = messages[i];
        // At scale 1 the step is 1,000,000 / 15,000 = 66, rounded down, so multiples of 66 would
        // give more than 15,000 replies. The second test stops after index 989,934, the 15,000th.
        bool equipe =
            i % static_cast<std::size_t>(pas) == 0 &&
            i / static_cast<std::size_t>(pas) < static_cast<std::size_t>(n.reponses_equipe);
        std::optional<long long> uid;
        if (equipe) {
            uid = g.entier(1, UTILISATEURS);
            // Up to three hours before the reply, but not before the period: the first message, at
            // second 0, has its event at second 0 too.
            long long avant = std::max(0LL, msg.seconde - g.entier(0, 3 * 3600));
            // Around 12,000 of the 15,000 replies get a transfer and the rest a resumption, both
            // below their targets at scale 1; the remainder is left to the top-up.
            if (transferts < n.transferts && g.chance(0.8)) {
                evenement(msg.conversation, "transfert",
                          MOTIFS[static_cast<std::size_t>(g.entier(0, MOTIFS.size() - 1))], {},
                          avant);
                ++transferts;
            } else if (reprises < n.reprises) {
                evenement(msg.conversation, "reprise", "reprise_console", uid, avant);
                ++reprises;
            }
            evenement(msg.conversation, "reponse_equipe", {}, uid, msg.seconde);
            // 0.67 of 15,000 is about 10,050, slightly above the target, so the count is checked
            // before each one.
            if (rendus < n.rendus && g.chance(0.67)) {
                evenement(msg.conversation, "rendu", {}, uid, msg.seconde + 600);
                ++rendus;
            }
        }
        m.lier_tout(static_cast<long long>(msg.conversation),
                    equipe ? "technicien" : auteur_au_hasard(g), uid, g.texte(),
                    g.date(msg.seconde));
        m.executer();
        m.reinitialiser();
    }
    // Top up to the event count with agent hand-offs that found no reply.
    for (; transferts < n.transferts; ++transferts)
        evenement(g.conversation(), "transfert", std::nullopt, {}, g.entier(0, JOURS * 86400 - 1));
    // The top-up draws its times at random, so event ids do not follow time as message ids do.
    for (; reprises < n.reprises; ++reprises)
        evenement(g.conversation(), "reprise", "reprise_console", g.entier(1, UTILISATEURS),
                  g.entier(0, JOURS * 86400 - 1));
    for (; rendus < n.rendus; ++rendus)
        evenement(g.conversation(), "rendu", {}, g.entier(1, UTILISATEURS),
                  g.entier(0, JOURS * 86400 - 1));
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path chemin = argc > 1
                                       ? std::filesystem::path(argv[1])
                                       : std::filesystem::path(VELK_BENCH_DATA) / "boutique.db";
    // atoi gives 0 for text that is not a number, and the maximum turns that, like a negative
    // scale, into 1.
    const Tailles n(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1);
    std::filesystem::create_directories(chemin.parent_path());
    std::filesystem::remove(chemin);
    // SQLite would take a journal left under this name as belonging to the new database.
    std::filesystem::remove(chemin.string() + "-journal");
    auto t0 = steady_clock::now();

    Instant maintenant = temps::maintenant_local();
    long long duree = static_cast<long long>(JOURS) * 86400;
    Generateur g(maintenant - seconds{duree}, n.conversations);

    // Message times spread evenly over the period, ids in time order.
    std::vector<Message> messages(static_cast<std::size_t>(n.messages));
    // One more than the count, because conversation ids start at 1.
    std::vector<long long> derniere(static_cast<std::size_t>(n.conversations) + 1, 0);
    // Drawn in memory before any insert: the conversation rows go in first, yet each needs the
    // time of its last message.
    for (int i = 0; i < n.messages; ++i) {
        // Multiplied as long long, since the product reaches about 10^13. At scale 1 messages are
        // 10.368 seconds apart and the last falls at second 10,367,989.
        long long s = static_cast<long long>(i) * duree / n.messages;
        int conv = g.conversation();
        messages[static_cast<std::size_t>(i)] = {conv, s};
        // Times never decrease, so the last write kept for a conversation is its latest message.
        derniere[static_cast<std::size_t>(conv)] = s;
    }

    { Store creation(chemin.string()); }  // schema and seeding, as the program does it
    Connexion cx(chemin.string());
    cx.executer("PRAGMA cache_size = -262144");  // generator only: 256 MiB of page cache
    Transaction tx(cx);
    inserer_referentiel(cx, g);
    inserer_conversations(cx, g, derniere, n.conversations);
    inserer_messages_et_evenements(cx, g, messages, n);
    // Committed before the next transaction begins, as SQLite does not nest them on one
    // connection.
    tx.valider();
    {
        // As the store's next write would: the search indexes fed with the
        // messages written here, in a transaction of their own.
        Transaction index(cx);
        velk::store::indexer_en_attente(cx);
        index.valider();
    }
    // No ANALYZE: the shop's own database never has planner statistics either.

    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    std::printf("%s: %d conversations, %d messages, %d events in %lld ms\n",
                chemin.string().c_str(), n.conversations, n.messages, n.evenements(),
                static_cast<long long>(ms));
    return 0;
}
