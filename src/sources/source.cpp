/*
 * Turns a source's answer about a customer's repairs into one small enough to pass on. lire_suivi
 * checks the number, asks the source, then hands a record to borner_fiche, which builds a new
 * object from the plain values instead of trimming the one received. Refusals and failures come
 * back as values in the same Suivi as a record would.
 */
#include "sources/source.h"

#include <spdlog/logger.h>

#include <exception>

#include "commun/journal.h"
#include "commun/texte.h"

namespace velk::sources {

std::string chiffres(std::string_view numero) {
    return texte::chiffres(numero);
}

Erreur indisponible(const std::string& phrase) {
    return Erreur(TypeErreur::indisponible, phrase);
}

namespace {

// The plain values of an object, texts cut; lists and objects left out.
Json valeurs_simples(const Json& objet) {
    Json r = Json::object();
    for (const auto& [cle, valeur] : objet.items()) {
        // Strings are tested first because is_primitive() holds for them too and would let them
        // through uncut.
        if (valeur.is_string())
            r[cle] = texte::couper(valeur.get_ref<const std::string&>(), MAX_TEXTE_FICHE);
        else if (valeur.is_primitive())
            r[cle] = valeur;
    }
    return r;
}

}  // namespace

Json borner_fiche(const Json& fiche) {
    Json r = valeurs_simples(fiche);
    auto reparations = fiche.find("reparations");
    if (reparations == fiche.end() || !reparations->is_array()) return r;
    Json liste = Json::array();
    std::size_t toutes = 0;
    for (const auto& rep : *reparations) {
        if (!rep.is_object()) continue;
        // Only objects count: 12 repairs and one stray string give a list of 10 and a note saying
        // 10 out of 12.
        ++toutes;
        if (liste.size() < MAX_REPARATIONS) liste.push_back(valeurs_simples(rep));
    }
    if (toutes > liste.size())
        r["note"] = "Seules les " + std::to_string(liste.size()) + " premières réparations sur " +
                    std::to_string(toutes) +
                    " sont montrées : pour les autres, l'équipe peut vérifier.";
    r["reparations"] = std::move(liste);
    return r;
}

Suivi lire_suivi(const Source* source, const std::string& telephone,
                 const std::optional<std::string>& reference) {
    // Checked before the source, so a withheld number gets SANS_NUMERO even when no source is
    // configured.
    if (chiffres(telephone).empty()) return indisponible(SANS_NUMERO);
    if (!source) return indisponible(INDISPONIBLE);
    // Sources promise never to throw; a broken one must still not cost the
    // reader its answer, so its failure becomes an ordinary one.
    try {
        Suivi suivi = source->suivi(telephone, reference);
        if (const Json* fiche = suivi.fiche()) {
            // borner_fiche looks keys up, so an array or a bare value must stop here.
            if (!fiche->is_object()) return indisponible(INDISPONIBLE);
            return borner_fiche(*fiche);
        }
        return suivi;
    } catch (const std::exception& e) {
        journal("velk-whatsapp.sources")->error("Suivi impossible : {}", e.what());
    }
    return indisponible(INDISPONIBLE);
}

}  // namespace velk::sources
