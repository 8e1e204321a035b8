// Content codings of the answers. The HTTP library's own compression is left
// out of its build: at its fixed strength (Brotli 11) a list page cost six
// times its own making. Pages are coded here at each request at a fast
// strength; a static file is coded once at full strength and kept.
#pragma once

#include <string>
#include <string_view>

namespace velk::web {

enum class Codage { aucun, gzip, br };

// What a client's Accept-Encoding lets us send: br, else gzip, else nothing
// (a coding given q=0 is refused; "*" stands for those not named).
Codage codage_accepte(std::string_view accept_encoding);

// The Content-Encoding value of a coding ("" for none).
std::string_view nom_codage(Codage codage);

enum class Force { rapide, maximale };

// `corps` coded; empty when coding failed (or is not built in), the answer
// then going as it is.
std::string coder(std::string_view corps, Codage codage, Force force);

// Whether a body of that Content-Type gains from coding (text, JSON,
// scripts, SVG; not an event stream).
bool type_compressible(std::string_view type);

}  // namespace velk::web
