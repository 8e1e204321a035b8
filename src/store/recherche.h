// The conversation list's search, private to the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"

namespace velk::store {

class Connexion;

// The trigram index query that every text LIKE '%recherche%' must satisfy:
// pieces of the literal runs between the wildcards `%` and `_`, each of at
// least three characters, as quoted strings, all required: a run of one word
// whole, a run of several words by the two characters each side of its
// spaces. Absent when no run is
// long enough (the index cannot narrow the search) or when the text is not
// plain UTF-8 without NUL, where LIKE and the index could read it differently.
// The index folds case more widely than LIKE, so its answer is a superset to
// check again with LIKE.
std::optional<std::string> requete_trigrammes(std::string_view recherche);

// Ways to the same list; Store::conversations picks one per search.
enum class Plan {
    parcours,   // conversations in list order, each tested until the page is full
    candidats,  // LIKE on the index's candidate messages, handed over as ids
    index,      // the same with the index queried inside the statement
    balayage,   // LIKE over every message
};

struct Liste {
    std::string recherche, filtre = "toutes";
    std::optional<long long> utilisateur_id, boutique_id;
};

// The statement of a plan, with its named parameters (:motif, :fts,
// :candidats, :utilisateur, :boutique, :limite) where they apply.
std::string sql_liste(const Liste& liste, Plan plan);

// The list by the given plan, with no limit on candidates or steps. The
// index plans need a text that requete_trigrammes accepts.
Json lister(Connexion& cx, const Liste& liste, Plan plan);

}  // namespace velk::store
