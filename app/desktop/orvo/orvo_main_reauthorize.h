// The main window's answer to "orvo_reauthorize" from another window: the
// portal re-authorises that member session, tells the asking window its
// progress ("orvo_reauthorize_progress" {session, message}) and replies
// {"ok": bool} or the portal's error object.
#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

QCoro::Task<QVariant> orvoReauthorizeMain(AppInstance &app, QString session, int askingWindow);

} // namespace velmora
