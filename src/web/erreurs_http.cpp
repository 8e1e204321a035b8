/*
 * Turns an Erreur into a log line and an HTTP answer. repondre_erreur logs first, takes the status
 * from the error's type, and sends a short text unless the type is indisponible with a named
 * cause. For a named cause, expliquer supplies a French title, problem and remedy, sent as text
 * under /api/ and as a page elsewhere. If making the page throws, the same text goes out instead.
 * vue_arret_ecritures gives the same three strings as JSON, so both places use the same words.
 */
#include "web/erreurs_http.h"

#include <spdlog/logger.h>

#include <string_view>

#include "commun/journal.h"
#include "web/web.h"

namespace velk::web {

namespace {

// The pointers refer to string literals, which live as long as the program, so an Explication can
// be returned and copied freely. The title goes only into the page and the JSON; the plain text
// joins probleme and remede.
struct Explication {
    const char* titre;
    const char* probleme;
    const char* remede;
};

// Causes named by the store (store/sqlite.cpp) and the password hashes.
Explication expliquer(std::string_view cause) {
    // Causes are matched by their exact spelling. One that matches no branch gets the general disk
    // answer at the end, so a new or renamed cause needs its branch changed here too.
    if (cause == "disque_plein")
        return {"Disque plein",
                "Le disque de l'ordinateur est plein : VELK WhatsApp ne peut plus rien "
                "enregistrer (messages, réponses, réglages).",
                "Libérez de la place sur ce disque (corbeille, téléchargements, anciens "
                "fichiers), puis recommencez. Les conversations restent consultables en "
                "attendant."};
    if (cause == "lecture_seule")
        return {"Base en lecture seule",
                "La base de données est en lecture seule : VELK WhatsApp ne peut plus rien y "
                "enregistrer.",
                "Vérifiez que le dossier de données et le fichier whatsapp.db appartiennent au "
                "compte qui lance le programme et sont modifiables, et que le disque n'est pas "
                "protégé en écriture, puis recommencez. Les conversations restent consultables "
                "en attendant."};
    // Unlike disque_plein, freeing space is not enough here: the text says that writes stay
    // stopped until a restart, so the remedy asks for both.
    if (cause == "arret_disque_plein")
        return {"Disque plein : enregistrements arrêtés",
                "Le disque de l'ordinateur s'est rempli pendant un enregistrement : pour ne "
                "rien perdre sans le dire, VELK WhatsApp n'enregistre plus rien (messages, "
                "réponses, réglages) jusqu'à son redémarrage. Les conversations restent "
                "consultables.",
                "Libérez de la place sur ce disque (corbeille, téléchargements, anciens "
                "fichiers), puis redémarrez VELK WhatsApp. WhatsApp redonne pendant un temps "
                "les messages des clients qui n'ont pas pu être enregistrés : redémarrez au plus "
                "tôt."};
    if (cause == "arret_synchro")
        return {"Disque en défaut : enregistrements arrêtés",
                "Le disque n'a pas pu confirmer l'écriture de la base de données : pour ne "
                "rien perdre sans le dire, VELK WhatsApp n'enregistre plus rien (messages, "
                "réponses, réglages) jusqu'à son redémarrage. Les conversations restent "
                "consultables.",
                "Vérifiez que le disque est bien branché et qu'il a de la place, puis "
                "redémarrez VELK WhatsApp (l'ordinateur si l'erreur revient). WhatsApp redonne "
                "pendant un temps les messages des clients qui n'ont pas pu être enregistrés : "
                "redémarrez au plus tôt."};
    // The one branch that concerns neither the disk nor the database; waiting is the whole remedy.
    if (cause == "calculs_occupes")  // commun/crypto.cpp
        return {"Serveur occupé", "Trop de connexions sont vérifiées en même temps.",
                "Patientez quelques secondes, puis recommencez."};
    if (cause == "occupee")
        return {"Base occupée",
                "La base de données est tenue par un autre programme depuis plus de dix "
                "secondes.",
                "Fermez le programme qui l'utilise (sauvegarde, copie, outil de base de "
                "données), puis recommencez."};
    // Reached for any cause not listed above, the empty string included.
    return {"Disque inaccessible", "Le disque n'a pas pu lire ou écrire la base de données.",
            "Vérifiez que le disque est bien branché et qu'il a de la place, puis recommencez. "
            "Si l'erreur revient, redémarrez l'ordinateur."};
}

}  // namespace

Json vue_arret_ecritures(const std::string& cause) {
    // The cause isn't checked: an empty or unknown one still yields the general disk text, so call
    // this only when there is a stop to report.
    const Explication x = expliquer(cause);
    return {{"titre", x.titre}, {"probleme", x.probleme}, {"remede", x.remede}};
}

bool erreur_du_programme(TypeErreur type) {
    // Without a default label, a compiler with switch warnings on points out a kind added to
    // TypeErreur but not placed here. Until it is placed, it counts as the program's error, and
    // statut_http gives it 500.
    switch (type) {
        case TypeErreur::invalide:
        case TypeErreur::refus:
        case TypeErreur::introuvable:
            return false;  // the user's doing: a bad form, a closed door, a stale link
        case TypeErreur::indisponible:
        case TypeErreur::delai:
        case TypeErreur::interne:
            break;
    }
    return true;
}

int statut_http(TypeErreur type) {
    switch (type) {
        case TypeErreur::invalide:
            return 400;
        case TypeErreur::refus:
            return 403;
        case TypeErreur::introuvable:
            return 404;
        case TypeErreur::indisponible:
            return 503;
        case TypeErreur::delai:
            return 504;
        case TypeErreur::interne:
            break;
    }
    return 500;
}

void repondre_erreur(Echange& e, const Erreur& erreur) {
    // Logged before any answer is attempted, so the full what() is kept even when the client gets
    // only the general sentence of a 500.
    journal("velk-whatsapp")
        ->log(erreur_du_programme(erreur.type()) ? spdlog::level::err : spdlog::level::info,
              "Erreur sur {} {} : {}", e.methode(), e.chemin(), erreur.what());
    // The number also decides the wording below: a 500 replaces what() by a fixed sentence, while
    // 400, 403, 404, 504 and a 503 without a cause send what() to the client. Messages of those
    // kinds must therefore be fit for users to read.
    const int statut = statut_http(erreur.type());
    // Only the store names a cause; any other unavailable service says what it is itself.
    if (erreur.type() != TypeErreur::indisponible || erreur.cause().empty())
        return e.texte(statut, statut == 500 ? "Erreur interne du serveur" : erreur.what());

    const Explication x = expliquer(erreur.cause());
    const std::string texte = std::string(x.probleme) + " " + x.remede;
    // rfind from position 0 tests the prefix only: "/api/x" matches, "/x/api/" doesn't.
    if (e.chemin().rfind("/api/", 0) == 0) return e.texte(statut, texte);
    try {
        e.page("indisponible.html",
               {{"titre", x.titre}, {"probleme", x.probleme}, {"remede", x.remede}}, statut);
    } catch (const std::exception& autre) {
        // The page itself needs the database (the header reads the settings).
        journal("velk-whatsapp")->error("Page d'indisponibilité impossible : {}", autre.what());
        // Same status and advice as under /api/, and nothing here reads the database for the
        // header, so the user still learns what to do.
        e.texte(statut, texte);
    }
}

}  // namespace velk::web
