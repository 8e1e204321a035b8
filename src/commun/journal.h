// Named loggers of the program ("velk-whatsapp", "velk-whatsapp.sources", ...),
// created on first use with the shared pattern, to standard output, level INFO.
// Include <spdlog/logger.h> where the logger is used.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace spdlog {
class logger;
}

namespace velk {

// The logger of that name, created once; safe from any thread.
std::shared_ptr<spdlog::logger> journal(const char* nom);

// From now on every logger, those made already and those to come, also
// writes to `fichier`, which stays under `taille` bytes: when full it is
// renamed with ".1" before its extension (".1" becomes ".2", and so on up to
// `anciens`, the oldest dropped) and a new one starts. Called at start,
// before other threads log (a logger's sinks are not guarded). Throws
// spdlog_ex when the file cannot be opened.
void journal_dans_fichier(const std::filesystem::path& fichier, std::size_t taille,
                          std::size_t anciens);

}  // namespace velk
