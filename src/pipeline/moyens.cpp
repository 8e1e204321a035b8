#include "pipeline/moyens.h"

#include <spdlog/logger.h>

#include <utility>

#include "commun/journal.h"

namespace velk::pipeline {

bool Pauses::attendre(std::chrono::milliseconds pause) {
    std::unique_lock verrou(mutex_);
    return !cv_.wait_for(verrou, pause, [this] { return arret_; });
}

void Pauses::arreter() {
    {
        std::lock_guard verrou(mutex_);
        arret_ = true;
    }
    cv_.notify_all();
}

namespace {

// Runs a background step of a customer's work; a failure ends it, logged.
void sans_echec(const Client& client, const std::function<void()>& etape) noexcept {
    try {
        etape();
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Message de {} non traité : {}", client.cle(), e.what());
    } catch (...) {
        journal("velk-whatsapp")->error("Message de {} non traité", client.cle());
    }
}

}  // namespace

void Moyens::en_fond(const Client& client, File file, std::function<void()> etape) const {
    try {
        files.deposer(client, file,
                      [client, etape = std::move(etape)] { sans_echec(client, etape); });
    } catch (const std::exception& e) {
        // No thread, or the conversation unreadable: still recorded as
        // waiting, the next start takes it up.
        journal("velk-whatsapp")
            ->error("Aucun fil pour le message de {} : {}", client.cle(), e.what());
    }
}

}  // namespace velk::pipeline
