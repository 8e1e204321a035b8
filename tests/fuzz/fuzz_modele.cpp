// The model API's answer: parsed and checked into a message, then read as
// the agent reads it and written back as the next request carries it.
#include <cstdint>
#include <string_view>

#include "agent/client_modele.h"
#include "commun/json_borne.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view corps(reinterpret_cast<const char*>(donnees), taille);
    Json message;
    try {
        message = agent::lire_message(corps);
    } catch (const agent::ErreurApi&) {
        return 0;
    }
    for (const Json& bloc : message["content"]) {
        if (bloc["type"] == "text") (void)bloc["text"].get_ref<const std::string&>().size();
        if (bloc["type"] == "tool_use") {
            (void)bloc["id"].get_ref<const std::string&>();
            if (auto it = bloc.find("input"); it != bloc.end()) texte_json(*it);
        }
    }
    texte_json(Json{{"role", "assistant"}, {"content", message["content"]}});
    return 0;
}
