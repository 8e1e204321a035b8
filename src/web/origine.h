// Which names the console answers to, and whether a request that changes
// something comes from one of its own pages. A page of another site that
// gets its name resolved to this computer (DNS rebinding) sends its own name
// as Host; a page of another site posting here sends its own Origin. Both are
// refused, so that no page a person opens can drive the console.
//
// Thread-safety: const members may be called from any thread once set up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::web {

class Origines {
  public:
    // Names served besides the loopback ones and address literals: the
    // listening address, the machine's name, and the public name a proxy
    // serves the console under. Empty names are ignored.
    void accepter(const std::string& nom);

    // Whether a Host header names this console: "localhost" and its
    // subdomains, any address literal (a page can only have one as its
    // origin when it was loaded from that address), or an accepted name;
    // with or without a port.
    bool hote_servi(std::string_view hote) const;

    // Whether the Origin header, else the Referer, names the same host and
    // port as Host. True when the browser sent neither (not a browser, or
    // an old one: the form token still guards).
    static bool meme_origine(std::string_view hote, std::string_view origine,
                             std::string_view referent);

  private:
    std::vector<std::string> noms_;
};

// The host and port of a URL ("https://a.b:8443/x" gives "a.b:8443"),
// lower-cased; empty when it names none ("null" among others).
std::string autorite_url(std::string_view url);

}  // namespace velk::web
