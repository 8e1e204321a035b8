#include "web/statiques.h"

#include <map>
#include <optional>
#include <string_view>

#include "commun/crypto.h"
#include "commun/ressources.h"
#include "web/compression.h"
#include "web/web.h"

namespace velk::web {

namespace {

// A year: what browsers keep at most, for an address that names its version.
constexpr const char* GARDE_VERSIONNEE = "public, max-age=31536000, immutable";

std::string type_de(const std::string& chemin) {
    static const std::map<std::string, std::string> types = {
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
    };
    auto point = chemin.rfind('.');
    if (point != std::string::npos)
        if (auto it = types.find(chemin.substr(point)); it != types.end()) return it->second;
    return "application/octet-stream";
}

std::string empreinte(std::string_view contenu) {
    return crypto::hmac_sha256_hex("fichiers statiques", contenu).substr(0, 16);
}

// Whether an If-None-Match names the file's tag (`etiquette`, unquoted),
// whatever the coding it was sent with: a weak comparison, as that header asks.
bool deja_la(std::string_view si_aucun, const std::string& etiquette) {
    if (si_aucun.find('*') != std::string_view::npos) return true;
    return si_aucun.find('"' + etiquette) != std::string_view::npos;
}

}  // namespace

struct FichiersStatiques::Fichier {
    std::string contenu, etiquette, type;
    // The coded forms, made at the first request that accepts each.
    std::mutex verrou;
    std::map<Codage, std::shared_ptr<const std::string>> codes;

    std::shared_ptr<const std::string> code(Codage codage) {
        {
            std::lock_guard garde(verrou);
            if (auto it = codes.find(codage); it != codes.end()) return it->second;
        }
        // Coded outside the lock: a second request meanwhile codes it too, no harm.
        auto code = std::make_shared<const std::string>(coder(contenu, codage, Force::maximale));
        std::lock_guard garde(verrou);
        return codes.emplace(codage, std::move(code)).first->second;
    }
};

FichiersStatiques::FichiersStatiques() {
    std::string empreintes;
    for (const auto& chemin : ressources::fichiers("static"))
        if (auto contenu = ressources::lire(chemin)) empreintes += chemin + empreinte(*contenu);
    _version = empreinte(empreintes).substr(0, 10);
}

std::shared_ptr<FichiersStatiques::Fichier> FichiersStatiques::_fichier(const std::string& chemin) {
    {
        std::lock_guard garde(_verrou);
        if (auto it = _fichiers.find(chemin); it != _fichiers.end()) return it->second;
    }
    // A path that would leave static/ is answered like a missing file.
    auto contenu =
        ressources::chemin_sur(chemin) ? ressources::lire("static/" + chemin) : std::nullopt;
    if (!contenu) return nullptr;
    auto f = std::make_shared<Fichier>();
    f->etiquette = empreinte(*contenu);
    f->type = type_de(chemin);
    f->contenu = std::move(*contenu);
    std::lock_guard garde(_verrou);
    return _fichiers.emplace(chemin, std::move(f)).first->second;
}

void FichiersStatiques::servir(Echange& e, const std::string& chemin) {
    auto f = _fichier(chemin);
    if (!f) return e.texte(404, "Fichier introuvable");
    e.en_tete("Cache-Control", e.requete("v") == _version ? GARDE_VERSIONNEE : "no-cache");
    Codage codage =
        type_compressible(f->type) ? codage_accepte(e.entete("Accept-Encoding")) : Codage::aucun;
    std::shared_ptr<const std::string> code;
    if (codage != Codage::aucun) code = f->code(codage);
    if (code && code->empty()) codage = Codage::aucun;
    if (type_compressible(f->type)) e.en_tete("Vary", "Accept-Encoding");
    // Each coding its own tag: a cache keeps them apart.
    const std::string suffixe =
        codage == Codage::aucun ? "" : "-" + std::string(nom_codage(codage));
    e.en_tete("ETag", '"' + f->etiquette + suffixe + '"');
    if (deja_la(e.entete("If-None-Match"), f->etiquette)) return e.texte(304, "", f->type);
    if (codage == Codage::aucun) return e.texte(200, f->contenu, f->type);
    e.en_tete("Content-Encoding", std::string(nom_codage(codage)));
    e.texte(200, *code, f->type);
}

}  // namespace velk::web
