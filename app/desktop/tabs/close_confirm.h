// How a window of tabs closes: the confirmation before a window of several
// tabs closes, in the common dialog frame of the window's dialogs, under the
// local option "enable-confirm-closing-tabs"; the question its close button
// asks first; its close once its last tab is gone.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;

namespace velmora {

class AppInstance;
class DesktopTabController;

// True when the window may close its tabs: the option is off, or the user
// confirmed.
QCoro::Task<bool> confirmClosingTabs(AppInstance &app);

// Answers true when the user kept the tab of `key` open.
using TabCloseCancelled = std::function<QCoro::Task<bool>(QString key)>;

// True when the window's close button may close every tab: a lone tab asks
// `cancelledFor` (the tab's own question before it closes), several tabs ask
// confirmClosingTabs. The caller checks that it is still there afterwards.
QCoro::Task<bool> mayCloseAllTabs(AppInstance &app, const DesktopTabController &tabs, TabCloseCancelled cancelledFor);

// Closes the window on the next turn of the event loop unless a tab came in
// meanwhile; nothing happens once `page` is gone.
void closeWindowWhenNoTabIsLeft(QObject *page, AppInstance &app, DesktopTabController &tabs);

} // namespace velmora
