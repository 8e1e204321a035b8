#include "commun/crypto.h"
#include "commun/crypto_essai.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "commun/erreurs.h"

namespace velk::crypto {

namespace {

void initialiser_sodium() {
    static const bool pret = sodium_init() >= 0;
    if (!pret) throw std::runtime_error("libsodium indisponible");
}

std::vector<unsigned char> hasard(std::size_t n) {
    initialiser_sodium();
    std::vector<unsigned char> octets(n);
    randombytes_buf(octets.data(), n);
    return octets;
}

// Argon2id at 19 MiB and 2 passes, the memory-hard setting current guidance
// gives for logins: a fraction of the library's "interactive" 64 MiB.
constexpr unsigned long long PASSES = 2;
constexpr std::size_t MEMOIRE = 19 * 1024 * 1024;

// Parameters of new hashes. Only a test build can lower them (see
// crypto_essai.h); a release build has no code that changes them.
std::atomic<unsigned long long> passes{PASSES};
std::atomic<std::size_t> memoire{MEMOIRE};

// Hashing and checking take their memory for their whole run: two at once
// keep parallel logins, however many, to about 40 MiB. Waiting ones of
// priority go first.
class Places {
  public:
    bool prendre(bool prioritaire, std::chrono::milliseconds attente) {
        std::unique_lock<std::mutex> verrou(mutex_);
        if (prioritaire) ++prioritaires_;
        const bool prise = libre_.wait_for(
            verrou, attente, [&] { return libres_ > 0 && (prioritaire || prioritaires_ == 0); });
        if (prioritaire && --prioritaires_ == 0) libre_.notify_all();
        if (prise) --libres_;
        return prise;
    }
    void rendre() {
        {
            std::lock_guard<std::mutex> verrou(mutex_);
            ++libres_;
        }
        libre_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable libre_;
    int libres_ = 2;
    int prioritaires_ = 0;  // waiting
};

Places& places() {
    static Places p;
    return p;
}

// A flood of logins must not hold every connection thread in the queue:
// past this wait the attempt fails as a busy server would.
constexpr auto ATTENTE_PLACE = std::chrono::seconds(5);

struct Place {
    explicit Place(bool prioritaire = false) {
        if (!places().prendre(prioritaire, ATTENTE_PLACE))
            throw Erreur(TypeErreur::indisponible, "trop de mots de passe vérifiés à la fois",
                         "calculs_occupes");
    }
    ~Place() { places().rendre(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
};

std::string hex(const unsigned char* d, std::size_t n) {
    static const char* chiffres = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += chiffres[d[i] >> 4];
        out += chiffres[d[i] & 0xf];
    }
    return out;
}

}  // namespace

std::string hasard_hex(std::size_t n) {
    auto octets = hasard(n);
    return hex(octets.data(), octets.size());
}

std::string hasard_url(std::size_t n) {
    auto octets = hasard(n);
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), octets.data(), n,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string hmac_sha256_hex(std::string_view cle, std::string_view message) {
    initialiser_sodium();
    // The streaming form takes a key of any length, as HMAC allows.
    crypto_auth_hmacsha256_state etat;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&etat, reinterpret_cast<const unsigned char*>(cle.data()),
                                cle.size());
    crypto_auth_hmacsha256_update(&etat, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&etat, mac);
    sodium_memzero(&etat, sizeof etat);
    return hex(mac, sizeof mac);
}

bool egal_constant(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hacher_mot_de_passe(std::string_view mot_de_passe) {
    initialiser_sodium();
    char sortie[crypto_pwhash_STRBYTES];
    Place place;
    if (crypto_pwhash_str(sortie, mot_de_passe.data(), mot_de_passe.size(), passes, memoire) != 0)
        throw Erreur(TypeErreur::indisponible,
                     "Mémoire insuffisante pour protéger le mot de passe : recommencez dans un "
                     "instant.");
    return sortie;
}

bool verifier_mot_de_passe(std::string_view mot_de_passe, std::string_view hache,
                           bool prioritaire) {
    initialiser_sodium();
    std::string h(hache);  // libsodium wants a NUL-terminated string
    Place place(prioritaire);
    return crypto_pwhash_str_verify(h.c_str(), mot_de_passe.data(), mot_de_passe.size()) == 0;
}

bool mot_de_passe_a_rehacher(std::string_view hache) {
    initialiser_sodium();
    std::string h(hache);
    return crypto_pwhash_str_needs_rehash(h.c_str(), passes, memoire) != 0;
}

#ifdef VELK_HACHAGE_ESSAI
void essai::hachage_rapide() {
    passes = crypto_pwhash_OPSLIMIT_MIN;
    memoire = crypto_pwhash_MEMLIMIT_MIN;
}
#endif

}  // namespace velk::crypto
