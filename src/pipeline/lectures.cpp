/*
 * Sends read receipts to Meta as background tasks, one attempt each, when the settings allow it.
 */
#include "pipeline/lectures.h"

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "meta/graph.h"
#include "pipeline/configuration.h"

namespace velk::pipeline {

void Lectures::signaler(const Client& client, const std::string& meta_id, bool saisie) {
    auto lien = m_.configuration.meta();
    if (!lien.accuses_lecture || !lien.peut_envoyer()) return;
    // Captured by value, as the task may outlive the caller's arguments; it uses the settings read
    // at queuing. Errors other than ErreurMeta are logged by Moyens::en_fond.
    m_.en_fond(client, File::lectures, [this, client, meta_id, saisie, lien] {
        try {
            m_.graph.marquer_lu(lien.phone_id, lien.jeton, meta_id, saisie);
        } catch (const meta::ErreurMeta& e) {
            journal("velk-whatsapp")
                ->warn("Accusé de lecture pour {} non envoyé : {}", client.cle(), e.what());
        }
    });
}

}  // namespace velk::pipeline
