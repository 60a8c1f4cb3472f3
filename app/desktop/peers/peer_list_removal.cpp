/*
 * Removes peers from one list of the browser and reports how it went. The address book hands the
 * work to its model and the group list refuses it; the other lists change the core's data first
 * and then reload. stepSucceeded turns each core call into a bool, and a guard on the app is
 * checked after waits before the core is used again.
 */
#include "desktop/peers/peer_list_removal.h"

#include "desktop/peers/core_step.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QPointer>

namespace velmora {

namespace {

// Removes one id at a time and stops at the first failure without undoing anything: if the second
// of three fails, the first stays removed and the third is not tried. An empty list counts as
// success.
QCoro::Task<bool> removeEachFromCore(VelmoraImpl &core, PeerTabIndex tab, QStringList ids,
                                     QPointer<AppInstance> guard) {
    const bool recent = tab == PeerTabIndex::recent;
    for (const QString &id : ids) {
        auto removing = stepSucceeded(recent ? "mainRemovePeer" : "mainRemoveDiscovered", [&core, recent, id] {
            return recent ? core.mainRemovePeer(id) : core.mainRemoveDiscovered(id);
        });
        const bool removed = co_await removing;
        if (!removed || !guard) co_return false;
    }
    co_return true;
}

QCoro::Task<bool> removeFavorites(VelmoraImpl &core, QStringList ids, QPointer<AppInstance> guard) {
    QStringList favs;
    auto reading = stepSucceeded("mainGetFav", [&core, &favs]() -> QCoro::Task<void> {
        auto read = core.mainGetFav();
        favs = co_await read;
    });
    const bool read = co_await reading;
    if (!read || !guard) co_return false;
    qsizetype dropped = 0;
    // Counts removed entries, duplicates included: taking b and x from a, b, c drops 1 and leaves
    // a, c to be stored as the whole new list.
    for (const QString &id : ids) dropped += favs.removeAll(id);
    // Nothing listed, nothing to write: the reload shows the list as it is.
    if (dropped == 0) co_return true;
    auto storing = stepSucceeded("mainStoreFav", [&core, favs] { return core.mainStoreFav(favs); });
    co_return co_await storing;
}

QCoro::Task<void> reloadList(VelmoraImpl &core, PeerTabIndex tab) {
    switch (tab) {
    case PeerTabIndex::recent:
        return core.mainLoadRecentPeers();
    case PeerTabIndex::fav:
        return core.mainLoadFavPeers();
    // Stands for the discovered list, as removePeersFromList lets only three tabs get this far.
    default:
        return core.mainLoadLanPeers();
    }
}

} // namespace

QCoro::Task<bool> removePeersFromList(AppInstance &app, PeerTabIndex tab, QStringList ids) {
    switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
    case PeerTabIndex::lan:
        break;
    case PeerTabIndex::ab: {
        auto deleting = app.windowStores().abModel.deletePeers(ids);
        co_return co_await deleting;
    }
    case PeerTabIndex::group:
        co_return false;
    }
    QPointer<AppInstance> guard(&app);
    VelmoraImpl &core = app.core();
    auto removing =
        tab == PeerTabIndex::fav ? removeFavorites(core, ids, guard) : removeEachFromCore(core, tab, ids, guard);
    const bool removed = co_await removing;
    if (!guard) co_return false;
    // Reloads even after a failed removal, since some ids may already be gone; success needs both
    // steps.
    auto reloading = stepSucceeded("reload after removal", [&core, tab] { return reloadList(core, tab); });
    const bool reloaded = co_await reloading;
    const bool done = removed && reloaded;
    co_return done;
}

void toastRemovalOutcome(AppInstance &app, PeerTabIndex tab, bool ok) {
    // Failures are shown for every list, success for all but the address book.
    if (!ok || tab != PeerTabIndex::ab) toastOutcome(app, ok);
}

} // namespace velmora
