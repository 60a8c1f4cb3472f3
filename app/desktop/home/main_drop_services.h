// The two steps of the drop road that run in the main window: a member
// grant for a member session, and opening (or reusing) the peer's
// file-transfer window with the dropped paths.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;
class VelmoraMultiWindowManager;

// {session, id} -> the member grant (a launch token), empty when refused.
QCoro::Task<QString> authorizeFileDropMain(AppInstance &app, QVariantMap argument);

// {id, paths, password, connToken, dock} -> the file-transfer window's id
// when dock is true, else true. A field of the wrong type fails the call.
QCoro::Task<QVariant> openFileDropMain(VelmoraMultiWindowManager &manager, QVariantMap argument);

} // namespace velmora
