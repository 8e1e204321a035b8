// The promises the program makes to the outside world (a 200 to Meta for a
// message, Meta's acceptance of a send, a backup reported done), marked for
// a test file layer that records them in order with the writes and syncs: a
// checker of power cuts then knows what the disk must keep. Without that
// layer registered (every run but a test's), a mark is one look-up.
#pragma once

#include <string_view>

namespace velk::store {

// The recording layer's name among SQLite's file layers, and what it keeps
// as its application data.
inline constexpr const char* VFS_ENREGISTREUR = "velk-enregistreur";
struct Marqueur {
    void (*marquer)(void* contexte, const char* genre, const char* id);
    void* contexte;
};

// `genre`: "meta_200" (id: Meta's message id), "envoi_accepte" (our id of
// the message Meta accepted), "sauvegarde" (the backup's file name).
void marquer_promesse(const char* genre, std::string_view id);

}  // namespace velk::store
