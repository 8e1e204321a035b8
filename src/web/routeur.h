// The route table: method, path pattern and endpoint name of every route, in
// registration order. Patterns use "<nom>" for one path segment of any text,
// "<int:nom>" for a segment of decimal digits only, and "<path:nom>" for the
// rest of the path.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velk::web {

class Echange;
using Gestionnaire = std::function<void(Echange&)>;

struct Route {
    std::vector<std::string> methodes;
    std::string motif;
    std::string endpoint;
    Gestionnaire gestionnaire;
    bool sans_session = false;  // answered without reading or writing any session
    std::size_t max_corps = 0;  // bound of the request's body; 0 for the frame's own
};

class Routeur {
  public:
    Route& ajouter(std::vector<std::string> methodes, std::string motif, std::string endpoint,
                   Gestionnaire gestionnaire);

    struct Trouvee {
        const Route* route = nullptr;  // null: no route for this method and path
        std::map<std::string, std::string> parametres;
        int statut = 200;  // 404 no such path, 405 path known under another method
    };
    Trouvee trouver(const std::string& methode, const std::string& chemin) const;

    // Replaces the handler of an endpoint registered earlier (seams for tests).
    void remplacer(const std::string& endpoint, Gestionnaire gestionnaire);
    const std::vector<Route>& routes() const { return routes_; }

  private:
    std::vector<Route> routes_;
};

}  // namespace velk::web
