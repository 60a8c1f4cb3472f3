// Removing peers from a list of the peer browser: the one way for a card's
// "Delete" and for the selection bar's.
#pragma once

#include "common/small_functions.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

// Removes the ids from the list of the tab and reloads it, after a failure
// too, so that it shows what the core really holds; false when a step failed
// (the removal stops there). Each core call is awaited before the next. The
// favourites are written back only when one of the ids was listed. The
// address book is no core list: its model removes the peers and refreshes
// itself.
QCoro::Task<bool> removePeersFromList(AppInstance &app, PeerTabIndex tab, QStringList ids);

// The outcome of a removal: the address book tells of its own success, a
// failure is told on every list.
void toastRemovalOutcome(AppInstance &app, PeerTabIndex tab, bool ok);

} // namespace velmora
