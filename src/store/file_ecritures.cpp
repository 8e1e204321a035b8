#include "store/file_ecritures.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>

#include "store/sqlite.h"

namespace velk::store {

struct FileEcritures::Demande {
    const Ecriture& ecrire;
    const Apres& apres;
    std::condition_variable reveil;
    std::exception_ptr erreur;
    bool faite = false;
};

struct FileEcritures::Synchro {
    bool finie = false, reussie = false;
};

FileEcritures::FileEcritures(Connexion& ecrivain, std::size_t max_lot, Synchroniser synchroniser,
                             AvantCommit avant_commit)
    : _ecrivain(ecrivain),
      _max_lot(std::max<std::size_t>(max_lot, 1)),
      _synchroniser(std::move(synchroniser)),
      _avant_commit(std::move(avant_commit)),
      _prochaine_synchro(std::make_shared<Synchro>()) {}

int FileEcritures::en_attente() {
    std::lock_guard verrou(_mutex);
    return static_cast<int>(_file.size());
}

// The caller whose write is at the front leads: it runs the writes waiting
// then, its own among them, on its thread. Only the writes of a lot are woken
// at its end, each on its own condition, so a commit never wakes every
// waiting thread.
void FileEcritures::executer(const Ecriture& ecrire, bool urgent, const Apres& apres) {
    _arret.verifier();
    Demande demande{ecrire, apres, {}, {}};
    std::unique_lock verrou(_mutex);
    _file.insert(_file.begin() + static_cast<long>(urgent ? _urgents++ : _file.size()), &demande);
    demande.reveil.wait(verrou, [&] {
        return demande.faite || (!_lot_en_cours && !_file.empty() && _file.front() == &demande);
    });
    if (!demande.faite) _mener(verrou, demande);
    if (demande.erreur) std::rethrow_exception(demande.erreur);
}

void FileEcritures::_mener(std::unique_lock<std::mutex>& verrou, Demande& demande) {
    const bool urgent = _urgents > 0;  // they come first: the lot takes one at least
    const auto lot = _prendre_lot();
    verrou.unlock();
    const bool commis = _valider(lot, urgent);
    verrou.lock();
    // The next lot's statements run while this one's sync is under way.
    _lot_en_cours = false;
    if (!_file.empty()) _file.front()->reveil.notify_one();
    if (commis && _synchroniser && !_rendre_durable(verrou)) {
        _arret.arreter(SQLITE_IOERR_FSYNC, sqlite3_errstr(SQLITE_IOERR_FSYNC));
        for (Demande* d : lot)
            if (!d->erreur) d->erreur = _refus();
    }
    for (Demande* d : lot) d->faite = true;
    for (Demande* d : lot)
        if (d != &demande) d->reveil.notify_one();
}

// The first sync to begin after the commit covers it: the lead that finds
// none under way begins it, the others wait for it.
bool FileEcritures::_rendre_durable(std::unique_lock<std::mutex>& verrou) {
    const auto attendue = _prochaine_synchro;
    while (!attendue->finie) {
        if (_synchro_en_cours) {
            _synchro_finie.wait(verrou);
            continue;
        }
        _synchro_en_cours = true;
        _prochaine_synchro = std::make_shared<Synchro>();
        verrou.unlock();
        bool reussie = false;
        try {
            reussie = _synchroniser();
        } catch (...) {
            // A synchroniser that throws has not synced.
        }
        verrou.lock();
        _synchro_en_cours = false;
        attendue->reussie = reussie;
        attendue->finie = true;
        _synchro_finie.notify_all();
    }
    return attendue->reussie;
}

std::vector<FileEcritures::Demande*> FileEcritures::_prendre_lot() {
    const std::size_t n = std::min(_file.size(), _max_lot);
    std::vector<Demande*> lot(_file.begin(), _file.begin() + static_cast<long>(n));
    _file.erase(_file.begin(), _file.begin() + static_cast<long>(n));
    _urgents -= std::min(_urgents, n);
    _lot_en_cours = true;
    return lot;
}

bool FileEcritures::_valider(const std::vector<Demande*>& lot, bool urgent) noexcept {
    try {
        Transaction tx(_ecrivain);
        // Alone, a write needs no savepoint: its failure undoes the transaction.
        if (lot.size() == 1)
            lot.front()->ecrire(_ecrivain);
        else
            for (Demande* d : lot) _ecrire_a_part(*d);
        if (_avant_commit) _avant_commit(_ecrivain, urgent);
        // A write of the lot that stopped the writes fails them all.
        _arret.verifier();
        tx.valider();
    } catch (const ErreurBase& e) {
        if (ArretEcritures::arrete(e.code())) _arret.arreter(e.code(), e.what());
        // An error of its own for each write, message included (a copy
        // would share the message's counted buffer): each waiter frees its
        // own on its own thread, where one shared object is freed through a
        // count that the thread sanitizer does not see.
        const bool arretees = _arret.raison().has_value();
        for (Demande* d : lot)
            if (!d->erreur)
                d->erreur =
                    arretees ? _refus() : std::make_exception_ptr(ErreurBase(e.what(), e.code()));
        return false;
    } catch (...) {
        // Only SQLite ends a transaction or refuses its commit (ErreurBase):
        // what else lands here is a lone write's own failure.
        for (Demande* d : lot)
            if (!d->erreur) d->erreur = std::current_exception();
        return false;
    }
    for (Demande* d : lot)
        if (!d->erreur && d->apres) d->apres();
    return true;
}

// An error of its own for each write (see _valider).
std::exception_ptr FileEcritures::_refus() const {
    try {
        _arret.verifier();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

void FileEcritures::_ecrire_a_part(Demande& demande) {
    try {
        PointDeReprise reprise(_ecrivain);
        demande.ecrire(_ecrivain);
        reprise.valider();
    } catch (const ErreurBase& e) {
        if (ArretEcritures::arrete(e.code())) _arret.arreter(e.code(), e.what());
        if (!_ecrivain.en_transaction()) throw;
        demande.erreur = std::current_exception();
    } catch (...) {
        // SQLite ends the transaction itself on some failures: then the
        // writes made before in it are gone too.
        if (!_ecrivain.en_transaction()) throw;
        demande.erreur = std::current_exception();
    }
}

}  // namespace velk::store
