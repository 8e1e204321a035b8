/*
 * Brings customers' files from Meta to the local folder and later sweeps them out. A file is
 * handled by its id: en_fond queues it, telecharger rereads its row and loops over the attempts,
 * and telecharger_une_fois does the work of one, reporting failure by exception. The exception's
 * type decides between a retry and a final refusal. The row in the store carries the state from
 * one attempt, or one run of the program, to the next.
 */
#include "pipeline/fichiers_recus.h"

#include <spdlog/logger.h>

#include <utility>

#include "commun/erreurs.h"
#include "commun/journal.h"
#include "commun/texte.h"
#include "meta/graph.h"
#include "pipeline/configuration.h"
#include "pipeline/fichiers.h"

namespace velk::pipeline {

namespace {

// A file that fetching again would not change (too heavy, not its type).
class RefusFichier : public Erreur {
  public:
    explicit RefusFichier(const std::string& raison) : Erreur(TypeErreur::invalide, raison) {}
};

std::string mega_octets(std::size_t n) {
    return std::to_string(n / (1024 * 1024)) + " Mo";
}

}  // namespace

void FichiersRecus::reprendre_en_attente() {
    if (!m_.configuration.fichiers().actifs) return;
    for (const auto& f : m_.store.fichiers_en_attente()) en_fond(Client(f.telephone), f.id);
}

void FichiersRecus::reprendre(long long fichier_id) {
    auto f = m_.store.fichier(fichier_id);
    if (!f || f->sens != "recu") throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    if (m_.store.fichier_a_reprendre(fichier_id)) en_fond(Client(f->telephone), fichier_id);
}

void FichiersRecus::regler_pauses(std::vector<std::chrono::milliseconds> pauses) {
    std::lock_guard verrou(reglages_mutex_);
    pauses_ = std::move(pauses);
}

void FichiersRecus::regler_delai(std::chrono::milliseconds delai) {
    std::lock_guard verrou(reglages_mutex_);
    delai_ = delai;
}

// A customer's files share one queue, so the pauses between attempts at one file also hold back
// that customer's next ones.
void FichiersRecus::en_fond(const Client& client, long long fichier_id) {
    m_.en_fond(client, File::fichiers, [this, fichier_id] { telecharger(fichier_id); });
}

void FichiersRecus::telecharger(long long fichier_id) {
    std::vector<std::chrono::milliseconds> pauses;
    {
        // Copied so that the lock is not held through downloads and pauses; a change of setting
        // applies to later calls.
        std::lock_guard verrou(reglages_mutex_);
        pauses = pauses_;
    }
    // With the default pauses of 10 s and 60 s, essai runs 0, 1, 2: three attempts, the last with
    // no pause left after it.
    for (std::size_t essai = 0;; ++essai) {
        // Read again at each attempt: during a pause the row may have gone or changed state, or
        // files may have been turned off.
        auto f = m_.store.fichier(fichier_id);
        if (!f || f->etat != "attente" || !m_.configuration.fichiers().actifs) return;
        bool definitif = false;
        std::string raison;
        try {
            auto lien = m_.configuration.meta();
            if (lien.jeton.empty()) throw RefusFichier("WhatsApp (Meta) n'est pas configuré");
            telecharger_une_fois(*f, lien);
            return;
        } catch (const RefusFichier& e) {
            definitif = true;
            raison = e.what();
        } catch (const meta::ErreurMeta& e) {
            // Only a refusal of the bytes themselves is final; an address
            // that expired or a slow answer may pass with a fresh address.
            definitif = e.type() == TypeErreur::invalide && e.statut_http() == 0;
            raison = e.what();
        } catch (const std::exception& e) {
            raison = e.what();
        }
        const bool encore = !definitif && essai < pauses.size();
        journal("velk-whatsapp")
            ->warn("Fichier {} de {} non récupéré{} : {}", fichier_id, f->telephone,
                   encore ? ", nouvel essai" : "", raison);
        m_.store.fichier_echoue(fichier_id, raison, !encore);
        // Stopped during the pause, it stays waiting: the next start fetches it.
        if (!encore || !m_.pauses.attendre(pauses[essai])) return;
    }
}

void FichiersRecus::telecharger_une_fois(const store::Store::Fichier& f, const ReglagesMeta& lien) {
    const std::size_t max = taille_max_media(f.type);
    if (max == 0) throw RefusFichier("type de fichier non pris en charge");
    auto info = m_.graph.info_media(f.media_id, lien.jeton);
    // Refuses on the announced size before any download; `max` is passed to the download as well.
    if (info.taille > static_cast<long long>(max))
        throw RefusFichier("fichier trop lourd : " + mega_octets(max) + " au plus pour ce type");
    if (info.url.empty())
        throw meta::ErreurMeta(TypeErreur::indisponible, "adresse du fichier absente");
    std::string mime = f.mime.empty() ? texte::minuscules(info.mime) : f.mime;
    // "audio/ogg; codecs=opus" becomes "audio/ogg", the bare form signature_conforme compares.
    // Without a ';', find gives npos and the whole string stays.
    mime = texte::rogner(mime.substr(0, mime.find(';')));
    std::chrono::milliseconds delai;
    {
        std::lock_guard verrou(reglages_mutex_);
        delai = delai_;
    }
    std::string octets = m_.graph.telecharger(info.url, lien.jeton, max, delai);
    if (!signature_conforme(mime, octets))
        throw RefusFichier("le contenu ne correspond pas au type déclaré (" + mime + ")");
    // File first, row second, so a row is marked ready only once its file is written. If that
    // marking fails, the file is removed, and the rethrown error lets telecharger try again.
    std::string nom = ecrire_fichier(m_.dossier_fichiers, octets);
    try {
        m_.store.fichier_pret(f.id, nom, mime, static_cast<long long>(octets.size()));
    } catch (...) {
        effacer_fichier(m_.dossier_fichiers, nom);
        throw;
    }
}

int FichiersRecus::balayer() {
    const int jours = m_.configuration.fichiers().jours;
    const std::string avant = temps::formater(m_.horloge() - std::chrono::days(jours));
    constexpr long long PAGE = 500;
    int n = 0;
    for (;;) {
        auto liste = m_.store.fichiers_gardes_avant(avant, PAGE);
        for (const auto& f : liste) {
            // The file goes before its row is marked: after a stop between the two, the next sweep
            // can find the row again, and removing a missing file does nothing.
            effacer_fichier(m_.dossier_fichiers, f.stockage);
            m_.store.fichier_efface(f.id);
            ++n;
        }
        // Each round asks the same query, so fichier_efface must take rows out of its result. 1200
        // files give pages of 500, 500 and 200, and the short one ends the loop.
        if (static_cast<long long>(liste.size()) < PAGE) break;
    }
    if (n) journal("velk-whatsapp")->info("{} fichier(s) de plus de {} jours effacé(s)", n, jours);
    return n;
}

}  // namespace velk::pipeline
