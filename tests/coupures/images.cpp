/*
 * Rebuilds the folder a disk could hold after a power cut at a chosen point of a recorded series
 * of file operations. The journal is read into lines whose index serves as time; the constructor
 * works out at which line a sync makes each operation durable. construire then applies the durable
 * operations to the state it keeps, picks among the pending ones according to the policy and the
 * seed, and writes the result to the target folder. That kept state only moves forward, so on one
 * object the cuts must come in non-decreasing order.
 */
#include "coupures/images.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace velk::coupures {

namespace fs = std::filesystem;
using Genre = Ligne::Genre;

namespace {

constexpr long long SECTEUR = 512;

std::string lire_tout(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// SQLite rebuilds its -shm file from the WAL after a crash, so it has no place in an image.
bool est_shm(const std::string& nom) {
    return nom.size() > 4 && nom.compare(nom.size() - 4, 4, "-shm") == 0;
}

bool modifie(Genre g) {
    return g == Genre::ecrire || g == Genre::tronquer || g == Genre::supprimer;
}

}  // namespace

std::vector<Ligne> lire_journal(const fs::path& journal) {
    std::ifstream f(journal);
    std::vector<Ligne> lignes;
    static const std::map<std::string, Genre> GENRES = {
        {"ouvrir", Genre::ouvrir},       {"ecrire", Genre::ecrire},
        {"tronquer", Genre::tronquer},   {"synchroniser", Genre::synchroniser},
        {"supprimer", Genre::supprimer}, {"fermer", Genre::fermer},
        {"promesse", Genre::promesse}};
    for (std::string texte; std::getline(f, texte);) {
        std::istringstream mots(texte);
        std::string genre;
        Ligne l{};
        mots >> genre >> l.fichier;
        const auto g = GENRES.find(genre);
        if (g == GENRES.end()) throw std::runtime_error("ligne inconnue du journal : " + texte);
        l.genre = g->second;
        // donnees is an offset into the separate data file, where the written bytes themselves
        // are; the journal line has only their place and length.
        if (l.genre == Genre::ecrire) mots >> l.position >> l.taille >> l.donnees;
        if (l.genre == Genre::tronquer) mots >> l.taille;
        if (l.genre == Genre::synchroniser) mots >> l.debut;
        if (l.genre == Genre::promesse) mots >> l.id;
        lignes.push_back(std::move(l));
    }
    return lignes;
}

const char* nom(Politique p) {
    switch (p) {
        case Politique::perdre_tout:
            return "perdre_tout";
        case Politique::garder_tout:
            return "garder_tout";
        case Politique::prefixe:
            return "prefixe";
        case Politique::sous_ensemble:
            return "sous_ensemble";
        case Politique::dechirer:
            break;
    }
    return "dechirer";
}

Images::Images(const fs::path& initial, std::vector<Ligne> journal, const fs::path& donnees)
    : _journal(std::move(journal)), _donnees(lire_tout(donnees)) {
    for (const auto& e : fs::directory_iterator(initial))
        if (e.is_regular_file() && !est_shm(e.path().filename().string()))
            _durables[e.path().filename().string()] = {lire_tout(e.path()), true};
    const std::size_t n = _journal.size();
    // n means not covered by any sync: the cut is at most n, and coverage counts only when
    // strictly below it.
    _couverte_a.assign(n, n);
    std::map<std::string, std::size_t> premiere_non_couverte;
    std::vector<std::size_t> suppressions;
    std::size_t suppression_suivante = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Ligne& l = _journal[i];
        if (modifie(l.genre)) _operations[l.fichier].push_back(i);
        if (l.genre == Genre::supprimer) suppressions.push_back(i);
        if (l.genre != Genre::synchroniser) continue;
        auto& ops = _operations[l.fichier];
        auto& k = premiere_non_couverte[l.fichier];
        // A sync logged at i but begun at debut covers only what came before debut. With debut 4
        // and i 6, a write at 3 is durable for cuts from 7 on, while one at 5 waits for a later
        // sync.
        for (; k < ops.size() && static_cast<long long>(ops[k]) < l.debut; ++k)
            _couverte_a[ops[k]] = std::min(_couverte_a[ops[k]], i);
        // A sync of any file also settles earlier deletions, whichever file they concern; the min
        // above keeps the earlier line when a deletion was settled that way first.
        for (; suppression_suivante < suppressions.size() &&
               static_cast<long long>(suppressions[suppression_suivante]) < l.debut;
             ++suppression_suivante)
            _couverte_a[suppressions[suppression_suivante]] = i;
    }
}

void Images::appliquer(std::map<std::string, Fichier>& dossier, const Ligne& l) const {
    Fichier& f = dossier[l.fichier];
    switch (l.genre) {
        case Genre::ecrire: {
            const auto fin = static_cast<std::size_t>(l.position + l.taille);
            if (!f.present) f = {"", true};
            // A write past the end leaves zeros in the gap: 512 bytes at position 512 in a
            // 100-byte file give 1024 bytes, with 100 to 511 zero.
            if (f.contenu.size() < fin) f.contenu.resize(fin, '\0');
            f.contenu.replace(
                static_cast<std::size_t>(l.position), static_cast<std::size_t>(l.taille), _donnees,
                static_cast<std::size_t>(l.donnees), static_cast<std::size_t>(l.taille));
            break;
        }
        case Genre::tronquer:
            f.contenu.resize(static_cast<std::size_t>(l.taille), '\0');
            f.present = true;
            break;
        case Genre::supprimer:
            // The entry stays, marked as absent, so construire sees a deletion instead of falling
            // back on the durable content.
            f = {};
            break;
        default:
            break;
    }
}

void Images::construire(std::size_t coupure, Politique politique, std::uint64_t graine,
                        const fs::path& cible) {
    coupure = std::min(coupure, _journal.size());
    // What the disk surely holds: each file's operations covered by a sync
    // begun before the cut, in order, up to its first one not covered.
    std::vector<std::size_t> en_attente;
    for (auto& [fichier, ops] : _operations) {
        auto& faites = _faites[fichier];
        while (faites < ops.size() && _couverte_a[ops[faites]] < coupure)
            appliquer(_durables, _journal[ops[faites++]]);
        for (std::size_t k = faites; k < ops.size() && ops[k] < coupure; ++k)
            en_attente.push_back(ops[k]);
    }
    // Gathered file by file, the operations return to journal order here; the prefix below must be
    // one in time, across files.
    std::sort(en_attente.begin(), en_attente.end());

    // The raw generator output is used with %, so a seed gives the same draws with any standard
    // library; the standard leaves the results of its distributions open.
    std::mt19937_64 alea(graine);
    std::vector<bool> garder(en_attente.size(), politique != Politique::perdre_tout);
    if (politique == Politique::prefixe) {
        // k runs from 0 to the size included, so keeping nothing and keeping everything are both
        // possible.
        const std::size_t k = en_attente.empty() ? 0 : alea() % (en_attente.size() + 1);
        for (std::size_t i = k; i < garder.size(); ++i) garder[i] = false;
    }
    if (politique == Politique::sous_ensemble)
        for (std::size_t i = 0; i < garder.size(); ++i) garder[i] = alea() % 2 == 0;
    // Torn: each file's last pending write, sector by sector new, old or garbage.
    std::map<std::string, std::size_t> derniere;
    if (politique == Politique::dechirer)
        for (std::size_t i = 0; i < en_attente.size(); ++i)
            if (_journal[en_attente[i]].genre == Genre::ecrire)
                derniere[_journal[en_attente[i]].fichier] = i;

    // Only the files that a kept write changes are copied.
    std::map<std::string, Fichier> dossier;
    for (std::size_t i = 0; i < en_attente.size(); ++i) {
        if (!garder[i]) continue;
        const std::string& nom_fichier = _journal[en_attente[i]].fichier;
        if (!dossier.count(nom_fichier)) dossier[nom_fichier] = _durables[nom_fichier];
    }
    for (std::size_t i = 0; i < en_attente.size(); ++i) {
        if (!garder[i]) continue;
        const Ligne& l = _journal[en_attente[i]];
        const auto d = derniere.find(l.fichier);
        if (d == derniere.end() || d->second != i) {
            appliquer(dossier, l);
            continue;
        }
        // A 1200-byte write is cut into 512, 512 and 176, counted from its own start. Garbage is
        // laid over the new bytes, since applying the piece first makes the file long enough.
        for (long long s = 0; s < l.taille; s += SECTEUR) {
            Ligne morceau = l;
            morceau.position = l.position + s;
            morceau.donnees = l.donnees + s;
            morceau.taille = std::min(SECTEUR, l.taille - s);
            const auto choix = alea() % 3;
            if (choix == 1) continue;  // the old sector stays
            appliquer(dossier, morceau);
            if (choix == 2) {
                Fichier& f = dossier[l.fichier];
                for (long long o = 0; o < morceau.taille; ++o)
                    f.contenu[static_cast<std::size_t>(morceau.position + o)] =
                        static_cast<char>(alea());
            }
        }
    }

    fs::remove_all(cible);
    fs::create_directories(cible);
    // Looping over _durables misses no changed file: the copy step above used operator[], which
    // gave each one an entry there, even a file created after the start.
    for (const auto& [fichier, durable] : _durables) {
        const auto change = dossier.find(fichier);
        const Fichier& f = change == dossier.end() ? durable : change->second;
        if (!f.present || est_shm(fichier)) continue;
        std::ofstream(cible / fichier, std::ios::binary)
            .write(f.contenu.data(), static_cast<long>(f.contenu.size()));
    }
}

}  // namespace velk::coupures
