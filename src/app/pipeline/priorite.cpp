/*
 * Gives the calling Linux thread the SCHED_BATCH or SCHED_IDLE policy, ignoring a refusal; on
 * other systems the call does nothing.
 */
#include "app/pipeline/priorite.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace velk::app {

void appliquer_au_fil(Priorite priorite) noexcept {
#ifdef __linux__
    if (priorite == Priorite::normale) return;
    sched_param parametres{};
    pthread_setschedparam(pthread_self(), priorite == Priorite::inactive ? SCHED_IDLE : SCHED_BATCH,
                          &parametres);
#else
    (void)priorite;
#endif
}

}  // namespace velk::app
