// The console live: what the store commits becomes events on the console's
// streams (web/flux_evenements.h), and the route that opens a stream.
//
// Events, their data as JSON:
// - "message": {"tel", "id", "auteur"}: a message stored in a conversation;
// - "conversation": {"tel", "alerte"}: a conversation changed (state,
//   assignment, shop, unread count, a message); with "alerte" true its
//   customer now waits for a person; "attribuee_a" (a user id) when it was
//   just assigned; either way "nom", "urgent" and "extrait" (the first words
//   of the customer's latest message) say who and what;
// - "compteurs": {"en_attente", "urgentes", "non_lus"}, as /api/etat;
// - "resynchro": the tab missed events no longer kept and reads everything again.
// Changes are turned into events by one thread of the Direct's own, so the
// writer (a webhook's commit) never waits on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pages/contexte.h"
#include "web/flux_evenements.h"

namespace velk::store {
struct Changement;
}

namespace velk::pages {

class Direct {
  public:
    // Told, on the Direct's thread, of each "conversation" event whose
    // customer now waits for a person: their "nom" and "urgent".
    using SurAttente = std::function<void(const std::string& nom, bool urgent)>;

    // Follows `store`'s changes until destroyed.
    explicit Direct(std::shared_ptr<store::Store> store,
                    web::FluxEvenements::Reglages reglages = {}, SurAttente sur_attente = {});
    ~Direct();
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    web::FluxEvenements& flux() { return flux_; }
    // Returns once every change received so far is published.
    void attendre();

  private:
    void recevoir(const std::vector<store::Changement>& changements);
    void boucle();
    void publier(const std::vector<store::Changement>& changements);
    void publier_compteurs();

    std::shared_ptr<store::Store> store_;
    web::FluxEvenements flux_;
    const SurAttente sur_attente_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<store::Changement>> file_;
    bool occupe_ = false, arret_ = false;
    std::string compteurs_;  // the last published, the thread's own
    std::thread fil_;
    std::unique_ptr<store::Store::SuiviChangements> suivi_;  // the first to go
};

// GET /api/flux: the event stream of a logged-in user's tab. Resumes after
// the header Last-Event-ID, or else the query's `depuis` (the id a page was
// rendered at). 429 past the tabs of one user, 503 past all streams.
void api_flux(Contexte& ctx, Echange& e);

}  // namespace velk::pages
