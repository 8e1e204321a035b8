// The ids of the last webhook messages seen, so that a notification that Meta
// delivers twice is handled once. A ring: the oldest id leaves when full.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace velk::app {

class DejaVus {
  public:
    explicit DejaVus(std::size_t capacite = 2000) : capacite_(capacite) {}
    // True the first time an id is offered (and remembers it); false after.
    bool nouveau(const std::string& id);

  private:
    std::size_t capacite_;
    std::mutex mutex_;
    std::deque<std::string> ordre_;
    std::unordered_set<std::string> ids_;
};

}  // namespace velk::app
