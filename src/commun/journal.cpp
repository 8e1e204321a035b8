#include "commun/journal.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace velk {

namespace {

// The loggers' registry is spdlog's; this is what it lacks: one lock for
// get-then-create, and the file every logger writes to once there is one.
struct Journaux {
    std::mutex verrou;
    spdlog::sink_ptr fichier;
};

Journaux& journaux() {
    static Journaux j;
    return j;
}

}  // namespace

std::shared_ptr<spdlog::logger> journal(const char* nom) {
    auto& j = journaux();
    std::lock_guard garde(j.verrou);
    if (auto existant = spdlog::get(nom)) return existant;
    auto logger = spdlog::stdout_logger_mt(nom);
    if (j.fichier) {
        logger->sinks().push_back(j.fichier);
        logger->flush_on(spdlog::level::info);
    }
    logger->set_pattern("%Y-%m-%d %H:%M:%S,%e %n %v");
    logger->set_level(spdlog::level::info);
    return logger;
}

void journal_dans_fichier(const std::filesystem::path& fichier, std::size_t taille,
                          std::size_t anciens) {
    auto& j = journaux();
    std::lock_guard garde(j.verrou);
    auto sink =
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(fichier.string(), taille, anciens);
    sink->set_pattern("%Y-%m-%d %H:%M:%S,%e %n %v");
    // Each line reaches the file at once: the menu's "Voir le journal" shows it.
    spdlog::apply_all([&sink](const std::shared_ptr<spdlog::logger>& l) {
        l->sinks().push_back(sink);
        l->flush_on(spdlog::level::info);
    });
    j.fichier = std::move(sink);
}

}  // namespace velk
