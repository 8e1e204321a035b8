/*
 * Passes each mark to the callback found through the named SQLite file layer, or drops it when
 * there is none.
 */
#include "store/promesses.h"

#include <sqlite3.h>

#include <string>

namespace velk::store {

void marquer_promesse(const char* genre, std::string_view id) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(VFS_ENREGISTREUR);
    if (vfs == nullptr || vfs->pAppData == nullptr) return;
    const auto* m = static_cast<const Marqueur*>(vfs->pAppData);
    // The copy gives the callback a null-terminated id, valid only during the call.
    m->marquer(m->contexte, genre, std::string(id).c_str());
}

}  // namespace velk::store
