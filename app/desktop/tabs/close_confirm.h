// The confirmation before a window of several tabs closes, in the common
// dialog frame of the window's dialogs, under the local option
// "enable-confirm-closing-tabs".
#pragma once

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

// True when the window may close its tabs: the option is off, or the user
// confirmed.
QCoro::Task<bool> confirmClosingTabs(AppInstance &app);

} // namespace velmora
