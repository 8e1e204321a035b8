// The two tools the model may call, and how a call is run. The number is
// never a tool parameter: a call always concerns the number that is writing.
#include <algorithm>

#include "agent/agent.h"
#include "commun/journal.h"
#include "commun/json_borne.h"
#include "commun/texte.h"
#include "sources/source.h"

namespace velk::agent {

namespace {

// The schema's list comes from the same MOTIFS that _transfert checks against, so a new code
// reaches both at once. The instructions name some codes in plain text, and those must be kept in
// step by hand. This runs while globals are being initialised, so MOTIFS must be ready by then.
Json liste_motifs() {
    Json codes = Json::array();
    for (auto m : MOTIFS) codes.push_back(m);
    return codes;
}

}  // namespace

// The descriptions are read by the model and guide when and how it calls. No field is required, so
// an empty input is valid and asks for all the customer's repairs; the drafting of replies relies
// on that. The "erreur" field announced here is the one _suivi writes on a failure.
const Json OUTIL_SUIVI = {
    {"name", "suivi_reparation"},
    {"description",
     "Renvoie l'état des réparations du client qui écrit (identifié par son numéro WhatsApp, "
     "fourni automatiquement). Champs : client_connu, prenom, et pour chaque réparation "
     "reference, statut_libelle, appareil, panne_declaree, depose_le, terminee_le, "
     "devis_montant (FCFA, seulement si un devis attend sa réponse), devis_valable_jusqu_au, "
     "boutique, boutique_telephone. En cas de panne technique, renvoie un champ erreur."},
    {"input_schema",
     {
         {"type", "object"},
         {"properties",
          {{"reference",
            {{"type", "string"},
             {"description",
              "Référence du bon de dépôt (ex. VLK-A7K2), si le client l'a "
              "donnée. Laisser vide pour toutes ses réparations."}}}}},
         {"additionalProperties", false},
     }},
};

// "strict" asks the provider to hold the input to this schema, with the three fields required.
// _transfert still copes with a missing or odd field, so a hand-off does not depend on it.
const Json OUTIL_TRANSFERT = {
    {"name", "transferer_humain"},
    {"description",
     "Passe la conversation à un membre de l'équipe. Après l'appel, tu ne réponds plus aux "
     "messages suivants de ce client jusqu'à ce que l'équipe te rende la main."},
    {"input_schema",
     {
         {"type", "object"},
         {"properties",
          {
              {"motif", {{"type", "string"}, {"enum", liste_motifs()}}},
              {"resume",
               {{"type", "string"},
                {"description",
                 "Deux ou trois phrases pour le technicien : ce que veut le "
                 "client, références citées, ce qui a déjà été dit."}}},
              {"urgence", {{"type", "string"}, {"enum", {"normale", "haute"}}}},
          }},
         {"required", {"motif", "resume", "urgence"}},
         {"additionalProperties", false},
     }},
    {"strict", true},
};

// Copies of the two definitions, so it must stay below them: globals of one source file are
// initialised in the order they are written.
const Json OUTILS = Json::array({OUTIL_SUIVI, OUTIL_TRANSFERT});

namespace {

// Tool results and request bodies must never fail on text the outside gave
// us: invalid UTF-8 is replaced rather than thrown on, and the depth that
// the parse bounded keeps the writing bounded.
std::string en_json(const Json& j) {
    return texte_json(j);
}

// An absent, non-text or blank reference gives nullopt, so {"reference": "  "} is treated just
// like {}.
std::optional<std::string> reference_de(const Json& entree) {
    auto it = entree.find("reference");
    if (it == entree.end() || !it->is_string()) return std::nullopt;
    std::string ref = texte::rogner(it->get_ref<const std::string&>());
    if (ref.empty()) return std::nullopt;
    // The text was written by the model, so its length is bounded before it reaches the source.
    return texte::couper(ref, MAX_REFERENCE);
}

constexpr const char* RESUME_SANS_NUMERO =
    "Client écrivant sans numéro WhatsApp : son dossier de réparation n'a pas pu être lu.";

}  // namespace

// Returns the text of the tool result and whether it is an error. An unknown tool is answered with
// an error text rather than an exception, which lets the model read it and go on. What the call
// means for the turn, a hand-off or a first name, goes into `decision`.
std::pair<std::string, bool> Agent::_executer(const std::string& telephone, const std::string& nom,
                                              const Json& entree, Decision& decision) {
    // Static because e is a reference that must stay valid to the end of the call. An input that
    // is not an object is treated as one without fields.
    static const Json vide = Json::object();
    const Json& e = entree.is_object() ? entree : vide;
    if (nom == "suivi_reparation") {
        bool erreur = false;
        std::string resultat = _suivi(telephone, e, erreur, &decision);
        return {resultat, erreur};
    }
    if (nom == "transferer_humain") return {_transfert(e, decision), false};
    return {"Outil inconnu : " + nom, true};
}

// `decision` may be null, as when a reply is drafted for the team: the lookup is then a pure read,
// with no first name noted and no hand-off recorded. `erreur` is set on every path, whatever it
// held before.
std::string Agent::_suivi(const std::string& telephone, const Json& entree, bool& erreur,
                          Decision* decision) {
    const sources::Suivi suivi =
        sources::lire_suivi(source().get(), telephone, reference_de(entree));
    // The model reads a failure as a record with one "erreur" sentence.
    if (const Erreur* echec = suivi.echec()) {
        erreur = true;
        // The case is recognised by its sentence, so the source must go on reporting SANS_NUMERO
        // word for word. A hand-off already recorded in this turn is kept, since its reason and
        // summary may say more than this generic one.
        if (decision && std::string_view(echec->what()) == sources::SANS_NUMERO) {
            // The team may find the file by other means; the hand-off does
            // not wait for the model to ask for it.
            if (!decision->transfert)
                decision->transfert =
                    Transfert{"dossier_introuvable", RESUME_SANS_NUMERO, Urgence::normale};
            return en_json(Json{{"erreur", std::string(sources::SANS_NUMERO) +
                                               ". Transfert à l'équipe enregistré (motif "
                                               "dossier_introuvable) : dis-le au client."}});
        }
        // Also taken for a missing number when there is no decision: nothing was handed over, so
        // the answer must not claim a transfer.
        return en_json(Json{{"erreur", echec->what()}});
    }
    erreur = false;
    // Dereferenced only here, once echec() has returned null.
    const Json& fiche = *suivi.fiche();
    auto prenom = fiche.find("prenom");
    // The first name leaves the record as a bare string, outside the writing that replaces invalid
    // UTF-8, so it is repaired separately. A missing or empty one leaves an earlier name in place.
    if (decision && prenom != fiche.end() && prenom->is_string() &&
        !prenom->get_ref<const std::string&>().empty())
        decision->prenom = texte::valide_utf8(prenom->get_ref<const std::string&>());
    return en_json(fiche);
}

// Whatever the input, a hand-off is recorded: {} gives the reason "autre", normal urgency and an
// empty summary. A request for a human is thus not lost to a badly filled field.
std::string Agent::_transfert(const Json& entree, Decision& decision) {
    std::string motif = "autre";
    if (auto it = entree.find("motif"); it != entree.end() && it->is_string()) {
        const auto& m = it->get_ref<const std::string&>();
        if (std::find(MOTIFS.begin(), MOTIFS.end(), m) != MOTIFS.end()) motif = m;
    }
    auto u = entree.find("urgence");
    Urgence urgence = u != entree.end() && *u == "haute" ? Urgence::haute : Urgence::normale;
    std::string resume;
    // A summary that is not text is kept as its JSON rather than dropped, so the team can still
    // read it; null counts as absent.
    if (auto it = entree.find("resume"); it != entree.end() && !it->is_null())
        resume = it->is_string() ? it->get<std::string>() : en_json(*it);
    // Replaces any hand-off recorded earlier in the turn, including the one _suivi makes by
    // itself: the model's own reason and summary win, and the last call counts.
    decision.transfert = Transfert{motif, texte::couper(resume, MAX_RESUME), urgence};
    // Addressed to the model, as the content of the tool result, and not to the customer.
    return "Transfert enregistré. Dis au client, en une ou deux phrases, qu'un membre de l'équipe "
           "va "
           "lui répondre.";
}

// The body holds its own copies of the system blocks, tools and turns, so a caller may go on
// changing its own. It may also add fields to the result, as proposer does with "tool_choice".
Json corps_requete(const Json& systeme, const Json& messages, const ReglagesModele& reglages,
                   const Json& outils, int max_tokens) {
    return {
        {"model", reglages.modele}, {"max_tokens", max_tokens},
        {"system", systeme},        {"tools", outils},
        {"messages", messages},     {"output_config", {{"effort", reglages.effort}}},
        {"fallbacks", "default"},
    };
}

}  // namespace velk::agent
