// Static files under /static/: the style sheets, the scripts and the icon.
// Each is read once, coded once at full strength for the codings a browser
// asks for (web/compression.h), and served from memory with its validator
// (ETag). Pages name them with the version of the whole set
// (/static/app.js?v=...): such an address is kept a year by the browser, and
// the next program's pages, naming another version, are fetched at once.
// Without it the browser asks each time and gets 304 while the file is the
// same. A file changed on disk is seen at the next start.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velk::web {

class Echange;

class FichiersStatiques {
  public:
    FichiersStatiques();
    FichiersStatiques(const FichiersStatiques&) = delete;
    FichiersStatiques& operator=(const FichiersStatiques&) = delete;

    // The version of the set: a hash of every static file's content.
    const std::string& version() const { return _version; }
    // Answers the request for static/<chemin>.
    void servir(Echange& e, const std::string& chemin);

  private:
    struct Fichier;
    std::shared_ptr<Fichier> _fichier(const std::string& chemin);

    std::string _version;
    std::mutex _verrou;
    std::map<std::string, std::shared_ptr<Fichier>> _fichiers;  // by path, once read
};

}  // namespace velk::web
