// Named loggers of the program ("velk-whatsapp", "velk-whatsapp.sources", ...),
// created on first use with the shared pattern, to standard output, level INFO.
// Include <spdlog/logger.h> where the logger is used.
#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace velk {

// The logger of that name, created once; safe from any thread.
std::shared_ptr<spdlog::logger> journal(const char* nom);

}  // namespace velk
