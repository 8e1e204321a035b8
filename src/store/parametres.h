// The shop's settings: the parametres table, also kept in memory for the
// readers that must never wait on the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class Parametres : protected virtual Base {
  protected:
    Parametres() {}

  public:
    // Absent key -> nullopt; a key stored as JSON null -> Json(nullptr).
    // Throws Erreur (indisponible), naming the key, when the stored text is
    // not JSON, is longer than 16 MiB or nests deeper than JSON from outside
    // may (commun/json_borne.h).
    std::optional<Json> param(std::string_view cle) const;
    // `defaut` only when the key has no row.
    Json param(std::string_view cle, Json defaut) const;
    // The same setting served from memory, so that its reader never waits on
    // the file (a commit in progress): the webhook's acknowledgement, message
    // handling. Rows written to the file by other means than set_param are not
    // seen; a row that param() would refuse reads as absent.
    Json param_en_memoire(std::string_view cle, Json defaut) const;
    // Upsert; text outside ASCII is stored as itself, not escaped.
    void set_param(std::string_view cle, const Json& valeur);
    // Rows of the settings table that do not read as a bounded JSON value
    // (edited by hand, cut short): their key and stored text, read from the
    // file. Everything else takes them for absent.
    struct ParamIllisible {
        std::string cle, valeur;
    };
    std::vector<ParamIllisible> params_illisibles() const;
    // Deletes a setting's row: its default applies again.
    void supprimer_param(std::string_view cle);
    // Calls `rappel` after each committed set_param, once memory holds the
    // new value, outside the write lock and one call at a time, until the
    // handle is destroyed (which waits for a call under way). `rappel` must
    // not write settings.
    using Suivi = Abonnes<>::Abonnement;
    [[nodiscard]] std::unique_ptr<Suivi> suivre_params(std::function<void()> rappel);
};

// A text setting from memory (Store::param_en_memoire): `defaut` when absent;
// a whole number (an id typed into a JSON-minded tool) gives its digits;
// anything else is empty.
std::string texte_param(const Parametres& parametres, std::string_view cle,
                        std::string_view defaut = "");

}  // namespace velk::store
