// Stand-ins for the outside services on loopback, shared by the benchmarks
// that run the program against them: a model that answers one text after a
// delay, a Graph API that accepts every send at once, and Meta's
// notifications of customers' messages.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include "commun/http.h"
#include "commun/json.h"

namespace velk::bench {

// A stand-in for an outside service on loopback, answering every POST.
class Bouchon {
  public:
    Bouchon(std::size_t fils, httplib::Server::Handler gestion) {
        http_.new_task_queue = [fils] { return new httplib::ThreadPool(fils); };
        http_.Post(".*", std::move(gestion));
        port_ = http_.bind_to_any_port("127.0.0.1");
        fil_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Bouchon() {
        velk::http::fermer_connexions_gardees();
        http_.stop();
        fil_.join();
    }
    Bouchon(const Bouchon&) = delete;
    Bouchon& operator=(const Bouchon&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server http_;
    std::thread fil_;
    int port_ = 0;
};

// The model answers one text after `delai`; give it enough threads that it never queues.
inline httplib::Server::Handler modele_lent(std::chrono::milliseconds delai) {
    return [delai](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(delai);
        Json texte = {{"type", "text"}, {"text", "Votre appareil est en réparation."}};
        Json m = {{"id", "msg_banc"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", "banc"},
                  {"content", Json::array({texte})},
                  {"stop_reason", "end_turn"},
                  {"stop_sequence", nullptr},
                  {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
        res.set_content(m.dump(), "application/json");
    };
}

inline constexpr const char* SECRET = "secret-banc-d-essai";
inline constexpr const char* PHONE_ID = "100000000000001";

// The notification of customer `i`'s message, each with its own number and Meta id.
inline std::string notification(int i) {
    std::string tel = "2250" + std::to_string(700000000 + i);
    Json message = {{"from", tel},
                    {"id", "wamid.banc." + std::to_string(i)},
                    {"timestamp", "1741170000"},
                    {"type", "text"},
                    {"text", {{"body", "Bonjour, où en est ma réparation ?"}}}};
    Json valeur = {{"messaging_product", "whatsapp"},
                   {"metadata", {{"phone_number_id", PHONE_ID}}},
                   {"contacts", Json::array({{{"profile", {{"name", "Client"}}}, {"wa_id", tel}}})},
                   {"messages", Json::array({message})}};
    Json changement = {{"field", "messages"}, {"value", valeur}};
    Json entree = {{"id", "WABA"}, {"changes", Json::array({changement})}};
    return Json{{"object", "whatsapp_business_account"}, {"entry", Json::array({entree})}}.dump();
}

inline void graph_immediat(const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"messaging_product":"whatsapp","messages":[{"id":"wamid.ok"}]})",
                    "application/json");
}

}  // namespace velk::bench
