/*
 * Writes a zip archive front to back without ever seeking. ajouter() notes the entry and its
 * offset, then sends a local header and the content; finir() replays the noted entries as the
 * central directory and closes with the end record. The bytes all pass through sortir(), which
 * keeps the running position those offsets come from and stops for good once the output refuses a
 * piece. Call finir() once, after the last entry.
 */
#include "commun/zip.h"

#include <array>
#include <stdexcept>

namespace velk::zip {

namespace {

// Entry i is the effect of byte i on the checksum, computed bit by bit: 128 shifts down to 1 in
// seven rounds, and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> TABLE_CRC = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

// Little-endian fields of the headers.
void champ(std::string& s, std::uint64_t v, int octets) {
    for (int i = 0; i < octets; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Version 2.0, UTF-8 names (flag 11), stored, a fixed date (1 Jan 2000):
// the archive of the same data is the same bytes.
constexpr std::uint16_t VERSION = 20, DRAPEAUX = 1U << 11, DATE_DOS = (20U << 9) | (1U << 5) | 1U;

// The fields that the local header and the central directory share, in the same order; the two
// copies must agree.
void commun(std::string& s, const std::string& nom, std::uint32_t crc, std::uint32_t taille) {
    champ(s, VERSION, 2);
    champ(s, DRAPEAUX, 2);
    champ(s, 0, 2);  // stored
    champ(s, 0, 2);  // time
    champ(s, DATE_DOS, 2);
    champ(s, crc, 4);
    champ(s, taille, 4);
    champ(s, taille, 4);
    champ(s, nom.size(), 2);
    champ(s, 0, 2);  // extra field
}

}  // namespace

// The inversion on entry undoes the one on exit, so crc32(b, crc32(a)) equals the checksum of a
// followed by b.
std::uint32_t crc32(std::string_view octets, std::uint32_t crc) {
    crc = ~crc;
    for (unsigned char c : octets) crc = TABLE_CRC[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool Ecrivain::sortir(std::string_view octets) {
    if (!ouvert_) return false;
    position_ += octets.size();
    // Thrown before the bytes go out; up to this bound, offsets fit their 32-bit fields.
    if (position_ > MAX_OCTETS) throw std::length_error("archive trop grande");
    ouvert_ = ecrire_(octets);
    return ouvert_;
}

bool Ecrivain::ajouter(const std::string& nom, std::uint64_t taille, std::uint32_t crc,
                       const std::function<bool(const Sortie&)>& contenu) {
    if (taille > MAX_OCTETS || nom.size() > 0xFFFF) throw std::length_error("entrée trop grande");
    // The offset must be taken before the header is sent, since sortir() moves position_.
    entrees_.push_back(
        {nom, crc, static_cast<std::uint32_t>(taille), static_cast<std::uint32_t>(position_)});
    std::string tete;
    champ(tete, 0x04034b50, 4);
    commun(tete, nom, crc, static_cast<std::uint32_t>(taille));
    tete += nom;
    if (!sortir(tete)) return false;
    // The header has already announced size and checksum, so `contenu` must give exactly those
    // bytes.
    return contenu([this](std::string_view morceau) { return sortir(morceau); }) && ouvert_;
}

bool Ecrivain::ajouter(const std::string& nom, std::string_view octets) {
    return ajouter(nom, octets.size(), crc32(octets),
                   [octets](const Sortie& sortie) { return sortie(octets); });
}

bool Ecrivain::finir() {
    const std::uint64_t debut = position_;
    std::string repertoire;
    for (const auto& e : entrees_) {
        champ(repertoire, 0x02014b50, 4);
        champ(repertoire, VERSION, 2);  // made by
        commun(repertoire, e.nom, e.crc, e.taille);
        champ(repertoire, 0, 2);  // comment
        champ(repertoire, 0, 2);  // disk
        champ(repertoire, 0, 2);  // internal attributes
        champ(repertoire, 0, 4);  // external attributes
        champ(repertoire, e.position, 4);
        repertoire += e.nom;
    }
    // Measured before the end record is appended to the same string, as that record is not part of
    // the directory's size.
    const std::size_t taille_repertoire = repertoire.size();
    if (entrees_.size() > 0xFFFF) throw std::length_error("trop d'entrées");
    champ(repertoire, 0x06054b50, 4);
    champ(repertoire, 0, 2);
    champ(repertoire, 0, 2);
    champ(repertoire, entrees_.size(), 2);
    champ(repertoire, entrees_.size(), 2);
    champ(repertoire, taille_repertoire, 4);
    champ(repertoire, debut, 4);
    champ(repertoire, 0, 2);
    return sortir(repertoire);
}

}  // namespace velk::zip
