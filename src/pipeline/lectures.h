// Read receipts: the customer sees "read" (and "typing..." while the agent
// works) on their messages. On the customer's own read-receipt queue, so a
// receipt never waits for a turn nor delays one.
#pragma once

#include <string>

#include "commun/client.h"
#include "pipeline/moyens.h"

namespace velk::pipeline {

class Lectures {
  public:
    explicit Lectures(const Moyens& moyens) : m_(moyens) {}

    // Marks Meta's message `meta_id` read (with "typing..." when `saisie`) in
    // the background; nothing when read receipts are off or the link cannot
    // send. A failure is logged only.
    void signaler(const Client& client, const std::string& meta_id, bool saisie);

  private:
    const Moyens& m_;
};

}  // namespace velk::pipeline
