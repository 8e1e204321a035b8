/*
 * Chooses a content coding from a client's Accept-Encoding and codes a whole body in memory with
 * Brotli or gzip. The value codage_accepte returns is what nom_codage and coder take, while
 * type_compressible judges the body's type apart from the client. An empty result from coder
 * stands for a failure as well as for no coding chosen. Without VELK_COMPRESSION, codage_accepte
 * answers aucun and coder an empty string. The functions share no state.
 */
#include "web/compression.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#ifdef VELK_COMPRESSION
#include <brotli/encode.h>
#include <zlib.h>
#endif

namespace velk::web {

namespace {

// Strengths measured on the console's pages (bench/console/console_bench):
// Brotli 1 codes the list request's 223 KB in 0.27 ms to 31 KB, where gzip 1
// takes 0.61 ms for 34 KB and Brotli 2 0.56 ms for 30 KB; full strength
// (218 ms for that list) is only for what is coded once.
constexpr int BROTLI_RAPIDE = 1, BROTLI_MAXIMALE = 11;
constexpr int GZIP_RAPIDE = 1, GZIP_MAXIMALE = 9;

std::string minuscules(std::string_view s) {
    std::string r(s);
    // The cast to unsigned char matters: std::tolower is undefined for a negative value other than
    // EOF, which a byte above 127 gives where char is signed.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string_view rogner(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The q of one element of the list ("br;q=0.5"): 1 when none is given.
double poids(std::string_view parametres) {
    const auto q = parametres.find("q=");
    if (q == std::string_view::npos) return 1;
    // strtod needs a terminating null, hence the copy. It stops at the first character it can't
    // use: "0.5;x" gives 0.5, and text that is no number gives 0, which refuses the coding.
    return std::strtod(std::string(parametres.substr(q + 2)).c_str(), nullptr);
}

#ifdef VELK_COMPRESSION
std::string brotli(std::string_view corps, int qualite) {
    std::size_t taille = BrotliEncoderMaxCompressedSize(corps.size());
    // Zero means the size is too large to bound. Otherwise taille goes into the encoder as the
    // room available and comes out as the bytes written.
    if (taille == 0) return {};
    std::string sortie(taille, '\0');
    if (!BrotliEncoderCompress(qualite, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, corps.size(),
                               reinterpret_cast<const uint8_t*>(corps.data()), &taille,
                               reinterpret_cast<uint8_t*>(sortie.data())))
        return {};
    sortie.resize(taille);
    return sortie;
}

std::string gzip(std::string_view corps, int niveau) {
    z_stream z{};
    // 31: a gzip header and trailer around the deflate data.
    if (deflateInit2(&z, niveau, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string sortie(deflateBound(&z, static_cast<uLong>(corps.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(corps.data()));
    z.avail_in = static_cast<uInt>(corps.size());
    z.next_out = reinterpret_cast<Bytef*>(sortie.data());
    z.avail_out = static_cast<uInt>(sortie.size());
    // The output has the room deflateBound asked for, so one Z_FINISH call can end the stream; any
    // other result counts as failure. total_out is read before deflateEnd releases the state.
    const bool fini = deflate(&z, Z_FINISH) == Z_STREAM_END;
    sortie.resize(z.total_out);
    deflateEnd(&z);
    return fini ? sortie : std::string();
}
#endif

}  // namespace

Codage codage_accepte(std::string_view accept_encoding) {
#ifdef VELK_COMPRESSION
    // -1 marks a coding the client didn't name, as distinct from q=0, which refuses it. With
    // "gzip;q=0, *", gz stays 0 while br takes the star's 1, so br is chosen.
    double br = -1, gz = -1, etoile = -1;
    // An empty header still makes one pass, with an empty name that matches nothing; debut then
    // becomes 1, past the size, and the loop ends.
    for (std::size_t debut = 0; debut <= accept_encoding.size();) {
        auto fin = accept_encoding.find(',', debut);
        if (fin == std::string_view::npos) fin = accept_encoding.size();
        const auto element = accept_encoding.substr(debut, fin - debut);
        const auto point_virgule = element.find(';');
        const std::string nom = minuscules(rogner(element.substr(0, point_virgule)));
        const double q =
            point_virgule == std::string_view::npos ? 1 : poids(element.substr(point_virgule));
        if (nom == "br") br = q;
        if (nom == "gzip" || nom == "x-gzip") gz = q;
        if (nom == "*") etoile = q;
        debut = fin + 1;
    }
    if (br < 0) br = etoile;
    if (gz < 0) gz = etoile;
    // A tie goes to br. "br;q=0.5, gzip" gives 0.5 against 1, so gzip is chosen.
    if (br > 0 && br >= gz) return Codage::br;
    if (gz > 0) return Codage::gzip;
#else
    (void)accept_encoding;
#endif
    return Codage::aucun;
}

std::string_view nom_codage(Codage codage) {
    switch (codage) {
        case Codage::br:
            return "br";
        case Codage::gzip:
            return "gzip";
        case Codage::aucun:
            break;
    }
    return "";
}

std::string coder(std::string_view corps, Codage codage, Force force) {
#ifdef VELK_COMPRESSION
    const bool rapide = force == Force::rapide;
    if (codage == Codage::br) return brotli(corps, rapide ? BROTLI_RAPIDE : BROTLI_MAXIMALE);
    if (codage == Codage::gzip) return gzip(corps, rapide ? GZIP_RAPIDE : GZIP_MAXIMALE);
#else
    (void)corps, (void)codage, (void)force;
#endif
    return {};
}

bool type_compressible(std::string_view type) {
    const std::string t = minuscules(rogner(type.substr(0, type.find(';'))));
    // Tested before the "text/" prefix, which would otherwise accept it.
    if (t == "text/event-stream") return false;
    return t.rfind("text/", 0) == 0 || t == "application/json" || t == "image/svg+xml" ||
           t == "application/javascript";
}

}  // namespace velk::web
