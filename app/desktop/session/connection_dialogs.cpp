/*
 * Builds two message-box style dialogs about a session's connection and shows them through the
 * session's overlay dialog manager. Each function prepares a builder, which makes the buttons and
 * their handlers, then starts the dialog detached and returns without waiting for an answer. What
 * the user picks takes effect inside the handlers, which act on the session directly; the dialog's
 * own result is not used.
 */
#include "desktop/session/connection_dialogs.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "models/model.h"
#include "platform/async_util.h"

#include <QPointer>

#include <functional>

namespace velmora {
namespace {

// Serves as the first part of the dialog tags, which keeps those of different sessions apart.
QString sidText(QUuid sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

DialogButtonOptions outlined() {
    DialogButtonOptions o;
    o.isOutline = true;
    return o;
}

// A connection dialog as the message boxes lay it out; Escape does what
// onCancel does. Tests find it by its name.
QWidget *connectionDialog(CustomAlertDialog::Options o, std::function<void()> onCancel, const QString &name) {
    o.maxContentWidth = 500;
    o.onCancel = std::move(onCancel);
    auto *dialog = new CustomAlertDialog(std::move(o));
    dialog->setObjectName(name);
    return dialog;
}

} // namespace

void showRelayHintDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title, const QString &body) {
    OverlayDialogManager &dialogManager = dialogsOf(bundle);
    const UiServices services = dialogManager.services();
    // The handlers run long after this function has returned, when the session may be gone; the
    // pointer is then null and they skip it. The texts are captured as copies for the same reason,
    // since the parameters are references.
    QPointer<FFI> session(&bundle);
    // The second hint offers the same choices but puts the relay forward: its button is filled
    // instead of outlined and comes last in the row.
    const bool second = type == QLatin1String("relay-hint2");
    OverlayDialogManager::Builder<bool> builder =
        [services, session, sessionId, type, title, body,
         second](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        // Shared by the Close button and Escape. The dialog closes first, without an answer, and
        // does so even if the session no longer exists.
        std::function<void()> closeSession = [session, close] {
            close(std::nullopt);
            if (session) session->closeConnection();
        };
        // Makes a click handler for either button: true forces the relay, false reconnects without
        // forcing it.
        auto again = [session, sessionId](bool forceRelay) {
            return [session, sessionId, forceRelay] {
                if (session) session->ffiModel().reconnect(sessionId, forceRelay);
            };
        };
        DialogButtonOptions green;
        green.isOutline = !second;
        green.styleSheet = second ? QStringLiteral("QPushButton { background-color: #32BEA6; border-color: #32BEA6; }")
                                  : QStringLiteral("QPushButton { color: #32BEA6; border-color: #32BEA6; }");
        QWidget *viaRelay = dialogButton(services, QStringLiteral("Connect via relay"), again(true), green);
        viaRelay->setObjectName(QStringLiteral("connectViaRelay"));
        QWidget *retry = dialogButton(services, QStringLiteral("Retry"), again(false));
        CustomAlertDialog::Options o;
        o.content = msgboxContent(services, type, title, body);
        o.actions = {dialogButton(services, QStringLiteral("Close"), closeSession, outlined())};
        // The row reads Close, Retry, Connect via relay for "relay-hint2", and Close, Connect via
        // relay, Retry otherwise.
        if (second) o.actions.insert(o.actions.end(), {retry, viaRelay});
        else o.actions.insert(o.actions.end(), {viaRelay, retry});
        return connectionDialog(std::move(o), closeSession, QStringLiteral("relayHintDialog"));
    };
    OverlayDialogManager::ShowOptions show;
    // The type is part of the tag, so the two hints of one session have different tags, while a
    // repeated hint has the same one.
    show.tag = sidText(sessionId) + QStringLiteral("-") + type;
    runDetached(dialogManager.show<bool>(std::move(builder), show), QStringLiteral("relay hint: "));
}

void showWaitingForImageDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                               const QString &text) {
    OverlayDialogManager &dialogManager = dialogsOf(bundle);
    const UiServices services = dialogManager.services();
    QPointer<FFI> session(&bundle);
    OverlayDialogManager::Builder<bool> builder = [services, session, type, title,
                                                   text](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                         QWidget *) -> QWidget * {
        // Cancelling the wait ends the connection too, whether by the button or by Escape; a
        // session already gone only has its dialog closed.
        std::function<void()> cancel = [session, close] {
            close(std::nullopt);
            if (session) session->closeConnection();
        };
        CustomAlertDialog::Options o;
        o.content = msgboxContent(services, type, title, text);
        o.actions = {dialogButton(services, QStringLiteral("Cancel"), cancel, outlined())};
        return connectionDialog(std::move(o), cancel, QStringLiteral("waitingForImageDialog"));
    };
    OverlayDialogManager::ShowOptions show;
    // The ending is fixed and leaves the type out, so a session has one tag for this dialog
    // whatever type is passed.
    show.tag = sidText(sessionId) + QStringLiteral("-waiting-for-image");
    runDetached(dialogManager.show<bool>(std::move(builder), show), QStringLiteral("waiting for image: "));
}

} // namespace velmora
