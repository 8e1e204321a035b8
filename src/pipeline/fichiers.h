// Customers' files and the team's: what each type may weigh, whether bytes
// are what their declared type says, and the owner-only folder that keeps
// them under random names. Pure functions and plain file operations; any
// thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velk::pipeline {

// Meta's own limits per kind of file (image, audio, video, document, sticker);
// 0 for any other kind.
std::size_t taille_max_media(std::string_view type);

// Whether `octets` begin as the format `mime` names does. A type the console
// does not keep (HTML, SVG, scripts...) never matches.
bool signature_conforme(std::string_view mime, std::string_view octets);

// The file's type from its first bytes, among those the team may send
// (image/jpeg, image/png, application/pdf); empty for anything else.
std::string type_envoyable(std::string_view octets);
// What the team may send of each type, before upload.
inline constexpr std::size_t MAX_PHOTO_EQUIPE = 5 * 1024 * 1024;
inline constexpr std::size_t MAX_PDF_EQUIPE = 15 * 1024 * 1024;

// A sender's file name as shown: its last path segment, without control
// characters, trimmed and cut; `defaut` when nothing is left.
std::string nom_affiche(const std::string& brut, const std::string& defaut);

// What the team reads when a file it sends is refused, before or after upload.
inline constexpr const char* REFUS_TYPE_EQUIPE =
    "Fichier refusé : seules les photos JPEG ou PNG et les documents PDF peuvent être envoyés.";
// "Photo trop lourde : 5 Mo au plus." or "PDF trop lourd : 15 Mo au plus."
std::string refus_taille_equipe(bool photo);

// What the team and the agent read of a file the team sent; the caption follows it.
std::string mention_fichier_equipe(bool photo, const std::string& nom);

// The files' folder in the data folder.
inline std::filesystem::path dossier_fichiers(const std::filesystem::path& donnees) {
    return donnees / "fichiers";
}

// Writes `octets` under a new random name in `dossier` (created owner-only
// when missing), the file readable by its owner only; returns the name.
std::string ecrire_fichier(const std::filesystem::path& dossier, std::string_view octets);
// The stored file `nom`; Erreur introuvable when it is gone or the name is
// not one ecrire_fichier gives.
std::string lire_fichier(const std::filesystem::path& dossier, const std::string& nom);
// Removes it; a file already gone is no fault.
void effacer_fichier(const std::filesystem::path& dossier, const std::string& nom);

}  // namespace velk::pipeline
