// Pieces of a long answer passed from the thread that makes them to the one
// that sends them, so that making and sending overlap. At most a few wait at
// once, so memory stays flat whatever the answer's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace velk::app {

class Relais {
  public:
    explicit Relais(std::size_t en_attente_max) : en_attente_max_(en_attente_max) {}

    // Maker's side. Waits while the queue is full; false once the sender has
    // given up (the maker then stops).
    bool deposer(std::string morceau) {
        std::unique_lock verrou(verrou_);
        place_.wait(verrou, [&] { return abandon_ || file_.size() < en_attente_max_; });
        if (abandon_) return false;
        file_.push_back(std::move(morceau));
        arrivee_.notify_one();
        return true;
    }
    // The last piece is deposited, or making failed with `erreur`.
    void finir(std::exception_ptr erreur = nullptr) {
        std::lock_guard verrou(verrou_);
        fini_ = true;
        erreur_ = erreur;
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
    bool fini_ = false, abandon_ = false;
    std::exception_ptr erreur_;
};

}  // namespace velk::app
