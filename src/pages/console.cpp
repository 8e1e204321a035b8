#include "pages/console.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "commun/http.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/temps.h"
#include "commun/texte.h"
#include "meta/graph.h"
#include "pages/fichiers.h"
#include "pages/resume_transfert.h"
#include "pages/vue_console.h"
#include "pipeline/avis_pret.h"
#include "store/store.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// Bounds the text searched for and shown in the search box. Links carry `q` as received, so each
// request trims and cuts it again.
constexpr std::size_t MAX_RECHERCHE = 80;
// Longer replies, and longer filled templates, are cut to this length without an error.
constexpr std::size_t MAX_REPONSE = 4000;
// How long a page waits for its send: past it the conversation shows the
// message as being sent, and its outcome when it comes.
constexpr auto ATTENTE_ENVOI = std::chrono::seconds(3);

// `code` travels in the query string and is handed to the store as it is, so it has to match what
// the store understands; `libelle` is only shown.
struct Filtre {
    const char* code;
    const char* libelle;
};
// The links appear in this order. "toutes" is also the value that an absent filter is read as, in
// lire_requete_liste and liens_filtres.
constexpr std::array<Filtre, 5> FILTRES{{{"toutes", "Toutes"},
                                         {"equipe", "Équipe"},
                                         {"agent", "Agent"},
                                         {"non_lues", "Non lues"},
                                         {"miennes", "Les miennes"}}};

const Json& moi(const Echange& e) {
    // The guard lets no anonymous request reach these routes; stay safe anyway.
    if (!e.moi()) throw Erreur(TypeErreur::refus, "Connexion requise");
    return *e.moi();
}

// Doubles as a check: it throws `refus` when there is no user. The sending handlers therefore call
// it before they take the conversation, so a refusal changes nothing.
long long id_moi(const Echange& e) {
    return moi(e)["id"].get<long long>();
}

// Goes into the notes written by reprendre and rendre; a user record without a name gives an empty
// string.
std::string nom_moi(const Echange& e) {
    return moi(e).value("nom", "");
}

Pipeline::Membre membre(const Echange& e) {
    return {id_moi(e), nom_moi(e)};
}

Client client_de(Contexte& ctx, const Echange& e) {
    return ctx.store->client(pipeline::_cle(e.parametre("tel")));
}

// The conversation a page shows, read once and never written: a number
// without one shows as a new one would (the simulator links to it before
// the first message), and a tab left open on an erased customer does not
// bring the row back.
store::Conversation conversation_lue(Contexte& ctx, const std::string& cle) {
    if (auto lue = ctx.store->trouver_conversation(cle)) return std::move(*lue);
    store::Conversation nouvelle;
    nouvelle.telephone = cle;
    nouvelle.maj = ctx.store->maintenant();
    return nouvelle;
}

// The list query of the request, as the list reads it.
struct RequeteListe {
    std::string q;
    // Not empty once lire_requete_liste has filled it.
    std::string filtre;
    // Empty means every shop.
    std::optional<long long> boutique;
};

RequeteListe lire_requete_liste(const Echange& e) {
    RequeteListe r;
    r.q = texte::couper(texte::rogner(e.requete("q")), MAX_RECHERCHE);
    r.filtre = e.requete("filtre");
    if (r.filtre.empty()) r.filtre = "toutes";
    // An employee's list starts on their shop; "0" asks for every shop.
    if (e.requete("boutique").empty()) {
        const Json& b = moi(e)["boutique_id"];
        if (b.is_number_integer()) r.boutique = b.get<long long>();
    } else {
        r.boutique = e.requete_entier("boutique");
    }
    if (r.boutique == 0) r.boutique.reset();
    return r;
}

// "?q=..&filtre=..&boutique=..": the list query as received, to carry through
// links and redirects.
std::string _filtres(const Echange& e) {
    // Stays empty when no parameter is set, so callers can append the result straight to a path.
    // For q=pull, no filter and boutique=2 it gives "?q=pull&boutique=2".
    std::string r;
    for (const char* cle : {"q", "filtre", "boutique"}) {
        std::string v = e.requete(cle);
        if (v.empty()) continue;
        r += r.empty() ? "?" : "&";
        r += std::string(cle) + "=" + http::encoder_composant(v);
    }
    return r;
}

// The conversation's view with its 24-hour window (null off WhatsApp).
Json vue_conversation_ouverte(Contexte& ctx, Json conv, const std::string& requete = "") {
    Json fenetre = nullptr;
    if (conv["canal"] == "whatsapp") {
        auto dernier = ctx.store->dernier_client(conv["telephone"].get<std::string>());
        fenetre = vue_fenetre(dernier ? std::optional(dernier->cree) : std::nullopt, ctx.horloge());
    }
    Json vue = vue_conversation(std::move(conv), ctx.horloge(), requete);
    vue["fenetre_fermee"] = fenetre.is_object() && !fenetre["ouverte"].get<bool>();
    vue["fenetre"] = std::move(fenetre);
    return vue;
}

// The delivery states of the conversation's latest sends, by message id.
std::map<long long, Json> vues_envois(Contexte& ctx, const std::string& tel) {
    std::map<long long, Json> vues;
    for (const auto& envoi : ctx.store->envois(tel))
        vues.emplace(envoi.message_id,
                     vue_envoi(envoi.message_id, envoi.etat, envoi.raison,
                               std::string(en_texte(envoi.auteur)), envoi.incertain));
    return vues;
}

// The reactions, edits and deletions of the conversation's latest messages.
Json vues_marques(Contexte& ctx, const std::string& tel, const Json& conv) {
    Json vues = Json::array();
    for (const auto& m : ctx.store->marques(tel)) vues.push_back(vue_marque(m, conv));
    return vues;
}

Json vues_messages(Contexte& ctx, const std::string& tel, const Json& messages, const Json& conv) {
    auto envois = vues_envois(ctx, tel);
    Json vues = Json::array();
    for (const auto& m : messages) {
        auto it = envois.find(m["id"].get<long long>());
        vues.push_back(
            vue_message(m, conv, ctx.horloge(), it == envois.end() ? Json(nullptr) : it->second));
    }
    joindre_fichiers(ctx, tel, vues);
    joindre_marques(vues, vues_marques(ctx, tel, conv));
    return vues;
}

// The approved templates of the settings, with their parameter fields; the
// first is filled with the customer's first name.
Json modeles_pour_page(Contexte& ctx, const Json& conv) {
    Json liste = Json::array();
    const Json stockes = ctx.store->param_en_memoire("meta_modeles", Json::array());
    if (!stockes.is_array()) return liste;
    const std::string prenom = texte_membre(conv, "prenom");
    for (const auto& m : stockes) {
        if (texte_membre(m, "statut") != "APPROVED") continue;
        const std::string texte = texte_membre(m, "texte");
        Json parametres = Json::array();
        for (int i = 1; i <= meta::nb_parametres(texte); ++i)
            parametres.push_back({{"champ", "p" + std::to_string(i)},
                                  {"numero", i},
                                  {"valeur", i == 1 ? prenom : ""}});
        liste.push_back({{"nom", texte_membre(m, "nom")},
                         {"titre", titre_modele(texte_membre(m, "nom"))},
                         {"langue", texte_membre(m, "langue")},
                         {"texte", texte},
                         {"parametres", std::move(parametres)}});
    }
    return liste;
}

// "attend depuis 12 min": how long a customer has waited for a person.
std::string libelle_attente(const std::string& depuis, const std::string& maintenant) {
    // If either time cannot be read the label is empty, rather than a wrong duration.
    auto debut = temps::lire(depuis), fin = temps::lire(maintenant);
    if (!debut || !fin) return {};
    // Minutes are truncated, and a start later than now counts as 0, which reads "moins d'une
    // minute".
    const long long minutes =
        std::max(0LL, static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::minutes>(*fin - *debut).count()));
    std::string duree;
    if (minutes < 1) {
        duree = "moins d'une minute";
    } else if (minutes < 60) {
        duree = std::to_string(minutes) + " min";
    } else if (minutes < 24 * 60) {
        // The remainder is padded to two digits and dropped when zero: 125 minutes give 2 and 5,
        // so "2 h 05", while 120 give "2 h".
        const long long m = minutes % 60;
        duree = std::to_string(minutes / 60) + " h";
        if (m) duree += (m < 10 ? " 0" : " ") + std::to_string(m);
    } else {
        // Whole days only: 1500 minutes divided by 1440 give "1 jour", and 2880 give "2 jours".
        const long long jours = minutes / (24 * 60);
        duree = std::to_string(jours) + (jours > 1 ? " jours" : " jour");
    }
    return "attend depuis " + duree;
}

// The list in the store's order, except that the conversations whose
// customer waits for a person come first, the urgent ones first among them;
// those waiting say since when, and those whose latest send failed say so.
Json _liste(Contexte& ctx, const Echange& e) {
    auto r = lire_requete_liste(e);
    Json liste = ctx.store->conversations(r.q, r.filtre, id_moi(e), r.boutique);
    const auto attentes = ctx.store->attentes();
    auto rang = [&attentes](const Json& c) {
        if (c.value("etat", "") != "humain" || !attentes.count(c.value("id", 0LL))) return 2;
        return texte_membre(c, "urgence") == "haute" ? 0 : 1;
    };
    // The store's order kept within each rank: the rows moved, not copied,
    // each ranked once.
    std::array<std::vector<Json>, 3> rangs;
    for (auto& c : liste) rangs[static_cast<std::size_t>(rang(c))].push_back(std::move(c));
    const auto liste_echecs = ctx.store->conversations_en_echec();
    const std::unordered_set<long long> echecs(liste_echecs.begin(), liste_echecs.end());
    const std::string maintenant = ctx.store->maintenant();
    Json res = Json::array();
    for (auto& groupe : rangs)
        for (auto& c : groupe) {
            c["echec_envoi"] = echecs.count(c.value("id", 0LL)) > 0;
            auto it = c.value("etat", "") == "humain" ? attentes.find(c.value("id", 0LL))
                                                      : attentes.end();
            c["attend_depuis"] = it == attentes.end() ? Json(nullptr) : Json(it->second);
            c["attente"] = it == attentes.end() ? Json(nullptr)
                                                : Json(libelle_attente(it->second, maintenant));
            res.push_back(std::move(c));
        }
    return res;
}

// A script's request (fetch) asks for JSON: it gets the conversation as it
// now is instead of the page.
bool demande_json(const Echange& e) {
    // A substring test, so the type may stand anywhere in a longer Accept list. An ordinary page
    // load does not name application/json and gets the page.
    return e.entete("Accept").find("application/json") != std::string::npos;
}

// Call it after the change is stored: the JSON answer is built from a fresh read. The redirect
// keeps the search, filter and shop found in the request's query string.
void retour_conversation(Contexte& ctx, Echange& e, const std::string& tel) {
    if (demande_json(e))
        return e.json({{"conv", vue_conversation_ouverte(
                                    ctx, conversation_json(ctx.store->conversation(tel)))}});
    e.rediriger("/c/" + tel + _filtres(e));
}

// After a team message: the page, or for the script the conversation and the
// stored message `id` with its delivery state.
void retour_envoi(Contexte& ctx, Echange& e, const std::string& tel, long long id) {
    // A plain form needs no message view, since the page it is redirected to loads the messages
    // itself.
    if (!demande_json(e)) return retour_conversation(ctx, e, tel);
    Json conv = conversation_json(ctx.store->conversation(tel));
    // The message and what came after it, oldest first: the message leads.
    Json suite = vues_messages(ctx, tel, ctx.store->messages(tel, id - 1), conv);
    // Asking for what follows id - 1 makes message 42 the first one after 41. If the first is not
    // the one expected, the script gets null rather than someone else's message.
    Json message =
        suite.empty() || suite[0].value("id", 0LL) != id ? Json(nullptr) : std::move(suite[0]);
    // `conv` can be moved only now, because the message views above were built from it.
    e.json({{"conv", vue_conversation_ouverte(ctx, std::move(conv))},
            {"message", std::move(message)}});
}

// A browser's form sends line breaks as CRLF: the same words either way.
std::string sans_cr(std::string texte) {
    std::erase(texte, '\r');
    return texte;
}

// A reply that started from the assistant's draft (field `proposition`)
// counts as sent, as written or edited; a figure only, never in the way of the send.
void noter_proposition_envoyee(Contexte& ctx, const Echange& e, const std::string& tel,
                               const std::string& envoye, long long message_id) {
    long long id = 0;
    if (!texte::entier(e.champ("proposition"), id) || message_id == 0) return;
    try {
        auto propose = ctx.store->proposition_a_envoyer(id, tel);
        if (propose)
            ctx.store->proposition_envoyee(id, tel, message_id,
                                           sans_cr(texte::rogner(*propose)) != sans_cr(envoye));
    } catch (const std::exception& err) {
        journal("velk-whatsapp")->warn("Proposition {} non comptée : {}", id, err.what());
    }
}

// The filter links of the list, keeping the search and the shop.
Json liens_filtres(const Echange& e, const std::string& base) {
    // `base` is the current page's path, so changing the filter keeps an open conversation open.
    const std::string q = e.requete("q"), boutique = e.requete("boutique");
    std::string courant = e.requete("filtre");
    if (courant.empty()) courant = "toutes";
    Json liste = Json::array();
    for (const auto& f : FILTRES) {
        // `filtre` is present in every link, so the optional parameters can be added with "&"
        // without checking.
        std::string lien = base + "?filtre=" + f.code;
        if (!q.empty()) lien += "&q=" + http::encoder_composant(q);
        if (!boutique.empty()) lien += "&boutique=" + http::encoder_composant(boutique);
        // A filter code that is not in FILTRES leaves no link marked as active.
        liste.push_back({{"code", f.code},
                         {"libelle", f.libelle},
                         {"lien", lien},
                         {"actif", courant == f.code}});
    }
    return liste;
}

// Team members for the assignment menu; password hashes never reach a page.
Json equipe_pour_page(Contexte& ctx, const Json* conv) {
    Json equipe = Json::array();
    // `u` is a copy of the record, so the hash is erased from what the page receives and not from
    // the store's data.
    for (auto u : ctx.store->utilisateurs(true)) {
        u.erase("mot_de_passe");
        // False for everyone when no conversation is open or when it is assigned to nobody, as a
        // null matches no id.
        u["choisi"] = conv && (*conv)["attribue_a"] == u["id"];
        equipe.push_back(std::move(u));
    }
    return equipe;
}

// Sets two independent marks: `choisie` for the shop of the open conversation, `filtree` for the
// shop the list is narrowed to. They may fall on different shops.
Json boutiques_pour_page(Contexte& ctx, const Json* conv, std::optional<long long> filtree) {
    Json boutiques = ctx.store->boutiques();
    for (auto& b : boutiques) {
        b["choisie"] = conv && (*conv)["boutique_id"] == b["id"];
        b["filtree"] = filtree && b["id"] == *filtree;
    }
    return boutiques;
}

void _page_conversations(Contexte& ctx, Echange& e, const Json* conv, const Json& messages) {
    const std::string requete = _filtres(e);
    const auto lue = lire_requete_liste(e);
    const std::string tel = conv ? (*conv)["telephone"].get<std::string>() : std::string();
    const std::string base = conv ? "/c/" + tel : "/conversations";

    Json liste = Json::array();
    for (const auto& rec : _liste(ctx, e)) {
        Json v = vue_conversation(rec, ctx.horloge(), requete);
        v["ouverte"] = conv && rec["telephone"] == tel;
        liste.push_back(std::move(v));
    }
    Json vues = conv ? vues_messages(ctx, tel, messages, *conv) : Json::array();
    Json modeles = conv ? modeles_pour_page(ctx, *conv) : Json::array();
    Json resume = conv ? vue_resume_transfert(*conv, messages, ctx.store->dernier_transfert(tel))
                       : Json(nullptr);

    Json reponses = ctx.store->reponses_rapides();
    Json valeurs = {
        {"titre", "Conversations"},
        {"section", "conversations"},
        {"classe_page", conv ? "page-conversations conversation-ouverte" : "page-conversations"},
        {"conv", conv ? vue_conversation_ouverte(ctx, *conv, requete) : Json(nullptr)},
        {"messages", std::move(vues)},
        {"resume_transfert", std::move(resume)},
        {"a_modeles", !modeles.empty()},
        {"modeles", std::move(modeles)},
        {"liste", std::move(liste)},
        {"boutiques", boutiques_pour_page(ctx, conv, lue.boutique)},
        {"equipe", equipe_pour_page(ctx, conv)},
        {"reponses", reponses},
        {"a_reponses", !reponses.empty()},
        {"filtres", liens_filtres(e, base)},
        {"recherche", lue.q},
        {"filtre_courant", e.requete("filtre")},
        {"requete_liste", requete},
        {"action_liste", base},
        {"retour_liste", "/conversations" + requete},
        {"moi_id", id_moi(e)},
        {"envoi_fichiers", envoi_fichiers_equipe()},
    };
    valeurs.update(modeles_de_message());
    e.page("conversations.html", std::move(valeurs));
}

}  // namespace

void conversations(Contexte& ctx, Echange& e) {
    _page_conversations(ctx, e, nullptr, Json::array());
}

void conversation(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const std::string& tel = client.cle();
    const Json conv = conversation_json(ctx.pipeline->ouvrir(client, conversation_lue(ctx, tel)));
    _page_conversations(ctx, e, &conv, ctx.store->messages(tel));
}

// The JSON endpoints carry the page's view fields beside the records' own, so
// that the console's script shows what the page would.
void api_conversations(Contexte& ctx, Echange& e) {
    const std::string requete = _filtres(e);
    Json liste = Json::array();
    for (auto& rec : _liste(ctx, e))
        liste.push_back(vue_conversation(std::move(rec), ctx.horloge(), requete));
    e.json(liste);
}

void api_ligne_conversation(Contexte& ctx, Echange& e) {
    const std::string tel = pipeline::_tel(e.parametre("tel"));
    const std::string requete = _filtres(e);
    const Json liste = _liste(ctx, e);
    for (std::size_t i = 0; i < liste.size(); ++i) {
        if (liste[i].value("telephone", "") != tel) continue;
        const Json avant = i + 1 < liste.size() ? liste[i + 1]["telephone"] : Json(nullptr);
        return e.json(
            {{"ligne", vue_conversation(liste[i], ctx.horloge(), requete)}, {"avant", avant}});
    }
    e.json({{"ligne", nullptr}, {"avant", nullptr}});
}

// en_attente and urgentes count the customers waiting for a person, not
// every conversation with the team: an answered one no longer counts.
Json compteurs(const store::Store& store) {
    long long en_attente = 0, urgentes = 0, non_lus = 0;
    const auto attentes = store.attentes();
    for (const auto& c : store.conversations("", "equipe")) {
        if (!attentes.count(c.value("id", 0LL))) continue;
        ++en_attente;
        if (c["urgence"] == "haute") ++urgentes;
    }
    for (const auto& c : store.conversations("", "non_lues"))
        non_lus += c["non_lus"].get<long long>();
    return {{"en_attente", en_attente}, {"urgentes", urgentes}, {"non_lus", non_lus}};
}

void api_etat(Contexte& ctx, Echange& e) {
    e.json(compteurs(*ctx.store));
}

void api_messages(Contexte& ctx, Echange& e) {
    const std::string tel = client_de(ctx, e).cle();
    Json conv = conversation_json(conversation_lue(ctx, tel));
    auto envois = vues_envois(ctx, tel);
    Json messages = Json::array();
    for (auto& m : ctx.store->messages(tel, e.requete_entier("apres").value_or(0))) {
        auto it = envois.find(m["id"].get<long long>());
        messages.push_back(vue_message(std::move(m), conv, ctx.horloge(),
                                       it == envois.end() ? Json(nullptr) : it->second));
    }
    joindre_fichiers(ctx, tel, messages);
    // The states of earlier messages too: their ticks, reactions and edits
    // change after they are shown.
    Json marques = vues_marques(ctx, tel, conv);
    joindre_marques(messages, marques);
    Json etats = Json::array();
    for (auto& [id, vue] : envois) etats.push_back(std::move(vue));
    e.json({{"conv", vue_conversation_ouverte(ctx, std::move(conv))},
            {"messages", std::move(messages)},
            {"envois", std::move(etats)},
            {"fichiers", vues_fichiers(ctx, tel)},
            {"marques", std::move(marques)}});
}

void repondre(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const std::string texte = texte::couper(texte::rogner(e.champ("texte")), MAX_REPONSE);
    if (texte.empty()) {
        if (demande_json(e)) return e.texte(400, "Réponse vide");
        return retour_conversation(ctx, e, client.cle());
    }
    std::optional<long long> cite = e.champ_entier("cite");
    if (cite == 0) cite.reset();
    // Stored at once; the page waits for its send a few seconds at most.
    const auto envoi = ctx.pipeline->repondre(client, texte, id_moi(e), {}, cite);
    noter_proposition_envoyee(ctx, e, client.cle(), texte, envoi.message_id);
    envoi.fin.wait_for(ATTENTE_ENVOI);
    retour_envoi(ctx, e, client.cle(), envoi.message_id);
}

void envoyer_fichier(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const auto envoi = ctx.pipeline->repondre_fichier(client, e.champ("fichier"), e.champ("nom"),
                                                      e.champ("legende"), id_moi(e));
    envoi.fin.wait_for(ATTENTE_ENVOI);
    retour_envoi(ctx, e, client.cle(), envoi.message_id);
}

void envoyer_modele(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const std::string nom = e.champ("nom"), langue = e.champ("langue");
    const std::optional<Json> modele = pipeline::modele_approuve(
        ctx.store->param_en_memoire("meta_modeles", Json::array()), nom, langue);
    if (!modele) throw Erreur(TypeErreur::invalide, "Modèle inconnu ou non approuvé");
    const std::string corps = texte_membre(*modele, "texte");
    Pipeline::ModeleAEnvoyer envoi{nom, langue, {}};
    for (int i = 1; i <= meta::nb_parametres(corps); ++i) {
        std::string valeur = texte::rogner(e.champ("p" + std::to_string(i)));
        if (valeur.empty())
            throw Erreur(TypeErreur::invalide, "Chaque paramètre du modèle doit être rempli.");
        envoi.parametres.push_back(std::move(valeur));
    }
    const std::string texte =
        texte::couper(meta::remplir_modele(corps, envoi.parametres), MAX_REPONSE);
    const auto envoye = ctx.pipeline->repondre(client, texte, id_moi(e), envoi);
    envoye.fin.wait_for(ATTENTE_ENVOI);
    retour_envoi(ctx, e, client.cle(), envoye.message_id);
}

void reessayer(Contexte& ctx, Echange& e) {
    const std::string tel = client_de(ctx, e).cle();
    long long mid = 0;
    auto a = texte::entier(e.parametre("mid"), mid) ? ctx.store->a_envoyer(mid) : std::nullopt;
    if (!a || a->telephone != tel) throw Erreur(TypeErreur::introuvable, "Message introuvable");
    ctx.pipeline->reessayer(mid).wait_for(ATTENTE_ENVOI);
    retour_conversation(ctx, e, tel);
}

void reagir(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    long long mid = 0;
    if (!texte::entier(e.parametre("mid"), mid))
        throw Erreur(TypeErreur::introuvable, "Message introuvable");
    ctx.pipeline->reagir(client, mid, texte::rogner(e.champ("emoji")), id_moi(e))
        .wait_for(ATTENTE_ENVOI);
    retour_conversation(ctx, e, client.cle());
}

void reprendre(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    ctx.pipeline->reprendre(client, membre(e));
    retour_conversation(ctx, e, client.cle());
}

void rendre(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    ctx.pipeline->rendre(client, membre(e));
    retour_conversation(ctx, e, client.cle());
}

void attribuer(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    auto uid = e.champ_entier("utilisateur_id");
    if (uid == 0) uid.reset();
    std::string nom = "personne";
    if (uid) {
        auto u = ctx.store->utilisateur(uid);
        if (!u) throw Erreur(TypeErreur::invalide, "Utilisateur inconnu");
        nom = u->value("nom", "");
    }
    ctx.pipeline->attribuer(client, uid, nom);
    retour_conversation(ctx, e, client.cle());
}

void boutique_conv(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    auto bid = e.champ_entier("boutique_id");
    if (bid == 0) bid.reset();
    if (bid) {
        bool connue = false;
        for (const auto& b : ctx.store->boutiques()) connue = connue || b["id"] == *bid;
        if (!connue) throw Erreur(TypeErreur::invalide, "Boutique inconnue");
    }
    ctx.pipeline->choisir_boutique(client, bid);
    retour_conversation(ctx, e, client.cle());
}

void proposer_reponse(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const auto issue = ctx.pipeline->proposer_reponse(client, id_moi(e));
    if (!issue.erreur.empty()) return e.json({{"erreur", issue.erreur}});
    e.json({{"proposition", issue.id}, {"texte", issue.texte}});
}

void prevenir_client(Contexte& ctx, Echange& e) {
    const Client client = client_de(ctx, e);
    const std::string reference = texte::couper(texte::rogner(e.champ("reference")), 40);
    const auto envoi = ctx.pipeline->prevenir_pret(client, reference, id_moi(e));
    envoi.fin.wait_for(ATTENTE_ENVOI);
    retour_envoi(ctx, e, client.cle(), envoi.message_id);
}

}  // namespace velk::pages
