// The session dialogs the message-box handling opens: the login prompts and
// the dialogs about the state of the remote machine. They are screens, so
// they live in the desktop layer; the session model reaches them through
// this interface, which the window instance provides.
#pragma once

#include "models/event_fields.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class FFI;

// The message box an end-of-connection note dialog stands in for.
struct ConnEndMessage {
    QString type, title, text;
};

class SessionDialogHost {
public:
    virtual ~SessionDialogHost() = default;

    // ---- login prompts (each replaces what the session shows) ----
    virtual void enterPasswordDialog(FFI &bundle) = 0;
    virtual void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) = 0;
    // error: the peer's answer to the last attempt ("Wrong 2FA Code"), shown
    // in the prompt; empty when the peer asks for the first time.
    virtual void enter2FaDialog(FFI &bundle, const QString &error) = 0;
    virtual void enterUserLoginDialog(FFI &bundle, const QString &error) = 0;
    virtual void enterUserLoginAndPasswordDialog(FFI &bundle, const QString &error) = 0;

    // ---- the remote machine's state ----
    virtual void showWaitAcceptDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) = 0;
    virtual void showOnBlockDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) = 0;
    virtual void showWaitUacDialog(FFI &bundle, const QString &type) = 0;
    virtual void showElevationError(FFI &bundle, const QString &type, const QString &title, const QString &text) = 0;
    virtual void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text,
                                           const QString &sessionsJson) = 0;

    // ---- the connection itself ----
    // The direct connection failed: Close, Retry, or Connect via relay.
    // The body is already in the user's words.
    virtual void showRelayHintDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                                     const QString &body) = 0;
    // Connected, the first picture is still to come: Cancel closes the
    // connection. Taken away by the first frame.
    virtual void showWaitingForImageDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                                           const QString &text) = 0;

    // ---- what the peer hands over ----
    virtual void showPrintJobDialog(FFI &bundle, const EventMap &job) = 0;
    // The core holds a screenshot: save, copy or drop it.
    virtual void showScreenshotActions(FFI &bundle) = 0;

    // ---- the end of an audited connection ----
    // The note dialog in place of the message box; answers true when the
    // user cancelled (or asked for a reconnect), false when nothing is shown.
    virtual QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI &bundle,
                                                                  std::optional<ConnEndMessage> message) = 0;
};

} // namespace velmora
