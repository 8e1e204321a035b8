// Connections kept open between the store's operations. Opening one reads
// and parses the whole schema, with the search tables and their triggers,
// which costs more than most operations themselves; a connection handed back
// clean (no transaction open, no statement left) waits here for the next.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::store {

class Connexion;
class Occupation;

class Connexions {
  public:
    // Keeps at most `gardees` idle connections to the file `chemin`, their
    // busy waits bounded by `occupation` (store/sqlite.h), which outlives them.
    Connexions(std::string chemin, std::size_t gardees, Occupation* occupation = nullptr);
    ~Connexions();
    Connexions(const Connexions&) = delete;
    Connexions& operator=(const Connexions&) = delete;

    // A connection lent for one operation, handed back when it goes.
    class Pret {
      public:
        Pret(Pret&& autre) noexcept = default;
        Pret& operator=(Pret&&) = delete;
        ~Pret();
        Connexion& operator*() const { return *_cx; }
        Connexion* operator->() const { return _cx.get(); }

      private:
        friend class Connexions;
        Pret(Connexions& source, std::unique_ptr<Connexion> cx);
        Connexions* _source;
        std::unique_ptr<Connexion> _cx;
    };

    // An idle connection, else a new one (throws ErreurBase when it cannot open).
    Pret prendre();

  private:
    void rendre(std::unique_ptr<Connexion> cx) noexcept;

    const std::string _chemin;
    const std::size_t _gardees;
    Occupation* const _occupation;
    std::mutex _verrou;
    std::vector<std::unique_ptr<Connexion>> _libres;
};

}  // namespace velk::store
