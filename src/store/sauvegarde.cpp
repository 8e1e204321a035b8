#include "store/sauvegarde.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "commun/dossiers.h"
#include "commun/plateforme.h"
#include "store/promesses.h"
#include "store/sqlite.h"

namespace velk::store {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view PREFIXE = "whatsapp-";
constexpr std::string_view SUFFIXE = ".db";

// A file beside the destination, created owner-only, removed unless it was
// put in place.
class Temporaire {
  public:
    explicit Temporaire(const fs::path& destination) {
        try {
            _chemin = plateforme::creer_fichier_temporaire(
                destination.parent_path(), "." + destination.filename().string() + ".");
        } catch (const fs::filesystem_error& e) {
            throw std::runtime_error("impossible d'écrire à côté de " + destination.string() +
                                     " : " + e.code().message());
        }
    }
    ~Temporaire() {
        if (_chemin.empty()) return;
        std::error_code ignore;
        fs::remove(_chemin, ignore);
        fs::remove(_chemin.string() + "-journal", ignore);
    }
    Temporaire(const Temporaire&) = delete;
    Temporaire& operator=(const Temporaire&) = delete;

    const fs::path& chemin() const { return _chemin; }

    // On disk before it takes the name, so a crash never leaves a partial
    // file under the destination's name; a copy the disk did not take is
    // never called made.
    void installer(const fs::path& destination) {
        if (!plateforme::synchroniser_donnees(_chemin))
            throw std::runtime_error("la copie " + destination.string() +
                                     " n'a pas pu être écrite sur le disque");
        fs::rename(_chemin, destination);
        _chemin.clear();
        plateforme::ecrire_sur_disque(
            destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
    }

  private:
    fs::path _chemin;
};

void verifier_integrite(Connexion& cx, const fs::path& fichier) {
    Instruction st(cx, "PRAGMA integrity_check");
    std::string resultat = st.ligne_suivante() ? st.texte(0) : "aucune réponse";
    if (resultat != "ok")
        throw std::runtime_error(fichier.string() + " est abîmé (" + resultat + ")");
}

void copier(Connexion& source, Connexion& cible) {
    sqlite3_backup* copie = sqlite3_backup_init(cible.brut(), "main", source.brut(), "main");
    if (!copie) cible.echouer();
    // Every page in one step: one read snapshot, never restarted by a writer.
    const int pas = sqlite3_backup_step(copie, -1);
    const int fin = sqlite3_backup_finish(copie);
    if (fin != SQLITE_OK) cible.echouer();
    // A busy source is not an error of the copy itself: finish says nothing.
    if (pas != SQLITE_DONE) throw ErreurBase(sqlite3_errstr(pas), pas);
}

bool meme_fichier(const fs::path& a, const fs::path& b) {
    std::error_code ignore;
    return fs::equivalent(a, b, ignore);
}

long long jour_de(Instant t) {
    return floor<days>(t).time_since_epoch().count();
}

// 1970-01-01 was a Thursday: three days later, weeks start on Mondays.
long long semaine_de(Instant t) {
    return floor<weeks>(floor<days>(t) + days{3}).time_since_epoch().count();
}

}  // namespace

namespace {

// Run on a copy before it takes its name.
using Verification = void (*)(Connexion& cx, const fs::path& nom);

void verifier_base(Connexion& cx, const fs::path& nom) {
    verifier_integrite(cx, nom);
    Instruction table(cx, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    for (const char* table_attendue : {"parametres", "conversations", "messages"}) {
        table.lier(1, table_attendue);
        if (!table.ligne_suivante())
            throw std::runtime_error(nom.string() +
                                     " n'est pas une base de VELK WhatsApp (pas de table " +
                                     table_attendue + ")");
        table.reinitialiser();
    }
}

// A snapshot of `source` into the file `cible`, checked as `nom`. The source
// is read, and its writers held, only while `cible` is written.
void copier_verifie(const fs::path& source, const fs::path& cible, Verification verifier,
                    const fs::path& nom) {
    Connexion cx(cible.string());
    {
        Connexion lue(source.string(), true);
        copier(lue, cx);
    }
    // The copy took the source's write-ahead mode with its pages.
    cx.executer("PRAGMA journal_mode = DELETE");
    verifier(cx, nom);
}

bool meme_disque(const fs::path& a, const fs::path& b) {
    auto dossier = [](const fs::path& p) {
        return p.parent_path().empty() ? fs::path(".") : p.parent_path();
    };
    // When it cannot be told, the direct way, which reports the error.
    return plateforme::meme_volume(dossier(a), dossier(b));
}

}  // namespace

void sauvegarder(const fs::path& base, const fs::path& destination) {
    if (meme_fichier(base, destination))
        throw std::runtime_error(
            "la copie remplacerait la base elle-même : choisissez un autre "
            "fichier");
    if (fs::is_directory(destination))
        throw std::runtime_error(destination.string() +
                                 " est un dossier : donnez le nom du fichier à écrire, par "
                                 "exemple " +
                                 (destination / "velk-whatsapp.db").string());
    if (!fs::exists(base)) throw std::runtime_error("aucune base à copier : " + base.string());
    if (meme_disque(base, destination)) {
        Temporaire temporaire(destination);
        copier_verifie(base, temporaire.chemin(), verifier_integrite, destination);
        temporaire.installer(destination);
        marquer_promesse("sauvegarde", destination.filename().string());
        return;
    }
    // Another disk may be slow (a USB stick): writers of the base wait only
    // for a snapshot on the base's own disk, which is then copied over.
    Temporaire instantane(base);
    copier_verifie(base, instantane.chemin(), verifier_integrite, destination);
    Temporaire temporaire(destination);
    fs::copy_file(instantane.chemin(), temporaire.chemin(), fs::copy_options::overwrite_existing);
    temporaire.installer(destination);
    marquer_promesse("sauvegarde", destination.filename().string());
}

void verifier_copie(const fs::path& fichier) {
    if (!fs::is_regular_file(fichier))
        throw std::runtime_error(fichier.string() + " est introuvable");
    try {
        Connexion cx(fichier.string(), true);
        verifier_base(cx, fichier);
    } catch (const ErreurBase& e) {
        throw std::runtime_error(fichier.string() + " n'est pas une base lisible (" + e.what() +
                                 ")");
    }
}

void restaurer(const fs::path& fichier, const fs::path& base, const fs::path& mise_de_cote) {
    if (!fs::is_regular_file(fichier))
        throw std::runtime_error(fichier.string() + " est introuvable");
    if (meme_fichier(fichier, base))
        throw std::runtime_error(fichier.string() + " est la base elle-même");
    // Built beside the base, so that putting it in place is one rename; the
    // copy is what gets checked.
    fs::path nouvelle = base;
    nouvelle += ".restauration";
    {
        Temporaire temporaire(nouvelle);
        try {
            copier_verifie(fichier, temporaire.chemin(), verifier_base, fichier);
        } catch (const ErreurBase& e) {
            throw std::runtime_error(fichier.string() + " n'est pas une base lisible (" + e.what() +
                                     ")");
        }
        temporaire.installer(nouvelle);
    }
    // What was moved, undone in reverse order when a later step fails.
    bool lien = false;
    std::vector<std::string> journaux;
    std::string etape =
        "impossible de mettre la base actuelle de côté dans " + mise_de_cote.string();
    try {
        if (fs::exists(base)) {
            creer_dossier_prive(mise_de_cote.parent_path());
            // A second name for the current file: it is never without one.
            fs::create_hard_link(base, mise_de_cote);
            lien = true;
            // A journal left by a crash belongs to the file set aside.
            for (const char* suffixe : {"-journal", "-wal"}) {
                fs::path journal = base.string() + suffixe;
                if (!fs::exists(journal)) continue;
                fs::rename(journal, mise_de_cote.string() + suffixe);
                journaux.push_back(suffixe);
            }
        }
        etape = "impossible de mettre la copie à la place de " + base.string();
        fs::rename(nouvelle, base);
    } catch (const fs::filesystem_error& e) {
        std::error_code ignore;
        fs::remove(nouvelle, ignore);
        std::string reste;
        for (auto it = journaux.rbegin(); it != journaux.rend(); ++it) {
            std::error_code ec;
            fs::rename(mise_de_cote.string() + *it, base.string() + *it, ec);
            // Without its journal the base may read as damaged: the user must put it back.
            if (ec)
                reste += " ; remettez " + mise_de_cote.string() + *it + " en " + base.string() +
                         *it + " avant de lancer le programme";
        }
        if (lien && reste.empty()) fs::remove(mise_de_cote, ignore);
        const std::string message = etape + " (" + e.code().message() + ")" + reste;
        if (!reste.empty()) throw RestaurationInachevee(message);
        throw std::runtime_error(message);
    }
    // Only a stale index of the journal set aside.
    std::error_code ignore;
    fs::remove(base.string() + "-shm", ignore);
}

std::string nom_horodate(std::string_view prefixe, Instant quand) {
    std::string date = temps::formater(quand);  // "YYYY-MM-DD HH:MM:SS"
    std::erase(date, ':');
    std::replace(date.begin(), date.end(), ' ', '-');
    return std::string(prefixe) + date + std::string(SUFFIXE);
}

std::string nom_quotidienne(Instant quand) {
    return nom_horodate(PREFIXE, quand);
}

std::optional<Instant> date_quotidienne(std::string_view nom) {
    if (!nom.starts_with(PREFIXE) || !nom.ends_with(SUFFIXE)) return std::nullopt;
    std::string date(nom.substr(PREFIXE.size(), nom.size() - PREFIXE.size() - SUFFIXE.size()));
    if (date.size() != 17 || date[10] != '-') return std::nullopt;
    std::string texte = date.substr(0, 10) + " " + date.substr(11, 2) + ":" + date.substr(13, 2) +
                        ":" + date.substr(15, 2);
    auto quand = temps::lire(texte);
    // Only the exact form this program writes.
    if (!quand || nom_quotidienne(*quand) != nom) return std::nullopt;
    return quand;
}

std::vector<std::string> a_supprimer(const std::vector<std::string>& noms) {
    std::vector<std::pair<Instant, std::string>> copies;
    for (const auto& nom : noms)
        if (auto quand = date_quotidienne(nom)) copies.emplace_back(*quand, nom);
    std::sort(copies.begin(), copies.end(), std::greater<>());  // newest first
    std::set<std::string> gardees;
    auto garder = [&](long long (*periode)(Instant), int combien) {
        std::optional<long long> derniere;
        for (const auto& [quand, nom] : copies) {
            const long long p = periode(quand);
            if (p == derniere) continue;  // an older copy of a period already kept
            if (combien-- == 0) break;
            derniere = p;
            gardees.insert(nom);
        }
    };
    garder(jour_de, QUOTIDIENNES_GARDEES);
    garder(semaine_de, HEBDOMADAIRES_GARDEES);
    std::vector<std::string> resultat;
    for (const auto& [quand, nom] : copies)
        if (!gardees.contains(nom)) resultat.push_back(nom);
    return resultat;
}

std::optional<Instant> fin_des_copies(const std::vector<std::string>& noms, Instant maintenant) {
    std::set<std::string> anciennes;
    std::optional<Instant> derniere;
    for (const auto& nom : noms)
        if (auto quand = date_quotidienne(nom); quand && *quand <= maintenant) {
            anciennes.insert(nom);
            derniere = std::max(derniere.value_or(*quand), *quand);
        }
    if (!derniere) return std::nullopt;
    std::vector<std::string> dossier(anciennes.begin(), anciennes.end());
    // The rotation keeps four weeks: well within a hundred days.
    for (int jour = 1; jour <= 100; ++jour) {
        const Instant copie = *derniere + days{jour};
        dossier.push_back(nom_quotidienne(copie));
        for (const auto& nom : a_supprimer(dossier)) {
            std::erase(dossier, nom);
            anciennes.erase(nom);
        }
        if (anciennes.empty()) return copie;
    }
    return std::nullopt;
}

bool quotidienne_due(std::optional<Instant> derniere, Instant maintenant) {
    return !derniere || maintenant - *derniere >= days{1};
}

namespace {

std::vector<std::string> noms_du_dossier(const fs::path& dossier) {
    std::vector<std::string> noms;
    std::error_code ec;
    for (const auto& entree : fs::directory_iterator(dossier, ec))
        noms.push_back(entree.path().filename().string());
    return noms;
}

// Copies dated after `jusqua` are skipped: with the clock put back, they
// would hold back every copy until it catches up.
std::optional<std::pair<Instant, std::string>> plus_recente(const std::vector<std::string>& noms,
                                                            Instant jusqua = Instant::max()) {
    std::optional<std::pair<Instant, std::string>> resultat;
    for (const auto& nom : noms)
        if (auto quand = date_quotidienne(nom);
            quand && *quand <= jusqua && (!resultat || *quand > resultat->first))
            resultat.emplace(*quand, nom);
    return resultat;
}

}  // namespace

std::optional<fs::path> derniere_quotidienne(const fs::path& dossier) {
    auto derniere = plus_recente(noms_du_dossier(dossier));
    if (!derniere) return std::nullopt;
    return dossier / derniere->second;
}

std::optional<fs::path> quotidienne(const fs::path& base, const fs::path& dossier,
                                    Instant maintenant, bool meme_si_pas_due) {
    creer_dossier_prive(dossier);
    auto noms = noms_du_dossier(dossier);
    // Left by a copy cut short (killed, power lost): only this step writes
    // them, so none is in use now.
    std::erase_if(noms, [&](const std::string& nom) {
        if (!nom.starts_with("." + std::string(PREFIXE))) return false;
        std::error_code ignore;
        fs::remove(dossier / nom, ignore);
        return true;
    });
    auto derniere = plus_recente(noms, maintenant);
    if (!meme_si_pas_due &&
        !quotidienne_due(derniere ? std::optional(derniere->first) : std::nullopt, maintenant))
        return std::nullopt;
    fs::path copie = dossier / nom_quotidienne(maintenant);
    sauvegarder(base, copie);
    // Copies dated in the future are left alone: counted in the rotation, they
    // would have the one just taken deleted as the oldest.
    std::erase_if(noms, [&](const std::string& nom) {
        auto quand = date_quotidienne(nom);
        return quand && *quand > maintenant;
    });
    noms.push_back(copie.filename().string());
    for (const auto& nom : a_supprimer(noms)) {
        std::error_code ignore;
        fs::remove(dossier / nom, ignore);
    }
    return copie;
}

}  // namespace velk::store
