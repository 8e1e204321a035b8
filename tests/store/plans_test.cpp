// The query plans of what the store runs: no statement walks the whole of
// `messages`, `conversations` or `evenements`, apart from the few that read
// them whole by nature, named below. Every statement that the store's
// connections run during a day's worth of work (and every trigger body) is
// planned again on the populated database; a plan's "SCAN" of one of those
// tables, or of an alias of it, fails the test.
#include <sqlite3.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "store/fixture.h"

namespace velk::store {
namespace {

// Statements that read one of those tables whole, and why that is their job:
// a plan line of a statement whose text holds `extrait`.
struct Exception {
    const char* extrait;
    const char* ligne;
    const char* pourquoi;
};
const Exception BALAYAGES_VOULUS[] = {
    {"FROM conversations c LEFT JOIN utilisateurs u ON u.id = c.attribue_a",
     "SCAN c USING INDEX ix_conversations_ordre",
     "the list: the conversations in list order, cut at 300 matches (no message read)"},
    {"FROM conversations c NOT INDEXED", "SCAN c",
     "the search's last plan, when no index narrows the text: every conversation tested"},
    {"ELSE telephone END, prenom FROM conversations", "SCAN conversations",
     "the export's numbers and names, read once"},
    {"AND m.auteur <> 'systeme'", "SEARCH m USING INTEGER PRIMARY KEY (rowid>?)",
     "the export: every message of its window, page after page"},
};

// The texts of the statements that the connections opened while it lives run.
class Releve {
  public:
    Releve() {
        actif = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&brancher));
    }
    ~Releve() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&brancher));
        actif = nullptr;
    }
    Releve(const Releve&) = delete;
    Releve& operator=(const Releve&) = delete;

    std::set<std::string> textes() const {
        std::lock_guard verrou(_verrou);
        return _textes;
    }

  private:
    static int brancher(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &noter, actif);
        return SQLITE_OK;
    }
    static int noter(unsigned, void* releve, void* instruction, void* texte) {
        // Trigger programs are reported as comments: their bodies are read
        // from the schema instead.
        if (std::string_view(static_cast<const char*>(texte)).starts_with("--")) return 0;
        auto* r = static_cast<Releve*>(releve);
        std::lock_guard verrou(r->_verrou);
        r->_textes.insert(sqlite3_sql(static_cast<sqlite3_stmt*>(instruction)));
        return 0;
    }
    // The auto-extension takes no argument of its own.
    static inline Releve* actif = nullptr;
    mutable std::mutex _verrou;
    std::set<std::string> _textes;
};

// The names a statement may give the three tables in its plan: theirs and
// their aliases.
std::set<std::string> noms_surveilles(const std::string& sql) {
    static const std::regex alias(
        R"(\b(messages|conversations|evenements)(\s+AS)?\s+([A-Za-z_]\w*))", std::regex::icase);
    static const std::set<std::string> mots_cles{
        "where",     "join",   "left",    "inner",  "cross",    "on",      "order",
        "group",     "limit",  "set",     "values", "using",    "not",     "and",
        "or",        "union",  "indexed", "select", "as",       "natural", "default",
        "returning", "window", "having",  "except", "intersect"};
    std::set<std::string> noms{"messages", "conversations", "evenements"};
    for (std::sregex_iterator it(sql.begin(), sql.end(), alias), fin; it != fin; ++it) {
        std::string nom = (*it)[3];
        std::string minuscule;
        for (char c : nom)
            minuscule += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!mots_cles.count(minuscule)) noms.insert(nom);
    }
    return noms;
}

// The lines of the statement's plan that walk one of the three tables whole:
// a SCAN, or a SEARCH bounded by a range alone (rowid<?: every row up to a
// recent id is most of the history).
std::vector<std::string> balayages(Connexion& cx, const std::string& sql) {
    static const std::regex scan(R"(^SCAN (\w+)( |$))"),
        plage(R"(^SEARCH (\w+) USING .*\(([^()]*)\)$)"), egalite(R"((^|[^<>!]|<expr>)=)");
    const auto noms = noms_surveilles(sql);
    std::vector<std::string> res;
    Instruction plan(cx, "EXPLAIN QUERY PLAN " + sql);
    while (plan.ligne_suivante()) {
        const std::string detail = plan.texte(3);
        std::smatch m;
        const bool parcours =
            std::regex_search(detail, m, scan) ||
            (std::regex_search(detail, m, plage) && !std::regex_search(m[2].str(), egalite));
        if (parcours && noms.count(m[1])) res.push_back(detail);
    }
    return res;
}

// A trigger's statements, new.x and old.x made parameters.
std::vector<std::string> corps(const std::string& declencheur) {
    static const std::regex colonne(R"(\b(new|old)\.\w+)"), debut(R"(\sBEGIN\s)");
    std::smatch m;
    if (!std::regex_search(declencheur, m, debut)) return {};
    const auto d = static_cast<std::size_t>(m.position(0) + m.length(0));
    const std::string texte =
        std::regex_replace(declencheur.substr(d, declencheur.rfind("END") - d), colonne, "?");
    std::vector<std::string> res;
    std::string courante;
    for (char c : texte) {
        courante += c;
        if (c == ';' && sqlite3_complete(courante.c_str())) {
            res.push_back(courante);
            courante.clear();
        }
    }
    return res;
}

bool voulu(const std::string& sql, const std::string& ligne) {
    for (const auto& e : BALAYAGES_VOULUS)
        if (sql.find(e.extrait) != std::string::npos && ligne == e.ligne) return true;
    return false;
}

class PlansTest : public StoreTest {
  protected:
    // A shop's day on a few conversations: every kind of write and read.
    void journee() {
        const long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
        const long long bid = store->creer_boutique("Centre");
        store->renommer_boutique(bid, "Centre-ville");
        store->maj_utilisateur(marc, {{"nom", "Marc D."}, {"boutique_id", bid}});
        store->creer_session("s1", marc, 2000, 1000);
        store->session("s1", 1000);
        store->prolonger_session("s1", 3000);
        for (int i = 0; i < 40; ++i) {
            const std::string tel = "3360000" + std::to_string(1000 + i);
            Store::Recu r{tel,
                          "écran cassé, garantie ? " + std::to_string(i),
                          "Awa",
                          true,
                          "wamid." + std::to_string(i),
                          true};
            const auto arrivee = store->recevoir(r);
            store->recevoir(r);  // repeated by Meta
            store->tour_attendu(arrivee.id);
            store->prochain_tour({store->id_conversation(tel)}, {arrivee.id});
            Store::ConclusionAgent fin;
            fin.auteur = Auteur::agent;
            fin.texte = "Bonjour, je regarde.";
            fin.a_envoyer = true;
            fin.depuis = store->repere(tel);
            if (i % 4 == 0) fin.transfert = Store::Transfert{"autre", "r", Urgence::normale};
            if (i % 8 == 0) store->ajouter(tel, Auteur::technicien, "Je prends");  // the team first
            store->conclure_tour(tel, arrivee.id, fin);
            ajouter_le(t, tel, Auteur::agent, "tablette vitre samedi");
        }
        const std::string tel = "33600001000";
        store->passer_a_humain(tel, "autre", "résumé", Urgence::haute, {}, "Transféré");
        store->attribuer(tel, marc, "Attribuée");
        const long long envoi =
            store->ajouter_a_envoyer(tel, Auteur::technicien, "Je regarde", marc);
        store->envoi_commence(envoi);
        store->envoi_accepte(envoi, "wamid.e1");
        store->recevoir({}, {{"wamid.e1", "lu", ""}, {"wamid.inconnu", "distribue", ""}});
        // What Meta bills, and a failure for later sent again.
        StatutEnvoi facture{"wamid.e1", "distribue", ""};
        facture.tarif = Tarif{"service", "free_customer_service", "PMP", false};
        const long long relance =
            store->ajouter_a_envoyer(tel, Auteur::technicien, "Relance", marc);
        store->envoi_accepte(relance, "wamid.r1", 2);
        store->recevoir_notification({}, {facture, {"wamid.r1", "echec", "limite", true}}, 2);
        // One customer under two ids, linked by Meta: merged.
        store->recevoir(Store::Recu{"", "Par l'id", "", true, "wamid.u1", false, {}, "FR.123"});
        store->recevoir(Store::Recu{"33600009999", "Par le numéro", "", true, "wamid.u2", false});
        store->recevoir(
            Store::Recu{"33600009999", "Les deux", "", true, "wamid.u3", false, {}, "FR.123"});
        const long long echec = store->ajouter_a_envoyer(tel, Auteur::technicien, "Encore", marc);
        store->envoi_echoue(echec, "refus");
        store->ajouter(tel, Auteur::client, "Et le prix ?");
        store->recevoir(Store::Recu{tel, "photo", "", true, "wamid.f", false,
                                    Store::FichierRecu{"media1", "image", "image/jpeg", "a.jpg"}});
        for (const auto& f : store->fichiers_en_attente()) {
            store->fichier_echoue(f.id, "lent", false);
            store->fichier_pret(f.id, "f/1", "image/jpeg", 10);
            store->fichier(f.id);
            store->fichier_du_message(f.message_id);
        }
        Store::Fichier envoye;
        envoye.sens = "envoye";
        envoye.type = "document";
        envoye.mime = "application/pdf";
        envoye.nom = "devis.pdf";
        envoye.stockage = "f/2";
        envoye.taille = 5;
        store->ajouter_fichier_a_envoyer(tel, "Le devis", marc, envoye);
        for (const auto& f : store->fichiers_gardes_avant("2100-01-01 00:00:00")) {
            store->fichier_efface(f.id);
            store->fichier_a_reprendre(f.id);
        }
        store->fichiers(tel);
        store->octets_fichiers();
        store->marquer_lu(tel);
        store->maj_conversation(tel, {{"prenom", "Awa"}});
        store->_evenement(tel, "note");
        store->rendre_a_agent("33600001001", marc, "Rendue");
        store->passer_a_humain("33600001002", "prix_ou_negociation", "r", Urgence::normale, marc);
        store->interrompre_envois("arrêt");
        store->oublier_recus_meta("2100-01-01 00:00:00");
        store->set_param("nom", "Boutique");
        store->param("nom");
        store->enregistrer_reponse_rapide("Horaires", "9h-18h");
        for (const auto& r : store->reponses_rapides()) store->supprimer_reponse_rapide(r["id"]);
        store->utilisateurs(true);
        store->utilisateur(marc);
        store->utilisateur(std::nullopt, "MARC");
        store->nb_admins_actifs();
        store->boutiques();
        store->fermer_session("s1");
    }

    void lectures() {
        const std::string tel = "33600001000";
        store->conversation(tel);
        for (const char* filtre : {"toutes", "equipe", "agent", "non_lues", "miennes"})
            store->conversations("", filtre, 1, 1);
        // One text for each plan of the search.
        for (const char* texte : {"garantie", "ab", "introuvable", "écran cassé",
                                  "tablette vitre samedi", "06 00 00 10 00", "zq"})
            store->conversations(texte);
        store->messages(tel);
        store->messages(tel, 5, 10);
        store->attentes();
        store->envois(tel);
        store->conversations_en_echec();
        store->a_envoyer(1);
        store->meta_id_recu(1);
        store->dernier_client(tel);
        store->tours_en_attente();
        store->statistiques(30);
        store->facturation_du_mois();
        store->export_messages(90);
        store->export_lignes(
            90, [](const LigneExport&) {}, [] {});
    }
};

TEST_F(PlansTest, AucuneInstructionNeParcourtToutLHistorique) {
    Releve releve;
    store.reset();
    store = ouvrir();
    journee();
    lectures();
    store.reset();  // what the last writes left to run runs now

    Connexion cx(chemin());
    // The search's functions (its candidates, its words), registered while it runs.
    for (const auto& [nom, arguments] :
         {std::pair{"candidat", 1}, {"mots_message", 1}, {"mots_fiche", 3}})
        sqlite3_create_function_v2(
            cx.brut(), nom, arguments, SQLITE_UTF8, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr,
            nullptr, nullptr);
    std::vector<std::pair<std::string, std::string>> instructions;  // (source, text)
    for (const auto& sql : releve.textes()) instructions.emplace_back("", sql);
    ASSERT_GT(instructions.size(), 100u) << "the day ran only part of the store";
    Instruction declencheurs(cx, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    while (declencheurs.ligne_suivante())
        for (auto& sql : corps(declencheurs.texte(1)))
            instructions.emplace_back("trigger " + declencheurs.texte(0), sql);
    ASSERT_GT(instructions.size(), releve.textes().size() + 20) << "trigger bodies not read";

    for (const auto& [source, sql] : instructions) {
        for (const auto& ligne : balayages(cx, sql))
            if (!voulu(sql, ligne))
                ADD_FAILURE() << ligne << "\n  in " << (source.empty() ? "" : source + ": ") << sql;
    }
}

}  // namespace
}  // namespace velk::store
