// The conversation list's search, private to the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commun/json.h"

namespace velk::store {

class Connexion;

// The LIKE pattern of the numbers a text that looks like a phone number
// stands for: "%digits%" without leading zeros, so that "+225 01 02 03 04 05",
// "0102030405" and "00225 0102030405" all find 2250102030405. Absent unless
// the text is digits and the separators of a dictated number (blanks, + - .
// ( ) /) with at least 6 digits once the leading zeros are gone.
std::optional<std::string> motif_telephone(std::string_view recherche);

// The index queries below are drawn from the folded text (texte::plier) of
// the search: the indexes hold the messages' folded texts, and what LIKE
// matches in a text its folded form holds in the same places.
//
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

// The index query of the keys (recherche_cles) that every text LIKE
// '%recherche%' holds: for each literal run, the keys of the spaces whose
// three characters each side the run fixes (or fewer, up to another space of
// the run), as one phrase, the phrases all required. Only keys of ASCII
// characters: LIKE reads an invalid UTF-8 sequence of a message as some
// other character, which the message's key would not show. Absent when no
// space qualifies.
std::optional<std::string> requete_espaces(std::string_view recherche);

// The index that narrows a plan's messages.
enum class Index {
    aucun,
    trigrammes,  // recherche_plie
};

// The trigram index query that every message holding all the words of a
// search (given as typed) satisfies: each word's requete_trigrammes, its
// apostrophes taken as wildcards; aucun when no word is long enough.
std::pair<Index, std::string> requete_index(std::string_view recherche);

// Ways to the same list; Store::conversations picks one per search.
enum class Plan {
    parcours,   // conversations in list order, each tested until the page is full
                // (with an index, only its candidate messages are read)
    candidats,  // LIKE on the index's candidate messages, handed over as ids
    index,      // the same with the index queried inside the statement
    balayage,   // LIKE over every message
};

struct Liste {
    std::string recherche, filtre = "toutes";
    std::optional<long long> utilisateur_id, boutique_id;
};

// The statement of a plan, with its named parameters (:motif_tel, :fts,
// :candidats, :utilisateur, :boutique, :limite) where they apply. A search's
// statement calls mots_message and mots_fiche, which lister() provides.
std::string sql_liste(const Liste& liste, Plan plan, Index index = Index::aucun);

// The list by the given plan and index, with no limit on candidates or
// steps. candidats and index need an index whose query accepts the text.
Json lister(Connexion& cx, const Liste& liste, Plan plan, Index index = Index::aucun);

}  // namespace velk::store
