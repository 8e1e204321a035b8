// The program's name and version, as shown to the team and stamped on backups.
#pragma once

namespace velk {

inline constexpr const char* VERSION = "1.1.4";
inline constexpr const char* NOM_PRODUIT = "VELK WhatsApp";

}  // namespace velk
