// What a session's peer hands over besides the picture: print jobs and
// screenshots, each answered through a dialog of the window.
#include "models/model.h"

#include "common/common.h"
#include "models/session_dialog_host.h"
#include "platform/app_instance.h"

namespace velmora {

void FfiModel::handlePrinterRequest(const EventMap &evt) {
    if (FFI *b = parent_.data()) b->instance().sessionDialogs().showPrintJobDialog(*b, evt);
}

void FfiModel::handleScreenshot(const EventMap &evt) {
    screenshotTimer.reset();
    notify();
    FFI *b = parent_.data();
    if (!b) return;
    const QString msg = eventTextOr(evt, "msg");
    if (!msg.isEmpty()) {
        msgBox(b->sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nook-nocancel-hasclose"),
               QStringLiteral("Take screenshot"), msg, QString(), b->dialogManager());
        return;
    }
    b->instance().sessionDialogs().showScreenshotActions(*b);
}

} // namespace velmora
