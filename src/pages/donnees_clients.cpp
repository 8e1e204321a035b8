/*
 * Shows, hands over and erases all that is kept about one customer, and runs the retention setting
 * that erases inactive conversations. The confirmation page, the erasure and the zip download all
 * start from the same read of the store, which ends in a not-found error for an unknown number.
 * Manual and automatic erasures share one path: rows first, inside the pipeline's per-customer
 * call, then the stored files those rows named. The settings page, its live count and the daily
 * run compute their cut-off date the same way, so a count shown and a run at the same moment use
 * the same limit.
 */
#include "pages/donnees_clients.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <memory>

#include "commun/dossiers.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "commun/zip.h"
#include "pages/actions_sensibles.h"
#include "pages/fichiers.h"
#include "pages/libelles.h"
#include "pages/reglages_outils.h"
#include "pipeline/fichiers.h"
#include "store/sauvegarde.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// Both the store's parameter key and the name of the form field read in reglages_conservation, so
// changing it orphans the saved setting and breaks the form.
constexpr const char* CLE_CONSERVATION = "conservation_mois";
// Upper bound on both sides: a larger value is refused when typed and clamped when read back.
constexpr long long MAX_MOIS = 600;
// Only passed to the settings view as a suggestion; retention stays off until a number is saved.
constexpr long long MOIS_SUGGERES = 36;
// Conversations erased per read of the retention run.
constexpr long long PAGE_CONSERVATION = 200;

// Everything kept about one customer: the store's records and their files.
struct Remise {
    store::Store::DonneesClient donnees;
    std::vector<store::Store::Fichier> fichiers;
};

// The retention setting in months; 0 when it is off.
long long mois_conservation(const store::Store& store) {
    // Anything but an integer counts as off, so a malformed setting erases nothing. The clamp does
    // the same for negatives: -3 reads as 0, while 700 reads as 600.
    Json v = store.param_en_memoire(CLE_CONSERVATION, 0);
    return v.is_number_integer() ? std::clamp<long long>(v.get<long long>(), 0, MAX_MOIS) : 0;
}

// The same day `mois` months before (the month's last day when it has no
// such day), at the same time.
Instant il_y_a(Instant t, long long mois) {
    using namespace std::chrono;
    // Splits the instant into its day and the time since midnight, because months can only be
    // subtracted from a calendar date.
    const auto jour = floor<days>(t);
    year_month_day ymd{jour};
    // Month subtraction keeps the day number and may give a date that does not exist. From 31 May
    // 2025, 3 months back is 31 February, which is not ok() and becomes 28 February 2025.
    year_month_day cible = ymd - months{mois};
    if (!cible.ok()) cible = year_month_day_last{cible.year(), month_day_last{cible.month()}};
    // Puts the time of day back: 31 May at 14:30 becomes 28 February at 14:30.
    return local_days{cible} + (t - jour);
}

// The cut-off as text, the form the store's inactivity queries take. With 0 months it would be the
// present moment, so callers must rule out 0 first.
std::string limite_conservation(const Contexte& ctx, long long mois) {
    return temps::formater(il_y_a(ctx.horloge(), mois));
}

// "17/03/2025".
std::string date_fr(Instant t) {
    // Cuts the ISO date by position: in "2025-03-17", offset 8 holds the day, 5 the month and 0
    // the year.
    std::string iso = temps::formater_date(t);
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::vector<std::string> noms_sauvegardes(const Contexte& ctx) {
    std::vector<std::string> noms;
    // With an error code, a folder that cannot be opened yields an empty range, and so an empty
    // list instead of an exception.
    std::error_code ec;
    for (const auto& f :
         std::filesystem::directory_iterator(dossier_sauvegardes(ctx.dossier_donnees), ec))
        noms.push_back(f.path().filename().string());
    return noms;
}

// What the backups still hold of a customer erased now: the daily ones until
// they rotate out, the copies kept before an upgrade or a restore until
// somebody deletes them.
std::string phrase_sauvegardes(const Contexte& ctx) {
    // One listing serves both the end date of the rotating copies and the count of the others.
    const auto noms = noms_sauvegardes(ctx);
    auto fin = store::fin_des_copies(noms, ctx.horloge());
    std::string phrase =
        fin ? "Les sauvegardes (7 quotidiennes et 4 hebdomadaires) contiennent encore ce client "
              "jusqu'à leur remplacement : la dernière qui le contient sera supprimée le " +
                  date_fr(*fin) + "."
            : "Aucune sauvegarde quotidienne ne contient ce client.";
    // Both ends of the name must match: "avant-x.db" counts, "avant-x.db-wal" does not.
    const auto autres = std::count_if(noms.begin(), noms.end(), [](const std::string& n) {
        return n.starts_with("avant-") && n.ends_with(".db");
    });
    if (autres > 0)
        phrase += " " + std::to_string(autres) +
                  " copie(s) gardée(s) avant une mise à niveau ou une restauration peuvent aussi "
                  "le contenir : elles ne sont jamais supprimées automatiquement.";
    return phrase;
}

// A null or empty first name falls back to the number with its plus sign. Both keys must be
// present, since operator[] on a const Json cannot add a missing one.
std::string nom_client(const Json& conv) {
    const Json& prenom = conv["prenom"];
    return prenom.is_string() && !prenom.get<std::string>().empty()
               ? prenom.get<std::string>()
               : "+" + conv["telephone"].get<std::string>();
}

// The number typed (its digits) or the first name (accents and case aside).
bool confirme(const std::string& saisi, const std::string& tel, const Json& conv) {
    const std::string propre = texte::rogner(saisi);
    // A blank entry never confirms, whatever the record holds.
    if (propre.empty()) return false;
    // Spaces and the plus sign do not matter, but the country code does: "+33 1 23" matches a
    // stored "33123", "01 23" does not.
    if (texte::chiffres(propre) == tel) return true;
    // A customer without a usable first name can only be confirmed by number.
    const Json& prenom = conv["prenom"];
    return prenom.is_string() && !texte::rogner(prenom.get<std::string>()).empty() &&
           texte::plier(propre) == texte::plier(texte::rogner(prenom.get<std::string>()));
}

// Serves both the first display (200, no error) and a refused confirmation (400); the "erreur" key
// exists only in the second case.
void page_confirmation(Contexte& ctx, Echange& e, const std::string& tel, const Remise& r,
                       const std::string& erreur, int statut) {
    Json v = {{"titre", "Données du client"},
              {"section", "conversations"},
              {"telephone", tel},
              {"telephone_affiche", "+" + tel},
              {"nom_affiche", nom_client(r.donnees.conversation)},
              {"nb_messages", r.donnees.messages.size()},
              {"nb_fichiers", r.fichiers.size()},
              {"sauvegardes", phrase_sauvegardes(ctx)}};
    if (!erreur.empty()) v["erreur"] = erreur;
    e.page("effacer_client.html", std::move(v), statut);
}

Remise donnees_ou_introuvable(Contexte& ctx, const std::string& tel) {
    auto d = ctx.store->donnees_client(tel);
    if (!d) throw Erreur(TypeErreur::introuvable, "Conversation introuvable");
    // Every file, however many: the hand-over leaves nothing out.
    return {std::move(*d), ctx.store->fichiers(tel, std::numeric_limits<long long>::max())};
}

// ---- the hand-over file ----

const char* libelle_auteur(std::string_view auteur) {
    // Exact matches only: any other author is presented as an internal note of the team.
    if (auteur == "client") return "Client";
    if (auteur == "agent") return "Assistant";
    if (auteur == "auto") return "Message automatique";
    if (auteur == "technicien") return "Équipe";
    return "Note interne de l'équipe";
}

const char* libelle_evenement(std::string_view type) {
    if (type == "transfert") return "Confiée à l'équipe par l'assistant";
    if (type == "reprise") return "Reprise par l'équipe";
    if (type == "rendu") return "Rendue à l'assistant";
    if (type == "reponse_equipe") return "Réponse de l'équipe";
    return "Événement";
}

// Null and non-text values become the default, so optional columns can be read without a type
// error.
std::string texte_ou(const Json& v, const char* defaut = "") {
    return v.is_string() ? v.get<std::string>() : defaut;
}

// A file's name in the archive: its id, then the name it downloads under,
// which no system reads as a path or runs.
std::string nom_dans_l_archive(const store::Store::Fichier& f) {
    // The id keeps entries apart when two files share a download name: "fichiers/12-Facture.pdf"
    // and "fichiers/15-Facture.pdf".
    return "fichiers/" + std::to_string(f.id) + "-" + nom_telechargement(f);
}

// The transcript anyone reads with a text editor.
std::string transcription(const Remise& r, const std::string& produit_le) {
    const Json& c = r.donnees.conversation;
    std::string t = "Données conservées sur le client +" + texte_ou(c["telephone"]) + "\n";
    t += "Fichier produit le " + produit_le + "\n\n";
    t += "CONVERSATION\n";
    // Skips a field without a value, label included, so the transcript shows no blank headings.
    auto ligne = [&](const char* libelle, const std::string& valeur) {
        if (!valeur.empty()) t += std::string(libelle) + " : " + valeur + "\n";
    };
    ligne("Numéro", "+" + texte_ou(c["telephone"]));
    ligne("Prénom", texte_ou(c["prenom"]));
    // A two-way choice: any channel other than "whatsapp" is shown as the simulator, and below,
    // any state other than "humain" as the assistant.
    ligne("Canal", texte_ou(c["canal"]) == "whatsapp" ? "WhatsApp" : "Simulateur");
    ligne("Suivie par", texte_ou(c["etat"]) == "humain" ? "l'équipe" : "l'assistant");
    ligne("Motif", c["motif"].is_string() ? libelle_motif(c["motif"].get<std::string>()) : "");
    ligne("Résumé", texte_ou(c["resume"]));
    ligne("Urgence", texte_ou(c["urgence"]));
    ligne("Attribuée à", texte_ou(c["attribue_nom"]));
    ligne("Boutique", texte_ou(c["boutique"]));
    ligne("Dernière modification", texte_ou(c["maj"]));
    t += "\nÉVÉNEMENTS\n";
    for (const auto& ev : r.donnees.evenements) {
        t += texte_ou(ev["cree"]) + " : " + libelle_evenement(texte_ou(ev["type"]));
        if (ev["motif"].is_string())
            t += " (" + libelle_motif(ev["motif"].get<std::string>()) + ")";
        if (ev["utilisateur"].is_string()) t += ", " + ev["utilisateur"].get<std::string>();
        t += "\n";
    }
    t += "\nMESSAGES\n";
    for (const auto& m : r.donnees.messages) {
        t.append("[").append(texte_ou(m["cree"])).append("] ");
        t += libelle_auteur(texte_ou(m["auteur"]));
        if (m["utilisateur"].is_string()) t += " (" + m["utilisateur"].get<std::string>() + ")";
        t += " :\n" + texte_ou(m["texte"]) + "\n\n";
    }
    t += "FICHIERS\n";
    // Files no longer held are listed too, marked as not kept; only those in state "pret" show
    // their path in the archive.
    for (const auto& f : r.fichiers)
        t += f.cree + " : " + (f.sens == "recu" ? "reçu du client" : "envoyé par l'équipe") + ", " +
             (f.nom.empty() ? f.type : f.nom) +
             (f.etat == "pret" ? " (" + nom_dans_l_archive(f) + ")" : " (non conservé)") + "\n";
    return t;
}

// "chemin" is built by the same function as the archive's entry names, so a program can follow it
// to the file; it is null when the file is not kept.
Json json_remis(const Remise& r) {
    Json fichiers = Json::array();
    for (const auto& f : r.fichiers)
        fichiers.push_back({{"cree", f.cree},
                            {"sens", f.sens},
                            {"type", f.type},
                            {"mime", f.mime},
                            {"nom", f.nom},
                            {"taille", f.taille},
                            {"conserve", f.etat == "pret"},
                            {"chemin", f.etat == "pret" ? Json(nom_dans_l_archive(f)) : Json()}});
    return {{"conversation", r.donnees.conversation},
            {"evenements", r.donnees.evenements},
            {"messages", r.donnees.messages},
            {"fichiers", fichiers}};
}

// Names the entries that ecrire_archive creates; renaming one there means changing this text as
// well.
constexpr const char* LISEZ_MOI =
    "Ce dossier contient toutes les données que la boutique conserve sur vous :\n"
    "- conversation.txt : la conversation, ses événements et tous les messages, lisibles "
    "avec n'importe quel éditeur de texte ;\n"
    "- donnees.json : les mêmes données, dans un format lisible par un programme ;\n"
    "- fichiers/ : les photos et documents échangés qui sont encore conservés.\n";

// Stops at the first entry that ajouter refuses, without calling finir, so the archive is closed
// only when every entry was accepted.
void ecrire_archive(const Remise& r, const std::filesystem::path& dossier,
                    const std::string& produit_le, const zip::Ecrivain::Sortie& ecrire) {
    zip::Ecrivain z(ecrire);
    if (!z.ajouter("LISEZ-MOI.txt", LISEZ_MOI) ||
        !z.ajouter("conversation.txt", transcription(r, produit_le)) ||
        // A byte that is not UTF-8 (a row written by another tool) becomes U+FFFD.
        !z.ajouter("donnees.json",
                   json_remis(r).dump(2, ' ', false, Json::error_handler_t::replace)))
        return;
    for (const auto& f : r.fichiers) {
        // Same test as in the transcript and the JSON, which give a path for these files only.
        if (f.etat != "pret") continue;
        // Declared inside the loop, so the contents of one file at a time are held in memory.
        std::string octets;
        try {
            octets = pipeline::lire_fichier(dossier, f.stockage);
        } catch (const Erreur&) {
            continue;  // removed meanwhile (its retention): the transcript says what it was
        }
        if (!z.ajouter(nom_dans_l_archive(f), octets)) return;
    }
    z.finir();
}

}  // namespace

store::Store::Effacement effacer(Contexte& ctx, const std::string& tel,
                                 const store::Store::ActionSensible& trace,
                                 const std::string& inactive_avant) {
    // Filled by reference from within the lambda, so the code below relies on pour_client having
    // run it before returning.
    store::Store::Effacement fait;
    ctx.pipeline->pour_client(
        Client(tel), [&] { fait = ctx.store->effacer_client(tel, trace, inactive_avant); });
    // The names come from the erasure's own result, not from an earlier read, so a file that
    // arrived in between is not judged on a stale list.
    for (const auto& nom : fait.stockages)
        pipeline::effacer_fichier(ctx.pipeline->dossier_fichiers(), nom);
    return fait;
}

// Displays only: the erasure itself needs the POST and a matching confirmation.
void page_effacer_client(Contexte& ctx, Echange& e) {
    const std::string tel = pipeline::_tel(e.parametre("tel"));
    page_confirmation(ctx, e, tel, donnees_ou_introuvable(ctx, tel), "", 200);
}

void effacer_client(Contexte& ctx, Echange& e) {
    const std::string tel = pipeline::_tel(e.parametre("tel"));
    // Read before the check because the stored first name is needed to compare, and the counts to
    // show the page again after a refusal.
    auto r = donnees_ou_introuvable(ctx, tel);
    if (!confirme(e.champ("confirmation"), tel, r.donnees.conversation))
        return page_confirmation(
            ctx, e, tel, r, "Tapez le numéro ou le prénom du client pour confirmer l'effacement.",
            400);
    // Worked out before the erasure, so a failure while listing the backups leaves the customer
    // untouched.
    const std::string sauvegardes = phrase_sauvegardes(ctx);
    auto fait = effacer(ctx, tel, action_de(e, "effacement", "Client " + numero_masque(tel)));
    // The customer existed a few lines up, but another erasure may have come first.
    if (!fait.trouve) throw Erreur(TypeErreur::introuvable, "Conversation introuvable");
    e.session().flash("ok", "Client effacé : " + std::to_string(fait.messages) + " message(s) et " +
                                std::to_string(fait.fichiers) +
                                " fichier(s). Les statistiques des périodes passées peuvent "
                                "changer. " +
                                sauvegardes);
    e.rediriger("/conversations");
}

void donnees_client(Contexte& ctx, Echange& e) {
    const std::string tel = pipeline::_tel(e.parametre("tel"));
    // Shared with the streaming callback, so that copying the callback does not copy the whole
    // conversation.
    auto d = std::make_shared<Remise>(donnees_ou_introuvable(ctx, tel));
    tracer(ctx, e, "remise_donnees",
           "Client " + numero_masque(tel) + " : " + std::to_string(d->donnees.messages.size()) +
               " message(s), " + std::to_string(d->fichiers.size()) + " fichier(s)");
    std::string date = temps::formater_date(ctx.horloge());
    e.en_tete("Content-Disposition",
              "attachment; filename=velk-donnees-" + tel + "-" + date + ".zip");
    e.en_tete("Cache-Control", "no-store");
    // The callback captures its own folder and production date and uses neither ctx nor this
    // function's locals.
    e.flux("application/zip", [d, dossier = ctx.pipeline->dossier_fichiers(),
                               produit_le = temps::formater(ctx.horloge())](const auto& ecrire) {
        ecrire_archive(*d, dossier, produit_le, ecrire);
    });
}

// When retention is off, "mois" is an empty string, which leaves the field blank, and "nombre" is
// absent.
Json vue_conservation(const Contexte& ctx) {
    const long long mois = mois_conservation(*ctx.store);
    Json v = {{"mois", mois ? Json(mois) : Json("")},
              {"active", mois > 0},
              {"suggestion", MOIS_SUGGERES}};
    if (mois) v["nombre"] = ctx.store->nb_conversations_inactives(limite_conservation(ctx, mois));
    return v;
}

void api_conservation(Contexte& ctx, Echange& e) {
    auto mois = e.requete_entier("mois");
    // Out-of-range or missing input gets an ordinary answer with a null month, not an error. 0 is
    // refused too, as it means off and would put the cut-off at this moment.
    if (!mois || *mois < 1 || *mois > MAX_MOIS) return e.json({{"mois", nullptr}, {"nombre", 0}});
    e.json({{"mois", *mois},
            {"nombre", ctx.store->nb_conversations_inactives(limite_conservation(ctx, *mois))}});
}

void reglages_conservation(Contexte& ctx, Echange& e) {
    const std::string saisi = texte::rogner(e.champ(CLE_CONSERVATION));
    long long mois = 0;
    // An empty field skips the parsing and leaves mois at 0, the same as typing 0: retention is
    // switched off.
    if (!saisi.empty() && (!texte::entier(saisi, mois) || mois < 0 || mois > MAX_MOIS))
        return retour_reglages(
            e, "entreprise", "alerte",
            "Conservation : un nombre de mois entre 1 et 600, ou vide pour ne rien "
            "effacer.");
    ctx.store->set_param(CLE_CONSERVATION, mois);
    if (mois == 0)
        return retour_reglages(e, "entreprise", "ok",
                               "Conservation : aucune conversation n'est effacée automatiquement.");
    // Counted with the cut-off of this moment; the run computes its own, so it may erase a
    // different number.
    const long long n = ctx.store->nb_conversations_inactives(limite_conservation(ctx, mois));
    retour_reglages(e, "entreprise", "ok",
                    "Conservation : les conversations sans message depuis " + std::to_string(mois) +
                        " mois sont effacées chaque jour (" + std::to_string(n) +
                        " à la prochaine exécution).");
}

int entretenir_donnees(Contexte& ctx) {
    // Done before the retention check, so the journal is trimmed even when retention is off.
    ctx.store->oublier_actions(
        temps::formater(ctx.horloge() - std::chrono::days(store::Store::JOURS_JOURNAL)));
    const long long mois = mois_conservation(*ctx.store);
    if (mois == 0) return 0;
    // Fixed once for the whole run, so every page and every erasure uses the same limit however
    // long it takes.
    const std::string avant = limite_conservation(ctx, mois);
    const store::Store::ActionSensible trace_base{"effacement", "", std::nullopt,
                                                  "Conservation automatique", ""};
    int n = 0;
    for (;;) {
        // No offset is needed: erased customers drop out of the next read. With 450 inactive
        // conversations, the reads give 200, 200 and 50, and the short page ends the loop.
        auto numeros = ctx.store->conversations_inactives(avant, PAGE_CONSERVATION);
        int effaces = 0;
        for (const auto& tel : numeros) {
            auto trace = trace_base;
            trace.detail = "Client " + numero_masque(tel) + " : sans message depuis " +
                           std::to_string(mois) + " mois";
            // Passing the limit again lets the erasure spare a customer who wrote after the page
            // was read; such a customer is not counted.
            effaces += effacer(ctx, tel, trace, avant).trouve ? 1 : 0;
        }
        n += effaces;
        // A page whose customers all wrote meanwhile: the next run sees them again.
        if (static_cast<long long>(numeros.size()) < PAGE_CONSERVATION || effaces == 0) break;
    }
    if (n)
        journal("velk-whatsapp")
            ->info("{} conversation(s) sans message depuis {} mois effacée(s)", n, mois);
    return n;
}

}  // namespace velk::pages
