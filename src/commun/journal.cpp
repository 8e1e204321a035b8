#include "commun/journal.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace velk {

std::shared_ptr<spdlog::logger> journal(const char* nom) {
    // spdlog's registry is thread-safe, but get-then-create is not atomic.
    static std::mutex verrou;
    std::lock_guard garde(verrou);
    if (auto existant = spdlog::get(nom)) return existant;
    auto logger = spdlog::stdout_logger_mt(nom);
    logger->set_pattern("%Y-%m-%d %H:%M:%S,%e %n %v");
    logger->set_level(spdlog::level::info);
    return logger;
}

}  // namespace velk
