// Followers of an event without arguments: added from any thread, each kept
// until its handle goes. Calls come one at a time, in the order followers
// were added; destroying a handle waits for a call under way, so a
// follower's state may go right after its handle. A follower must not add or
// drop followers of the same list from its call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velk {

class Abonnes {
  public:
    class Abonnement {
      public:
        Abonnement(Abonnes& abonnes, long long id) : abonnes_(abonnes), id_(id) {}
        ~Abonnement() {
            std::lock_guard verrou(abonnes_.verrou_);
            abonnes_.rappels_.erase(id_);
        }
        Abonnement(const Abonnement&) = delete;
        Abonnement& operator=(const Abonnement&) = delete;

      private:
        Abonnes& abonnes_;
        long long id_;
    };

    [[nodiscard]] std::unique_ptr<Abonnement> ajouter(std::function<void()> rappel) {
        std::lock_guard verrou(verrou_);
        rappels_.emplace(++dernier_, std::move(rappel));
        return std::make_unique<Abonnement>(*this, dernier_);
    }

    void appeler() {
        std::lock_guard verrou(verrou_);
        for (const auto& [id, rappel] : rappels_) rappel();
    }

  private:
    std::mutex verrou_;  // held while the followers are called
    std::map<long long, std::function<void()>> rappels_;
    long long dernier_ = 0;
};

}  // namespace velk
