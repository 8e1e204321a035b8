#include "pages/fichiers.h"

#include <cstdio>
#include <map>

#include "commun/http.h"
#include "commun/texte.h"
#include "pipeline/fichiers.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// Types a browser shows inline without running anything.
bool en_ligne(const std::string& mime) {
    static constexpr std::string_view SURS[] = {
        "image/jpeg", "image/png", "image/webp", "audio/ogg", "audio/opus", "audio/mpeg",
        "audio/aac",  "audio/amr", "audio/mp4",  "video/mp4", "video/3gpp"};
    // Exact comparison: a type not listed, such as application/pdf, is sent as an attachment.
    for (auto t : SURS)
        if (t == mime) return true;
    return false;
}

// The extension of each checked type that opens in a viewer, never in a
// program: a customer's file is saved under it whatever its sender named it
// (Facture.bat, Devis.jar), so that a double-click never runs it.
std::string extension(const std::string& mime) {
    static const std::map<std::string, std::string, std::less<>> EXT = {
        {"image/jpeg", "jpg"},
        {"image/png", "png"},
        {"image/webp", "webp"},
        {"audio/ogg", "ogg"},
        {"audio/opus", "opus"},
        {"audio/mpeg", "mp3"},
        {"audio/aac", "aac"},
        {"audio/amr", "amr"},
        {"audio/mp4", "m4a"},
        {"video/mp4", "mp4"},
        {"video/3gpp", "3gp"},
        {"application/pdf", "pdf"},
        {"application/msword", "doc"},
        {"application/vnd.ms-excel", "xls"},
        {"application/vnd.ms-powerpoint", "ppt"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"text/plain", "txt"}};
    auto it = EXT.find(mime);
    return it == EXT.end() ? "" : it->second;
}

constexpr std::size_t MAX_NOM = 80;  // code points of the name before its extension

// The download name: ours, ASCII, and the safe one in the RFC 5987 form.
std::string disposition(const store::Store::Fichier& f, bool inline_) {
    const std::string ext = extension(f.mime);
    std::string simple = "fichier-" + std::to_string(f.id) + "." + (ext.empty() ? "bin" : ext);
    return std::string(inline_ ? "inline" : "attachment") + "; filename=\"" + simple +
           "\"; filename*=UTF-8''" + http::encoder_composant(nom_telechargement(f));
}

Json vue_fichier(const store::Store::Fichier& f) {
    return {{"id", f.id},
            {"type", f.type},
            {"mime", f.mime},
            {"nom", f.nom},
            {"taille", f.taille},
            {"taille_texte", f.taille > 0 ? taille_lisible(f.taille) : ""},
            {"etat", f.etat},
            {"raison", f.raison},
            {"telechargement", nom_telechargement(f)},
            {"avertissement",
             extension(f.mime).empty()
                 ? "Type de fichier non reconnu : il s'enregistre en .bin. Ne l'ouvrez que si "
                   "vous savez ce qu'il contient."
                 : ""},
            {"url", f.etat == "pret" ? "/fichiers/" + std::to_string(f.id) : ""}};
}

}  // namespace

// The sender's name up to its first dot ("Facture.pdf.exe" gives "Facture"),
// without what a file name may not hold, then the checked type's extension,
// or .bin for a type without one.
std::string nom_telechargement(const store::Store::Fichier& f) {
    std::string base;
    for (char c : f.nom.substr(0, f.nom.find('.'))) {
        const auto u = static_cast<unsigned char>(c);
        const bool interdit = u < 0x20 || u == 0x7F ||
                              std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        base += interdit ? '_' : c;
    }
    base = texte::couper(texte::rogner(base), MAX_NOM);
    if (base.empty()) base = "fichier-" + std::to_string(f.id);
    const std::string ext = extension(f.mime);
    return base + "." + (ext.empty() ? "bin" : ext);
}

// Units are powers of 1024: 1 gives "1 octet", 1536 gives (1536 + 512) / 1024 = "2 Ko", rounded to
// the nearest, and 1572864 gives "1,5 Mo".
std::string taille_lisible(long long octets) {
    char tampon[32];
    if (octets >= 1024 * 1024) {
        std::snprintf(tampon, sizeof tampon, "%.1f Mo",
                      static_cast<double>(octets) / (1024 * 1024));
        std::string t = tampon;
        // French decimals take a comma.
        for (char& c : t)
            if (c == '.') c = ',';
        return t;
    }
    if (octets >= 1024) return std::to_string((octets + 512) / 1024) + " Ko";
    return std::to_string(octets) + (octets > 1 ? " octets" : " octet");
}

// Reads the conversation's files once and matches them by message id, instead of one query per
// message. Every message gets the key "fichier", null when it has none; if two files named the
// same message, emplace would keep the first.
void joindre_fichiers(Contexte& ctx, const std::string& tel, Json& messages) {
    std::map<long long, Json> vues;
    for (const auto& f : ctx.store->fichiers(tel)) vues.emplace(f.message_id, vue_fichier(f));
    for (auto& m : messages) {
        auto it = m.contains("id") ? vues.find(m["id"].get<long long>()) : vues.end();
        m["fichier"] = it == vues.end() ? Json(nullptr) : it->second;
    }
}

Json vues_fichiers(Contexte& ctx, const std::string& tel) {
    Json vues = Json::array();
    for (const auto& f : ctx.store->fichiers(tel)) {
        Json v = vue_fichier(f);
        // Added here because this list stands apart from the messages, so the reader needs the id
        // to attach each file.
        v["message_id"] = f.message_id;
        vues.push_back(std::move(v));
    }
    return vues;
}

void fichier(Contexte& ctx, Echange& e) {
    long long id = 0;
    auto f = texte::entier(e.parametre("fid"), id) ? ctx.store->fichier(id) : std::nullopt;
    if (!f || f->etat != "pret") throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    std::string octets = pipeline::lire_fichier(ctx.pipeline->dossier_fichiers(), f->stockage);
    const bool montre = en_ligne(f->mime);
    e.en_tete("Content-Disposition", disposition(*f, montre));
    // Every answer carries nosniff already; opened on its own, a file also
    // runs nothing (a second policy only narrows the first).
    e.en_tete("Content-Security-Policy", "sandbox");
    e.en_tete("Cache-Control", "private, max-age=3600");
    // Stored types are only those the signature check knows: never HTML nor SVG.
    e.texte(200, octets, f->mime);
}

void reessayer_fichier(Contexte& ctx, Echange& e) {
    long long id = 0;
    if (!texte::entier(e.parametre("fid"), id))
        throw Erreur(TypeErreur::introuvable, "Fichier introuvable");
    // Only the id's form is checked here; the file's state is left to the pipeline.
    ctx.pipeline->reprendre_fichier(id);
    e.json({{"ok", true}});
}

}  // namespace velk::pages
