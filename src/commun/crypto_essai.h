// Tests only: the hook exists in builds with tests (VELK_TESTS), never in a
// release build, where a call to it does not link.
#pragma once

namespace velk::crypto::essai {

// New password hashes take libsodium's minimum Argon2id cost (8 KiB, one pass)
// instead of seconds per hash under the sanitizers. Hashes still name their
// parameters, so one made with the real ones verifies as before, and reads as
// one to make again. Call it before any thread hashes.
void hachage_rapide();

}  // namespace velk::crypto::essai
