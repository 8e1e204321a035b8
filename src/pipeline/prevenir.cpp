// "Prévenir le client": a ready repair told to its customer by the team,
// from the repair file as the current source gives it for the
// conversation's number, never from what the page sent.
#include "commun/erreurs.h"
#include "meta/graph.h"
#include "pipeline/avis_pret.h"
#include "pipeline/pipeline.h"
#include "sources/source.h"
#include "store/store.h"

namespace velk::pipeline {

namespace {

constexpr const char* SANS_MODELE =
    "Aucun modèle « réparation prête » n'est choisi : un administrateur le choisit dans "
    "Réglages, onglet WhatsApp.";
// Also used when the template's parameter count no longer matches the chosen fields.
constexpr const char* MODELE_RETIRE =
    "Le modèle choisi pour « réparation prête » n'est plus approuvé par Meta : un administrateur "
    "en choisit un autre dans Réglages, onglet WhatsApp.";
constexpr const char* HORS_WHATSAPP =
    "Ce client n'a jamais écrit sur WhatsApp : il ne peut pas être prévenu ainsi.";
constexpr const char* PAS_PRETE = "Cette réparation n'est pas encore prête.";
constexpr const char* INTROUVABLE = "Réparation introuvable dans le dossier du client.";

}  // namespace

// Checks the template and the repair on the calling thread, so that reading the source does not
// hold up the conversation's queue. What depends on the conversation's latest state, the earlier
// notice and the reply window, is checked inside the queued action. That action fills `envoi` by
// reference, so it must have run before pour_client returns.
Pipeline::EnvoiEquipe Pipeline::prevenir_pret(const Client& client, const std::string& reference,
                                              long long utilisateur_id) {
    const std::string& cle = client.cle();
    if (store_->conversation(cle).canal != Canal::whatsapp)
        throw Erreur(TypeErreur::invalide, HORS_WHATSAPP);
    const auto choix = lire_modele_pret(store_->param_en_memoire(PARAM_MODELE_PRET, nullptr));
    if (!choix) throw Erreur(TypeErreur::invalide, SANS_MODELE);
    const auto modele = modele_approuve(store_->param_en_memoire("meta_modeles", Json::array()),
                                        choix->nom, choix->langue);
    const std::string corps = modele ? modele->value("texte", "") : "";
    // A body taking three parameters with two fields chosen is refused here, before anything is
    // filled in or sent.
    if (!modele || meta::nb_parametres(corps) != static_cast<int>(choix->champs.size()))
        throw Erreur(TypeErreur::invalide, MODELE_RETIRE);

    const sources::Suivi suivi = sources::lire_suivi(source().get(), client.telephone, reference);
    // A source that failed to answer is reported apart from a repair that is absent, and before
    // the file is dereferenced.
    if (const Erreur* echec = suivi.echec()) throw Erreur(TypeErreur::indisponible, echec->what());
    const Json* reparation = trouver_reparation(*suivi.fiche(), reference);
    if (!reparation) throw Erreur(TypeErreur::introuvable, INTROUVABLE);
    if (!reparation_prete(*reparation)) throw Erreur(TypeErreur::invalide, PAS_PRETE);
    const auto parametres = parametres_pret(*choix, *suivi.fiche(), *reparation);
    const std::string texte = meta::remplir_modele(corps, parametres);

    EnvoiEquipe envoi;
    // On the conversation's queue: a second click finds the first notice recorded.
    pour_client(client, [&] {
        // Checked before prendre_pour_repondre, so a refused second notice does not take the
        // conversation from the agent.
        const auto avis = store_->avis_prets(cle);
        if (auto deja = avis.find(reference); deja != avis.end())
            throw Erreur(TypeErreur::invalide, libelle_avis(deja->second) + ".");
        // Read inside the action, so a customer message stored while this one waited its turn
        // counts. With a last message at 10:00, the text goes out freely at 09:00 the next day,
        // and as the template at 11:00.
        const auto dernier = store_->dernier_client(cle);
        const bool libre =
            fenetre_ouverte(dernier ? std::optional(dernier->cree) : std::nullopt, horloge_());
        const Canal canal = prendre_pour_repondre(client, utilisateur_id);
        std::optional<ModeleAEnvoyer> gabarit;
        if (!libre) gabarit = ModeleAEnvoyer{choix->nom, choix->langue, parametres};
        envoi = envois_.equipe(client, canal, texte, utilisateur_id, gabarit);
        // Recorded last because it needs the message id; if equipe throws, no notice is kept and
        // the team can try again.
        store_->noter_avis_pret(cle, reference, envoi.message_id, utilisateur_id);
    });
    return envoi;
}

}  // namespace velk::pipeline
