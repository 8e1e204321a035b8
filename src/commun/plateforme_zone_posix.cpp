// Linux and macOS: no icon.
#include "commun/plateforme_zone.h"

namespace velk::plateforme {

struct ZoneNotification::Impl {};

// By value as the Windows side takes them, to keep them; nothing to keep here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
ZoneNotification::ZoneNotification(std::string, std::vector<Entree>, std::function<void()>) {}
ZoneNotification::~ZoneNotification() = default;

bool ZoneNotification::affichee() const {
    return false;
}

void ZoneNotification::notifier(const std::string&, const std::string&) {}

}  // namespace velk::plateforme
