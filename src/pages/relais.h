// Pieces of a long answer passed from the thread that makes them to the one
// that sends them, so that making and sending overlap. At most a few wait at
// once, and pieces sent come back to be filled again, so memory stays flat
// and is not asked of the system anew for every piece.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velk::pages {

class Relais {
  public:
    explicit Relais(std::size_t en_attente_max) : en_attente_max_(en_attente_max) {}

    // Maker's side. Hands `morceau` over and leaves in it an empty piece to
    // fill, one already sent when there is one. Waits while the queue is
    // full; false once the sender has given up (the maker then stops).
    bool deposer(std::string& morceau) {
        std::unique_lock verrou(verrou_);
        place_.wait(verrou, [&] { return abandon_ || file_.size() < en_attente_max_; });
        if (abandon_) return false;
        file_.push_back(std::move(morceau));
        arrivee_.notify_one();
        if (envoyes_.empty()) {
            morceau = std::string();
        } else {
            morceau = std::move(envoyes_.back());
            envoyes_.pop_back();
            morceau.clear();
        }
        return true;
    }
    // The last piece is deposited, or making failed with `erreur`.
    void finir(std::exception_ptr erreur = nullptr) {
        std::lock_guard verrou(verrou_);
        fini_ = true;
        erreur_ = std::move(erreur);
        arrivee_.notify_one();
    }

    // Sender's side. The next piece, none after the last; rethrows the
    // maker's failure once the pieces made before it are taken.
    std::optional<std::string> prendre() {
        std::unique_lock verrou(verrou_);
        arrivee_.wait(verrou, [&] { return fini_ || !file_.empty(); });
        if (file_.empty()) {
            if (erreur_) std::rethrow_exception(erreur_);
            return std::nullopt;
        }
        std::string morceau = std::move(file_.front());
        file_.pop_front();
        place_.notify_one();
        return morceau;
    }
    // A piece taken and sent, to be filled again.
    void rendre(std::string morceau) {
        std::lock_guard verrou(verrou_);
        if (envoyes_.size() < en_attente_max_) envoyes_.push_back(std::move(morceau));
    }
    void abandonner() {
        std::lock_guard verrou(verrou_);
        abandon_ = true;
        file_.clear();
        place_.notify_one();
    }

  private:
    const std::size_t en_attente_max_;
    std::mutex verrou_;
    std::condition_variable arrivee_, place_;
    std::deque<std::string> file_;
    std::vector<std::string> envoyes_;
    bool fini_ = false, abandon_ = false;
    std::exception_ptr erreur_;
};

}  // namespace velk::pages
