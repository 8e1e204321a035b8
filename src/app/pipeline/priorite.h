// Scheduling priority of the background threads of message handling. The
// request threads (Meta's acknowledgement, the console) keep the normal
// priority and so never wait for the CPU behind background work.
#pragma once

namespace velk::app {

enum class Priorite {
    normale,
    // Fair share of the CPU, but a waking thread does not push a request
    // thread off its CPU: the thread that stores the customers' messages.
    arriere_plan,
    // The CPU only when no other thread wants it: agent turns, which wait
    // seconds for the model anyway.
    inactive,
};

// Applies `priorite` to the calling thread; where the system cannot, the
// thread keeps the normal priority.
void appliquer_au_fil(Priorite priorite) noexcept;

}  // namespace velk::app
