// Confirmations the peer browser asks before it removes peers.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class AppInstance;

// A red delete icon and the title on one line (cut when too long); "OK"
// runs onConfirm, waits for it and then closes; "Cancel" closes. Completes
// when the dialog is closed.
QCoro::Task<void> deleteConfirmDialog(AppInstance &app, std::function<QCoro::Task<void>()> onConfirm, QString title);

} // namespace velmora
