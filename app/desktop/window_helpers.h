// Small helpers many screens share: locales, incoming-only sizes, an
// immediate periodic timer, keep-awake requests and the incoming service.
#pragma once

#include <QLocale>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace velmora {

class AppInstance;
class OverlayDialogManager;

// The 43 locales the app offers, in order.
std::vector<QLocale> supportedLocales();

// The keyboard input source chosen is the one whose keys the UI sends.
bool isInputSourceUi(AppInstance &app);

QSize getIncomingOnlyHomeSize(AppInstance &app);
inline QSize getIncomingOnlySettingsSize() { return {768, 600}; }

// Runs callback at the next turn, then every period; the timer belongs to context.
QTimer *periodicImmediate(QObject *context, int periodMs, std::function<QCoro::Task<void>()> callback);

// Keeps the machine awake while at least one session page asks for it.
struct WakelockManager {
    static void enable(AppInstance &app, const QString &key);
    static void disable(AppInstance &app, const QString &key);
};

// The dialogs of the window's global bundle (settings, address book, close
// confirmations): they draw over the window itself unless a page gave them
// an overlay of its own.
OverlayDialogManager &globalDialogManager(AppInstance &app);
// Tells the window's global bundle to use those dialogs for its notices
// (toasts, message boxes and loading boxes of the window's stores).
void bindWindowNotices(AppInstance &app);

// The outcome of an action on the window: "Successful", or the red "Failed".
void toastOutcome(AppInstance &app, bool ok);

// Starts (true) or stops the incoming service through the "stop-service" option.
QCoro::Task<void> startService(AppInstance &app, bool start);
QCoro::Task<bool> callMainCheckSuperUserPermission(AppInstance &app);

} // namespace velmora
