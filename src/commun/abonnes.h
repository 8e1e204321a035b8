// Followers of an event: added from any thread, each kept until its handle
// goes. A call runs with no lock held, so a follower may take its own locks,
// call other modules, notify or join the same list; calls from two threads
// may overlap, and each follower guards its own state. Destroying a handle
// waits for its call under way, so a follower's state may go right after its
// handle. A follower must not drop its own handle from its call.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velk {

template <typename... Arguments>
class Abonnes {
  public:
    using Rappel = std::function<void(Arguments...)>;

    class Abonnement {
      public:
        Abonnement(Abonnes& abonnes, long long id) : abonnes_(abonnes), id_(id) {}
        ~Abonnement() { abonnes_.retirer(id_); }
        Abonnement(const Abonnement&) = delete;
        Abonnement& operator=(const Abonnement&) = delete;

      private:
        Abonnes& abonnes_;
        long long id_;
    };

    [[nodiscard]] std::unique_ptr<Abonnement> ajouter(Rappel rappel) {
        std::lock_guard verrou(verrou_);
        rappels_.emplace(++dernier_, std::make_shared<const Rappel>(std::move(rappel)));
        return std::make_unique<Abonnement>(*this, dernier_);
    }

    // In the order the followers were added; one gone meanwhile is skipped.
    void appeler(Arguments... arguments) {
        std::vector<long long> ids;
        {
            std::lock_guard verrou(verrou_);
            for (const auto& entree : rappels_) ids.push_back(entree.first);
        }
        for (long long id : ids) {
            std::shared_ptr<const Rappel> rappel;
            {
                std::lock_guard verrou(verrou_);
                auto it = rappels_.find(id);
                if (it == rappels_.end()) continue;
                rappel = it->second;
                ++en_cours_[id];
            }
            Appel fin{*this, id};
            (*rappel)(arguments...);
        }
    }

  private:
    // The end of one follower's call, thrown or not.
    struct Appel {
        Abonnes& abonnes;
        long long id;
        ~Appel() { abonnes.fin_appel(id); }
    };

    void fin_appel(long long id) {
        std::lock_guard verrou(verrou_);
        if (--en_cours_[id] == 0) {
            en_cours_.erase(id);
            fini_.notify_all();
        }
    }

    void retirer(long long id) {
        std::unique_lock verrou(verrou_);
        rappels_.erase(id);
        fini_.wait(verrou, [&] { return !en_cours_.count(id); });
    }

    std::mutex verrou_;  // the lists, never held during a call
    std::condition_variable fini_;
    std::map<long long, std::shared_ptr<const Rappel>> rappels_;
    std::map<long long, int> en_cours_;  // calls under way, by follower
    long long dernier_ = 0;
};

}  // namespace velk
