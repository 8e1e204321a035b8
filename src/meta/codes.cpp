/*
 * Turns a numeric error code from Meta into French advice, and tells which codes are worth sending
 * again later. texte_du_code() searches a constant table sorted by code, then falls back on two
 * code ranges that share a general text. code_plus_tard() is a separate list that does not consult
 * the table, so a new code may need adding in both places. There is no mutable state, and the
 * returned views point at string literals, which stay valid for the whole run.
 */
#include "meta/codes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velk::meta {

namespace {

// Shared by codes 0 and 190.
constexpr std::string_view JETON =
    "jeton d'accès refusé ou expiré : créez un jeton permanent dans Meta Business Suite et "
    "enregistrez-le dans les réglages WhatsApp";
// Serves codes 10 and 200 in the table, and the range 201 to 299 in texte_du_code().
constexpr std::string_view PERMISSION =
    "autorisation manquante : donnez au jeton les permissions whatsapp_business_messaging et "
    "whatsapp_business_management dans Meta Business Suite";
// The general text for a template code that has no entry of its own in the table.
constexpr std::string_view MODELE =
    "modèle de message refusé par Meta : vérifiez-le dans Meta Business Suite (nom, langue, "
    "paramètres, statut)";

// Sorted by code.
constexpr std::array<std::pair<long long, std::string_view>, 34> TEXTES{{
    {0, JETON},
    {10, PERMISSION},
    {100,
     "Meta refuse un paramètre de la demande : vérifiez les réglages WhatsApp (identifiant du "
     "numéro, jeton) puis réessayez"},
    {190, JETON},
    {200, PERMISSION},
    {368,
     "compte temporairement bloqué par Meta pour non-respect de ses règles : consultez "
     "l'état du compte dans Meta Business Suite"},
    {130429,
     "trop de messages envoyés en peu de temps par le numéro : réessayez dans quelques minutes"},
    {131000, "erreur inconnue chez Meta : réessayez dans quelques minutes"},
    {131005,
     "accès refusé : le jeton ne permet pas d'envoyer depuis ce numéro ; vérifiez ses "
     "autorisations dans Meta Business Suite"},
    {131008, "un élément obligatoire manque au message : réessayez, sinon prévenez le support"},
    {131009, "une valeur du message est refusée par Meta (numéro du client ou contenu)"},
    {131016, "WhatsApp est momentanément surchargé : réessayez dans quelques minutes"},
    {131021, "le destinataire est le numéro de la boutique lui-même"},
    {131026,
     "message non distribuable : le client n'a peut-être pas WhatsApp, une version trop "
     "ancienne, ou n'a pas accepté les conditions de WhatsApp ; contactez-le autrement"},
    {131031,
     "compte WhatsApp Business bloqué par Meta : consultez l'état du compte dans Meta Business "
     "Suite"},
    {131042,
     "problème de paiement du compte WhatsApp Business : vérifiez le moyen de paiement dans "
     "Meta Business Suite"},
    {131045,
     "numéro de la boutique non enregistré chez Meta : terminez l'activation dans les réglages "
     "WhatsApp"},
    {131047,
     "plus de 24 h depuis le dernier message du client : WhatsApp exige un modèle de message "
     "approuvé"},
    {131049,
     "Meta a choisi de ne pas distribuer ce message pour préserver l'attention du client : "
     "réessayez plus tard ou appelez-le"},
    {131051, "type de message non pris en charge par WhatsApp"},
    {131052,
     "le fichier du client n'a pas pu être téléchargé chez Meta : demandez-lui de le renvoyer"},
    {131053,
     "le fichier n'a pas pu être envoyé à Meta (type ou taille refusés) : essayez un autre "
     "format"},
    {131056,
     "trop de messages envoyés à ce client en peu de temps : réessayez dans quelques minutes"},
    {132000, "le nombre de paramètres ne correspond pas au modèle approuvé"},
    {132001, "ce modèle n'existe pas dans cette langue, ou n'est pas encore approuvé"},
    {132005, "le modèle est trop long une fois rempli : raccourcissez les paramètres"},
    {132007, "le contenu du modèle enfreint les règles de Meta : modifiez-le"},
    {132012, "le format des paramètres ne correspond pas au modèle approuvé"},
    {132015,
     "modèle mis en pause par Meta pour mauvaise qualité : modifiez-le ou utilisez-en un autre"},
    {132016, "modèle désactivé par Meta pour mauvaise qualité : créez-en un autre"},
    {133005,
     "code PIN incorrect : la vérification en deux étapes est déjà active sur ce numéro, "
     "saisissez son code PIN"},
    {133010,
     "numéro de la boutique non enregistré sur la Cloud API : terminez l'activation (code PIN) "
     "dans les réglages WhatsApp"},
    {133016,
     "trop d'essais d'activation : Meta bloque ce numéro pendant 72 h (10 essais au plus par "
     "période de 72 h)"},
    {135000, "erreur de Meta sur un paramètre du message : vérifiez-le et réessayez"},
}};

}  // namespace

// An exact entry wins over a range: 132001 gets its own text, while 132002 gets the general
// template text. The result is empty when neither applies, which the caller can test to use other
// wording.
std::string_view texte_du_code(long long code) {
    // The binary search needs TEXTES in ascending order. The declared array size must also match
    // the entries: a spare slot would be filled with code 0 at the end and break that order.
    auto it = std::lower_bound(TEXTES.begin(), TEXTES.end(), code,
                               [](const auto& e, long long c) { return e.first < c; });
    // lower_bound gives the first code not below the one sought, which may be a different one: 250
    // lands on 368, fails this test and goes on to the ranges. Past the last code, 135000, it
    // gives end(), which must not be dereferenced.
    if (it != TEXTES.end() && it->first == code) return it->second;
    // Codes 200 to 299 are each a missing permission; 132xxx, templates.
    if (code > 200 && code < 300) return PERMISSION;
    // The upper bound is excluded because 133000 and above concern other matters, such as the PIN
    // entries in the table.
    if (code >= 132000 && code < 133000) return MODELE;
    return {};
}

// The wording of a text does not decide this: 131049 advises trying again later, yet gives false
// here.
bool code_plus_tard(long long code) {
    return code == 130429 || code == 131000 || code == 131016 || code == 131056;
}

}  // namespace velk::meta
