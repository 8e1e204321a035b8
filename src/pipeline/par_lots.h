// One background thread that takes everything queued since its last pass
// and hands it over in one call, oldest first. When the work has a fixed
// cost per call (a commit), the calls grow as items pile up, so the
// throughput follows the load instead of capping it. The queue has no
// bound: an item handed over is never dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velk::app {

template <class T>
class ParLots {
  public:
    // `traiter` must not throw; it gets at most `max_lot` items at a time.
    ParLots(std::size_t max_lot, std::function<void(std::vector<T>&)> traiter)
        : max_lot_(max_lot > 0 ? max_lot : 1), traiter_(std::move(traiter)) {}
    // Hands over what is still queued, then joins the thread.
    ~ParLots() {
        {
            std::lock_guard<std::mutex> verrou(mutex_);
            arret_ = true;
        }
        travail_.notify_one();
        if (fil_.joinable()) fil_.join();
    }
    ParLots(const ParLots&) = delete;
    ParLots& operator=(const ParLots&) = delete;

    // The thread starts with the first item. Throws std::system_error when it
    // cannot: the item is then not queued.
    void deposer(T element) {
        std::unique_lock<std::mutex> verrou(mutex_);
        if (!fil_.joinable()) fil_ = std::thread([this] { travailler(); });
        file_.push_back(std::move(element));
        verrou.unlock();
        travail_.notify_one();
    }

    // Returns once nothing is queued or being handed over.
    void attendre() {
        std::unique_lock<std::mutex> verrou(mutex_);
        repos_.wait(verrou, [this] { return file_.empty() && !occupe_; });
    }

  private:
    void travailler() {
        std::unique_lock<std::mutex> verrou(mutex_);
        for (;;) {
            travail_.wait(verrou, [this] { return arret_ || !file_.empty(); });
            if (file_.empty()) return;  // stopping, nothing left
            std::vector<T> lot;
            if (file_.size() <= max_lot_) {
                lot.swap(file_);
            } else {
                auto fin = file_.begin() + static_cast<std::ptrdiff_t>(max_lot_);
                lot.assign(std::make_move_iterator(file_.begin()), std::make_move_iterator(fin));
                file_.erase(file_.begin(), fin);
            }
            occupe_ = true;
            verrou.unlock();
            traiter_(lot);
            lot.clear();  // the items go before attendre() may return
            verrou.lock();
            occupe_ = false;
            if (file_.empty()) repos_.notify_all();
        }
    }

    const std::size_t max_lot_;
    const std::function<void(std::vector<T>&)> traiter_;
    std::mutex mutex_;
    std::condition_variable travail_, repos_;
    std::vector<T> file_;
    bool occupe_ = false, arret_ = false;
    std::thread fil_;  // last: it uses the members above
};

}  // namespace velk::app
