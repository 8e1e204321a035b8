// In-process stand-in for the workshop system on 127.0.0.1: answers
// GET /api/agent/suivi per telephone number, checks the agent token, and
// records every request. "/ancien/..." redirects to the same path without
// the prefix, for testing redirections. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/faux_graph.h"

namespace velk::fakes {

class FauxAtelier {
  public:
    // Requests whose X-VELK-Agent-Token differs from `jeton` get a 401.
    explicit FauxAtelier(std::string jeton = "jeton-agent-test");
    ~FauxAtelier();

    std::string url() const { return serveur_.url(); }

    // The answer for a number; numbers without one get a known-nobody record.
    void repondre(const std::string& telephone, Reponse reponse);
    void repondre_json(const std::string& telephone, const std::string& json, int statut = 200);
    // A 200 HTML page, as a captive portal or a wrong address gives.
    void page_html(const std::string& telephone);

    std::vector<RequeteRecue> requetes() const;
    RequeteRecue derniere() const;  // throws when nothing was received

  private:
    void traiter(const httplib::Request& req, httplib::Response& res);

    std::string jeton_;
    mutable std::mutex verrou_;
    std::condition_variable arret_cv_;
    bool arret_ = false;
    std::map<std::string, Reponse> reponses_;
    std::vector<RequeteRecue> requetes_;
    ServeurLocal serveur_;  // last: stopped first, before the state it uses
};

}  // namespace velk::fakes
