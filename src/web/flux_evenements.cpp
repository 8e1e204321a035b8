#include "web/flux_evenements.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "commun/plateforme.h"
#include "web/web.h"

namespace velk::web {

namespace {

using Horloge = std::chrono::steady_clock;

std::string formater(long long id, std::string_view type, std::string_view donnees) {
    std::string r = "id: " + std::to_string(id) + "\nevent: ";
    r.append(type).append("\ndata: ").append(donnees).append("\n\n");
    return r;
}

long long premier_id_par_defaut() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The stream's first bytes: the delay before a reconnection, then what it missed.
constexpr std::string_view DEBUT = "retry: 2000\n\n";
// The last bytes of a stream whose session ended.
constexpr std::string_view FIN_SESSION = "event: fin_session\ndata: {}\n\n";

}  // namespace

struct FluxEvenements::Impl {
    static constexpr std::uintptr_t FERMEE = static_cast<std::uintptr_t>(-1);

    struct Flux {
        std::uintptr_t sock = FERMEE;
        long long utilisateur = 0;
        std::function<bool()> valide;
        std::string sortie;                            // bytes not yet written
        long long dernier = 0;                         // last event id given to it
        Horloge::time_point calme;                     // last time something was queued
        Horloge::time_point verifie = Horloge::now();  // last time `valide` was asked
    };

    explicit Impl(const Reglages& r)
        : reglages(r), dernier(r.premier_id.value_or(premier_id_par_defaut())) {
        fil = std::thread([this] { boucle(); });
    }
    ~Impl() {
        {
            std::lock_guard verrou(mutex);
            arret = true;
        }
        scrutateur.reveiller();
        fil.join();
        for (auto& f : flux) fermer(f);
        for (auto& f : arrivants) fermer(f);
    }

    static void fermer(Flux& f) {
        if (f.sock == FERMEE) return;
        plateforme::fermer_prise(f.sock);
        f.sock = FERMEE;
    }

    // The events after `depuis`, or the order to read everything again when
    // they are not all kept. Under the mutex.
    std::string rattrapage(std::optional<long long> depuis) const {
        if (!depuis || *depuis == dernier) return {};
        const long long plus_ancien = gardes.empty() ? dernier + 1 : gardes.front().first;
        if (*depuis > dernier || *depuis < plus_ancien - 1)
            return formater(dernier, "resynchro", "{}");
        std::string r;
        for (const auto& [id, texte] : gardes)
            if (id > *depuis) r += texte;
        return r;
    }

    // Under the mutex: the slot is taken when the request asks, so that the
    // bounds hold for streams being handed over too.
    void liberer(long long utilisateur) {
        std::lock_guard verrou(mutex);
        liberer_sous_verrou(utilisateur);
    }
    void liberer_sous_verrou(long long utilisateur) {
        if (--par_utilisateur[utilisateur] == 0) par_utilisateur.erase(utilisateur);
        --total;
    }

    void boucle();
    void accueillir(std::vector<Flux>& nouveaux, std::vector<std::string>& evenements);
    bool ecrire(Flux& f);
    void battre(Horloge::time_point maintenant, bool tous);

    const Reglages reglages;
    plateforme::Scrutateur scrutateur;  // the thread's wait, and its wake-up
    std::thread fil;

    mutable std::mutex mutex;  // what follows
    long long dernier;
    std::deque<std::pair<long long, std::string>> gardes;
    std::vector<std::string> a_diffuser;  // published, not yet given to the streams
    std::vector<Flux> arrivants;          // handed over, not yet kept by the thread
    std::map<long long, std::size_t> par_utilisateur;
    std::size_t total = 0;
    bool arret = false;
    bool a_reverifier = false;

    std::vector<Flux> flux;  // the thread's own
};

FluxEvenements::FluxEvenements() : FluxEvenements(Reglages{}) {}
FluxEvenements::FluxEvenements(Reglages reglages) : impl_(std::make_shared<Impl>(reglages)) {}
FluxEvenements::~FluxEvenements() = default;

long long FluxEvenements::publier(std::string_view type, std::string_view donnees) {
    long long id;
    {
        std::lock_guard verrou(impl_->mutex);
        id = ++impl_->dernier;
        std::string texte = formater(id, type, donnees);
        impl_->gardes.emplace_back(id, texte);
        while (impl_->gardes.size() > impl_->reglages.evenements_gardes) impl_->gardes.pop_front();
        if (impl_->total > 0) impl_->a_diffuser.push_back(std::move(texte));
    }
    impl_->scrutateur.reveiller();
    return id;
}

long long FluxEvenements::dernier_id() const {
    std::lock_guard verrou(impl_->mutex);
    return impl_->dernier;
}

void FluxEvenements::reverifier() {
    {
        std::lock_guard verrou(impl_->mutex);
        impl_->a_reverifier = true;
    }
    impl_->scrutateur.reveiller();
}

std::size_t FluxEvenements::nombre() const {
    std::lock_guard verrou(impl_->mutex);
    return impl_->total;
}

FluxEvenements::Ouverture FluxEvenements::ouvrir(Echange& e, long long utilisateur,
                                                 std::optional<long long> depuis,
                                                 std::function<bool()> valide) {
    {
        std::lock_guard verrou(impl_->mutex);
        if (impl_->total >= impl_->reglages.max_flux) return Ouverture::trop;
        if (impl_->par_utilisateur[utilisateur] >= impl_->reglages.max_par_utilisateur)
            return Ouverture::trop_pour_utilisateur;
        ++impl_->par_utilisateur[utilisateur];
        ++impl_->total;
        // Without an id, the stream starts now, not when its connection arrives.
        if (!depuis) depuis = impl_->dernier;
    }
    // The slot goes back unless the connection arrives: a repreneur that the
    // frame drops (the head not written) releases it with its last copy.
    struct Place {
        std::weak_ptr<Impl> impl;
        long long utilisateur;
        bool prise = false;
        ~Place() {
            if (prise) return;
            if (auto i = impl.lock()) i->liberer(utilisateur);
        }
    };
    // Made in place: a moved-from copy would give the slot back on its way.
    std::shared_ptr<Place> place(new Place{impl_, utilisateur});
    e.garder_connexion("text/event-stream; charset=utf-8",
                       [place, depuis, valide = std::move(valide)](std::uintptr_t sock) mutable {
                           auto impl = place->impl.lock();
                           if (!impl) {
                               plateforme::fermer_prise(sock);
                               return;
                           }
                           place->prise = true;
                           Impl::Flux f{
                               sock, place->utilisateur, std::move(valide), std::string(DEBUT),
                               0,    Horloge::now()};
                           {
                               std::lock_guard verrou(impl->mutex);
                               if (impl->arret) {
                                   impl->liberer_sous_verrou(place->utilisateur);
                                   plateforme::fermer_prise(sock);
                                   return;
                               }
                               f.sortie += impl->rattrapage(depuis);
                               f.dernier = impl->dernier;
                               impl->arrivants.push_back(std::move(f));
                           }
                           impl->scrutateur.reveiller();
                       });
    return Ouverture::ouvert;
}

void FluxEvenements::Impl::accueillir(std::vector<Flux>& nouveaux,
                                      std::vector<std::string>& evenements) {
    for (auto& f : nouveaux) flux.push_back(std::move(f));
    // A stream that arrived after an event was published already has it in
    // its catching up: ids tell.
    for (const auto& texte : evenements) {
        const long long id = std::stoll(texte.substr(4));
        for (auto& f : flux) {
            if (id <= f.dernier) continue;
            f.sortie += texte;
            f.dernier = id;
            f.calme = Horloge::now();
        }
    }
}

// Writes what the socket takes now; false when the stream must close.
bool FluxEvenements::Impl::ecrire(Flux& f) {
    while (!f.sortie.empty()) {
        const long long n =
            plateforme::envoyer_sans_attendre(f.sock, f.sortie.data(), f.sortie.size());
        if (n < 0) return false;
        if (n == 0) return true;  // the rest when the socket can take it
        f.sortie.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// Asks `valide` of the streams due (all of them on `tous`), and gives the
// quiet ones a comment.
void FluxEvenements::Impl::battre(Horloge::time_point maintenant, bool tous) {
    for (auto& f : flux) {
        if (f.sock == FERMEE) continue;
        if (tous || maintenant - f.verifie >= reglages.battement) {
            f.verifie = maintenant;
            bool encore = true;
            try {
                encore = !f.valide || f.valide();
            } catch (const std::exception& e) {
                journal("velk-whatsapp")
                    ->warn("Flux d'événements : session non vérifiée : {}", e.what());
            }
            if (!encore) {
                f.sortie += FIN_SESSION;
                ecrire(f);  // what the socket takes now: the tab may not get it
                fermer(f);
                continue;
            }
        }
        if (maintenant - f.calme < reglages.battement) continue;
        f.calme = maintenant;
        f.sortie += ":\n\n";
    }
}

void FluxEvenements::Impl::boucle() {
    std::vector<plateforme::Scrutateur::Prise> attentes;
    for (;;) {
        std::vector<Flux> nouveaux;
        std::vector<std::string> evenements;
        bool tous = false;
        {
            std::lock_guard verrou(mutex);
            if (arret) return;
            nouveaux.swap(arrivants);
            evenements.swap(a_diffuser);
            tous = std::exchange(a_reverifier, false);
        }
        accueillir(nouveaux, evenements);
        battre(Horloge::now(), tous);

        for (auto& f : flux)
            if (f.sock != FERMEE && (!ecrire(f) || f.sortie.size() > MAX_EN_ATTENTE)) fermer(f);
        // Closed streams leave at once: their slots free for the next tab.
        for (auto it = flux.begin(); it != flux.end();) {
            if (it->sock != FERMEE) {
                ++it;
                continue;
            }
            liberer(it->utilisateur);
            it = flux.erase(it);
        }

        attentes.clear();
        for (const auto& f : flux) attentes.push_back({f.sock, !f.sortie.empty()});
        const int delai = static_cast<int>(std::min<long long>(reglages.battement.count(), 60'000));
        if (!scrutateur.attendre(attentes, delai)) {
            journal("velk-whatsapp")
                ->error("Flux d'événements : l'attente des connexions a échoué");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (std::size_t i = 0; i < attentes.size(); ++i) {
            Flux& f = flux[i];
            if (attentes[i].fermee) {
                fermer(f);
                continue;
            }
            if (!attentes[i].lisible) continue;
            // What a peer sends after its request is dropped; the end of the
            // connection means the tab is gone.
            std::array<char, 512> lu{};
            if (plateforme::recevoir(f.sock, lu.data(), lu.size()) <= 0) fermer(f);
        }
    }
}

}  // namespace velk::web
