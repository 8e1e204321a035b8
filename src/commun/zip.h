// A zip archive written as it goes, for hand-overs that anyone opens with the
// tools of their system. Entries are stored as they are (no compression: the
// texts are small and photos and PDF files are compressed already), so each
// entry's size and checksum are known before its bytes are written. No Zip64:
// an archive stays under 4 GiB, which the caller checks (MAX_OCTETS).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::zip {

inline constexpr std::uint64_t MAX_OCTETS = 0xFFFF'0000ULL;

// CRC-32 (the zip format's), continued from `crc` (0 to start).
std::uint32_t crc32(std::string_view octets, std::uint32_t crc = 0);

class Ecrivain {
  public:
    // Every byte of the archive goes through `ecrire`, which returns false
    // when the reader is gone; the writer then writes nothing more.
    using Sortie = std::function<bool(std::string_view)>;
    explicit Ecrivain(Sortie ecrire) : ecrire_(std::move(ecrire)) {}

    // One entry of `taille` bytes with checksum `crc`, its bytes then given
    // by `contenu`, which calls its argument for each piece in order. `nom`
    // is UTF-8, "/" between folders. False once the reader is gone.
    bool ajouter(const std::string& nom, std::uint64_t taille, std::uint32_t crc,
                 const std::function<bool(const Sortie&)>& contenu);
    bool ajouter(const std::string& nom, std::string_view octets);
    // The central directory: the archive is whole once this returns true.
    bool finir();

  private:
    struct Entree {
        std::string nom;
        std::uint32_t crc, taille, position;
    };
    bool sortir(std::string_view octets);

    Sortie ecrire_;
    std::vector<Entree> entrees_;
    std::uint64_t position_ = 0;
    bool ouvert_ = true;
};

}  // namespace velk::zip
