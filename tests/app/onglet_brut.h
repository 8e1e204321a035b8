// A tab's event stream read from a raw socket, as a browser holds it: the
// answer's head, then the events as they come, until either side closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace velk::test {

class OngletBrut {
  public:
    // GET `chemin` on 127.0.0.1:`port`, with the cookie (none when empty) and
    // more header lines ("Name: value\r\n" each).
    OngletBrut(int port, const std::string& chemin, const std::string& cookie = "",
               const std::string& entetes = "");
    ~OngletBrut();
    OngletBrut(const OngletBrut&) = delete;
    OngletBrut& operator=(const OngletBrut&) = delete;

    void fermer();
    // Reads until `motif` stands at or after `depuis` in what came, at most
    // `delai`; false otherwise.
    bool lire_jusqu_a(const std::string& motif,
                      std::chrono::milliseconds delai = std::chrono::seconds(10),
                      std::size_t depuis = 0);
    // Reads what comes before `limite`; false when nothing came or the server closed.
    bool lire_avant(std::chrono::steady_clock::time_point limite);
    // Whether the server closes the connection within `delai`.
    bool ferme_par_le_serveur(std::chrono::milliseconds delai = std::chrono::seconds(10));

    const std::string& recu() const { return recu_; }
    bool fini() const { return fini_; }
    int statut() const;

  private:
    int sock_ = -1;
    std::string recu_;
    bool fini_ = false;
};

}  // namespace velk::test
