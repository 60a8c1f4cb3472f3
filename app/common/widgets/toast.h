// Short notices laid over a window: a text or a busy indicator that goes
// by itself after a while.
#pragma once

#include "common/notice_options.h"
#include "common/ui_services.h"

#include <QColor>
#include <QPointF>
#include <QString>

class QWidget;

namespace velmora {

// Shows a short notice over the window for 3 seconds, ignoring the mouse.
// The alignment runs from -1 to 1 on each axis (0, 0.8: centred, low).
// Without a window the toast is dropped. The text is shown as it is, in the
// given colour (a warning's red) or the look's toast colour when none.
void showToast(QWidget *window, const UiServices &services, const QString &text, QPointF alignment = {0.0, 0.8},
               QColor textColor = {});
// The same with the duration, look and behaviour chosen.
void showToast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options);

// Copies a fingerprint to the clipboard and says so in a toast over the
// window; an empty one only says there is none.
void onCopyFingerprint(QWidget *window, const UiServices &services, const QString &fingerprint);

} // namespace velmora
