// Dialogs about the state of the remote machine: its privilege prompt and the
// elevation the user may ask for, the wait for the peer to accept, the choice
// of the peer's user sessions, and the confirmations of restarting the peer,
// switching sides and setting the peer's OS password. Each is shown on the
// session's dialog manager and talks to the core through the binding.
#pragma once

#include "models/session_dialog_host.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class FFI;
struct PeerInfo;

// Dialog tags are the session id followed by these suffixes.
inline constexpr const char *kWaitUacTagSuffix = "-wait-uac";
inline constexpr const char *kRequestElevationTagSuffix = "-request-elevation";

void showWaitUacDialog(FFI &bundle, const QString &type);
// Not shown while the session's waiting or request dialog is open.
void showOnBlockDialog(FFI &bundle, const QString &type, const QString &title, const QString &text);
void showRequestElevationDialog(FFI &bundle);
void showElevationError(FFI &bundle, const QString &type, const QString &title, const QString &text);
void showWaitAcceptDialog(FFI &bundle, const QString &type, const QString &title, const QString &text);
void showRestartRemoteDevice(const PeerInfo &pi, const QString &peerId, FFI &bundle);
// loginAfter: also type the password into the peer's sign-in screen.
void showSetOSPassword(FFI &bundle, bool loginAfter, std::optional<QString> osPassword, std::function<void()> onClose);
// sessionsJson: a JSON list of {"sid", "name"}; an unreadable or empty list shows nothing.
void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text, const QString &sessionsJson);
void showConfirmSwitchSidesDialog(FFI &bundle, const QString &peerId);

// The session dialogs as the message-box handling reaches them.
class DesktopSessionDialogs : public SessionDialogHost {
public:
    void enterPasswordDialog(FFI &bundle) override;
    void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) override;
    void enter2FaDialog(FFI &bundle, const QString &error) override;
    void enterUserLoginDialog(FFI &bundle, const QString &error) override;
    void enterUserLoginAndPasswordDialog(FFI &bundle, const QString &error) override;
    void showWaitAcceptDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) override;
    void showOnBlockDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) override;
    void showWaitUacDialog(FFI &bundle, const QString &type) override;
    void showElevationError(FFI &bundle, const QString &type, const QString &title, const QString &text) override;
    void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text,
                                   const QString &sessionsJson) override;
    void showRelayHintDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                             const QString &body) override;
    void showWaitingForImageDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                                   const QString &text) override;
    void showPrintJobDialog(FFI &bundle, const EventMap &job) override;
    void showScreenshotActions(FFI &bundle) override;
    QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI &bundle, std::optional<ConnEndMessage> message) override;
};

} // namespace velmora
