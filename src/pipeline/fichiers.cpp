/*
 * Decides which media bytes are accepted and keeps them on disk. The type checks look at leading
 * bytes only: signature_conforme compares them with a declared type, and type_envoyable runs it
 * over three types when none is declared. Storage hangs on the name: ecrire_fichier draws and
 * returns it, the caller must keep it, and lire_fichier and effacer_fichier act on no other shape
 * of name. The remaining functions prepare names and sentences for display. No state is held
 * between calls.
 */
#include "pipeline/fichiers.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "commun/crypto.h"
#include "commun/dossiers.h"
#include "commun/erreurs.h"
#include "commun/plateforme.h"
#include "commun/texte.h"

namespace velk::pipeline {

namespace {

constexpr std::size_t MO = 1024 * 1024;
constexpr std::size_t OCTETS_NOM = 16;

// The size test comes first because substr throws when `a` lies past the end. "WEBP" at 8 thus
// needs at least 12 octets; shorter content is simply no match.
bool commence(std::string_view octets, std::string_view debut, std::size_t a = 0) {
    return octets.size() >= a + debut.size() && octets.substr(a, debut.size()) == debut;
}

// MP4, 3GPP and M4A share the ISO box layout: "ftyp" after the first size.
bool iso(std::string_view o) {
    return commence(o, "ftyp", 4);
}

// Plain text holds no NUL byte in its first kilobytes.
bool texte_brut(std::string_view o) {
    return o.substr(0, 4096).find('\0') == std::string_view::npos;
}

using namespace std::string_view_literals;

}  // namespace

std::size_t taille_max_media(std::string_view type) {
    if (type == "image") return 5 * MO;
    if (type == "audio" || type == "video") return 16 * MO;
    if (type == "document") return 100 * MO;
    if (type == "sticker") return 500 * 1024;
    return 0;
}

bool signature_conforme(std::string_view mime, std::string_view o) {
    if (mime == "image/jpeg") return commence(o, "\xFF\xD8\xFF"sv);
    if (mime == "image/png") return commence(o, "\x89PNG\r\n\x1A\n"sv);
    if (mime == "image/webp") return commence(o, "RIFF") && commence(o, "WEBP", 8);
    if (mime == "audio/ogg" || mime == "audio/opus") return commence(o, "OggS");
    if (mime == "audio/amr") return commence(o, "#!AMR");
    // An MP3 opens with an ID3 tag or straight with a frame, whose first 11 bits are set: 0xFF,
    // then for example 0xFB, where 0xFB & 0xE0 gives 0xE0.
    if (mime == "audio/mpeg")
        return commence(o, "ID3") || (o.size() >= 2 && static_cast<unsigned char>(o[0]) == 0xFF &&
                                      (static_cast<unsigned char>(o[1]) & 0xE0) == 0xE0);
    // Stricter than the MP3 test: the mask 0xF6 also wants the two layer bits at zero. 0xF1 gives
    // 0xF0, a match; an MP3's 0xFB gives 0xF2, refused.
    if (mime == "audio/aac")
        return o.size() >= 2 && static_cast<unsigned char>(o[0]) == 0xFF &&
               (static_cast<unsigned char>(o[1]) & 0xF6) == 0xF0;
    if (mime == "audio/mp4" || mime == "video/mp4" || mime == "video/3gpp") return iso(o);
    if (mime == "application/pdf") return commence(o, "%PDF-");
    if (mime == "application/msword" || mime == "application/vnd.ms-excel" ||
        mime == "application/vnd.ms-powerpoint")
        return commence(o, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv);
    if (mime.starts_with("application/vnd.openxmlformats-officedocument."))
        return commence(o, "PK\x03\x04"sv);
    if (mime == "text/plain") return texte_brut(o);
    return false;
}

std::string type_envoyable(std::string_view octets) {
    for (std::string_view mime : {"image/jpeg"sv, "image/png"sv, "application/pdf"sv})
        if (signature_conforme(mime, octets)) return std::string(mime);
    return {};
}

std::string ecrire_fichier(const std::filesystem::path& dossier, std::string_view octets) {
    creer_dossier_prive(dossier);
    std::string nom = crypto::hasard_hex(OCTETS_NOM);
    const auto chemin = dossier / nom;
    // Created empty and closed to others before any byte is written.
    plateforme::creer_fichier_prive(chemin);
    namespace fs = std::filesystem;
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    f.close();
    // Tested after close(), which flushes the buffer, so one test covers a failed open, write or
    // flush. The removal does not throw, so the caller gets the Erreur below.
    if (!f) {
        std::error_code ignore;
        fs::remove(chemin, ignore);
        throw Erreur(TypeErreur::indisponible, "Fichier non enregistré : disque plein ?");
    }
    return nom;
}

namespace {

// 16 random octets make 32 hex digits. With no dot or slash allowed, `dossier / nom` cannot leave
// the folder.
bool nom_valide(const std::string& nom) {
    return nom.size() == 2 * OCTETS_NOM && std::all_of(nom.begin(), nom.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string lire_fichier(const std::filesystem::path& dossier, const std::string& nom) {
    if (!nom_valide(nom)) throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    std::ifstream f(dossier / nom, std::ios::binary);
    if (!f) throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void effacer_fichier(const std::filesystem::path& dossier, const std::string& nom) {
    // An empty name stops here too; joined to `dossier` it would designate the folder itself.
    if (!nom_valide(nom)) return;
    std::error_code ignore;
    std::filesystem::remove(dossier / nom, ignore);
}

std::string nom_affiche(const std::string& brut, const std::string& defaut) {
    constexpr std::size_t MAX_NOM_FICHIER = 200;
    std::string nom = brut.substr(
        brut.find_last_of("/\\") == std::string::npos ? 0 : brut.find_last_of("/\\") + 1);
    // The cast keeps accented letters: where char is signed, UTF-8 bytes from 0x80 up are negative
    // and would count as below 0x20. Trimming comes after, since a removed character may leave
    // spaces at an end.
    std::erase_if(nom, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    nom = texte::couper(texte::rogner(nom), MAX_NOM_FICHIER);
    return nom.empty() ? defaut : nom;
}

std::string refus_taille_equipe(bool photo) {
    const std::size_t max = photo ? MAX_PHOTO_EQUIPE : MAX_PDF_EQUIPE;
    return std::string(photo ? "Photo trop lourde" : "PDF trop lourd") + " : " +
           std::to_string(max / MO) + " Mo au plus.";
}

std::string mention_fichier_equipe(bool photo, const std::string& nom) {
    return photo ? "[L'équipe a envoyé une photo]"
                 : "[L'équipe a envoyé un document : " + nom + "]";
}

}  // namespace velk::pipeline
