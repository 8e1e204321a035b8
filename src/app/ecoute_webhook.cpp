#include "app/ecoute_webhook.h"

#include "app/routes.h"
#include "commun/crypto.h"
#include "web/routeur.h"
#include "web/serveur.h"
#include "web/web.h"

namespace velk::app {

EcouteWebhook::EcouteWebhook(pages::Contexte& ctx)
    : routeur_(std::make_unique<web::Routeur>()), gabarits_(std::make_unique<web::Gabarits>()) {
    enregistrer_routes_webhook(*routeur_, ctx);
    // Its routes read no session; the key only has to be nobody's.
    serveur_ = std::make_unique<web::Serveur>(*routeur_, *gabarits_, crypto::hasard_hex(32),
                                              ctx.horloge_unix);
}

EcouteWebhook::~EcouteWebhook() {
    arreter();
    attendre();
}

int EcouteWebhook::lier(const std::string& hote, int port) {
    return serveur_->lier(hote, port);
}

void EcouteWebhook::demarrer() {
    if (!fil_.joinable()) fil_ = std::thread([this] { serveur_->servir(); });
}

void EcouteWebhook::arreter() {
    // Asked by the console's end and by the interruption at once: the
    // library's stop may run only once.
    if (!arrete_.exchange(true)) serveur_->arreter();
}

void EcouteWebhook::attendre() {
    if (fil_.joinable()) fil_.join();
}

}  // namespace velk::app
