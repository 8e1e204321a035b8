// In the program of test builds: the recording file layer, when the
// environment asks for it (VELK_VFS_JOURNAL).
#include "coupures/vfs_enregistreur.h"

namespace {

// Made before main and gone after it, when every connection is closed.
const auto couche = velk::coupures::VfsEnregistreur::depuis_environnement();

}  // namespace
