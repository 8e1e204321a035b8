// Files of messages in the console: served to logged-in users only, never as
// a page of their own, and the team's uploads.
#pragma once

#include <string>

#include "commun/json.h"
#include "pages/contexte.h"

namespace velk::pages {

// Sets "fichier" on each message record of `messages` (by its "id"): id,
// type, mime, nom, taille, taille_texte, etat, raison and url, or null when
// the message carries none.
void joindre_fichiers(Contexte& ctx, const std::string& tel, Json& messages);

// The files of the conversation's latest messages, each view with its
// message_id: their states change after the messages are shown.
Json vues_fichiers(Contexte& ctx, const std::string& tel);

// GET /fichiers/<fid>: the bytes with their stored type; images, audio and
// video inline (players, thumbnails), anything else as an attachment.
void fichier(Contexte& ctx, Echange& e);
// POST /fichiers/<fid>/reessayer: a failed fetch tried again; JSON answer.
void reessayer_fichier(Contexte& ctx, Echange& e);

// "1,5 Mo", "320 Ko", "12 octets".
std::string taille_lisible(long long octets);

// The sender's name up to its first dot ("Facture.pdf.exe" gives "Facture"),
// without what a file name may not hold, then the checked type's extension,
// or .bin for a type without one.
std::string nom_telechargement(const store::Store::Fichier& f);

}  // namespace velk::pages
