// The control actions of a session as menu records: OS password, clipboard
// keystrokes behind the consent a Wayland peer needs, file transfer, further
// sessions to the same peer, key commands, restart, block input, refresh and
// screenshot. Also the consent dialog, its per-window memory, and the two
// key-command entries of the tab's context menu.
#pragma once

#include "desktop/toolbar/toolbar_entries.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace velmora {

class AppInstance;
class FFI;
class MenuEntryButton;

namespace toolbar {

// The peer option that keeps a user's lasting consent to typed input on a
// Wayland peer.
inline constexpr const char *kAllowWaylandKeyboardOption = "allow-wayland-keyboard";

// The control entries for the session, in menu order; context is the widget
// the menu belongs to (toasts of the actions show in its window).
std::vector<TTextMenu> toolbarControls(QWidget *context, const QString &id, FFI &ffi);

// Sessions of this window whose user consented to typed input until the
// session ends, by session id text.
bool isWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId);
bool shouldShowWaylandKeyboardPrompt(AppInstance &app, bool storedConsent, const QString &sessionId, bool waylandPeer);

// Asks for the consent; OK runs send and, once it worked, remembers the
// consent. A send that fails keeps the dialog open.
void showWaylandKeyboardInputWarningDialog(const QString &sessionId, FFI &ffi, const QString &peerId,
                                           std::function<QCoro::Task<void>()> send);
// Opens the page explaining the consent in the browser; false when it could not.
bool openWaylandKeyboardIssueUrl(AppInstance &app);

// The "OS Password" entry: types the stored password, or asks for one.
void handleOsPasswordAction(FFI &ffi);
// Its edit icon: edits the stored password without typing it.
void handleOsPasswordEditIcon(FFI &ffi);
// Whether the edit icon's dialog is open (the entry then only clears it).
bool osPasswordEditing(AppInstance &app);

// The tab context menu's key commands; dismiss closes that menu.
struct RemoteMenuEntry {
    static std::shared_ptr<MenuEntryButton> insertLock(FFI &ffi, std::function<void()> dismiss);
    static std::shared_ptr<MenuEntryButton> insertCtrlAltDel(FFI &ffi, std::function<void()> dismiss);
};

} // namespace toolbar
} // namespace velmora
