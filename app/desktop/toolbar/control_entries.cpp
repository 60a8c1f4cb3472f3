/*
 * Builds the menu entries that act on a running remote session and carries out what they trigger.
 * toolbarControls reads the session's kind, permissions and peer details once and returns the
 * entries that apply at that moment; their callbacks hold weak pointers and check them again when
 * pressed. Most actions start a coroutine through runDetached, so the session or the window may be
 * gone after each wait. Two pieces of state are shared across calls and live in the app instance's
 * registry: which sessions consented to typed input on a Wayland peer, and whether the OS password
 * edit is open. Typing the clipboard passes through that consent first, and the warning dialog
 * records it only after the text was sent.
 */
#include "desktop/toolbar/control_entries.h"
#include "desktop/instance_services.h"

#include "common/connect_entry.h"
#include "common/option_helpers.h"
#include "common/shared_state.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "desktop/accounts/login_dialogs.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session/session_dialogs.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/drop_connection.h"
#include "models/dropped_paths.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "utils/multi_window_manager.h"
#include "utils/window_connection_router.h"
#include "utils/window_services.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora::toolbar {

namespace {

// What this window remembers for its control entries: the sessions whose
// user consented to typed input, and whether the OS-password edit is open.
struct ControlEntriesState {
    // Holds session ids in the form without braces. This consent covers one session only; the
    // lasting one is a peer option, and either of them is enough to skip the prompt.
    QSet<QString> waylandConsented;
    // Raised by the edit icon and lowered when the password dialog reports back, or by the next
    // press on the OS password entry, which does nothing else in that case.
    bool osPasswordEditing = false;
};

// Finds the state in the instance's registry and creates it on the first call, so all functions
// here that get the same instance read and change one object.
ControlEntriesState &controlState(AppInstance &app) {
    static const QString tag = QStringLiteral("toolbar_control_entries");
    if (auto *s = app.registry().find<ControlEntriesState>(tag)) return *s;
    return *app.registry().put<ControlEntriesState>(std::make_shared<ControlEntriesState>(), tag);
}

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

bool remoteDesktop(FFI &ffi) { return ffi.connType() == ConnType::defaultConn; }

bool waylandPeer(FFI &ffi) { return ffi.ffiModel().isPeerLinux() && ffi.ffiModel().pi.isWayland(); }

// Null when nothing is registered under the session's peer id. Callers have to check, and they
// treat null as input not being blocked.
BlockInputState::Observable *blockInputState(FFI &ffi) {
    RegistryTags tags(ffi.instance().registry());
    return tags.lookup<BlockInputState::Observable>(BlockInputState::tag(ffi.id()));
}

UiServices servicesOf(FFI &ffi) { return uiServicesOfCore(coreOf(ffi)); }

// The context widget may have been closed while an action was waiting, so the instance's own
// window takes its place when there is one.
void toast(QWidget *context, FFI &ffi, const QString &text) {
    QWidget *window = context ? context->window() : nullptr;
    if (!window && ffi.instance().hasWindow()) window = &ffi.instance().window();
    showToast(window, servicesOf(ffi), text);
}

const QString kWaylandIssueUrl = QStringLiteral("https://wayland.freedesktop.org/faq.html#heading_toc_j_9");

// The path is filled with currentColor instead of a fixed colour; toolbarControls passes the
// colour along when it makes the icon.
const QByteArray kEditIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z"/></svg>)");

// Types the local clipboard's text on the peer; an empty clipboard types nothing.
QCoro::Task<void> sendClipboardKeystrokes(QPointer<FFI> ffi) {
    // The session is held weakly because the warning dialog can call this long after the entry was
    // pressed.
    if (!ffi) co_return;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    if (text.isEmpty()) co_return;
    auto typing = coreOf(*ffi).sessionInputString(ffi->sessionId(), text);
    co_await typing;
}

// Sends at once, or hands the sending to the warning dialog as a callback, which then runs it only
// after the user agrees. The clipboard is read at sending time, so text copied while the dialog is
// open is what gets typed.
void clipboardKeystrokes(QPointer<FFI> weak) {
    if (!weak) return;
    FFI &ffi = *weak;
    AppInstance &app = ffi.instance();
    const QString sid = ffi.sessionId().toString(QUuid::WithoutBraces);
    const bool stored = mainGetPeerBoolOptionSync(app, ffi.id());
    if (shouldShowWaylandKeyboardPrompt(app, stored, sid, waylandPeer(ffi))) {
        showWaylandKeyboardInputWarningDialog(sid, ffi, ffi.id(), [weak] { return sendClipboardKeystrokes(weak); });
        return;
    }
    runDetached(sendClipboardKeystrokes(weak), QStringLiteral("clipboard keystrokes: "));
}

void resetWaylandConsent(QWidget *context, QPointer<FFI> weak) {
    // The lambda captures nothing and takes what it needs as parameters. A coroutine copies its
    // parameters into its own frame, while captures stay in the lambda object, which is gone once
    // this function returns and the coroutine is still waiting. The other run lambdas follow the
    // same rule.
    auto run = [](QPointer<QWidget> ctx, QPointer<FFI> f) -> QCoro::Task<void> {
        if (!f) co_return;
        AppInstance &app = f->instance();
        // The instance is watched apart from the session, and the ids are copied, because the
        // session can close during the store while the window lives on. Its consent still has to
        // be removed then.
        QPointer<AppInstance> window(&app);
        const QString peer = f->id();
        const QString sid = f->sessionId().toString(QUuid::WithoutBraces);
        const QString key = QString::fromLatin1(kAllowWaylandKeyboardOption);
        bool stored = true;
        try {
            auto store = app.core().mainSetPeerOption(peer, key, bool2option(app, key, false));
            co_await store;
        } catch (const std::exception &e) {
            // A failed store does not stop the reset: the session's own consent is dropped below
            // either way, and the flag only picks the toast's text.
            stored = false;
            qDebug().noquote() << QStringLiteral("Failed to clear persisted Wayland keyboard permission: ") +
                                      QString::fromUtf8(e.what());
        }
        if (!window) co_return;
        clearWaylandKeyboardPromptSuppressedForConnection(*window, sid);
        if (f) toast(ctx, *f, servicesOf(*f).tr(stored ? QStringLiteral("Successful") : QStringLiteral("Failed")));
    };
    runDetached(run(QPointer<QWidget>(context), weak), QStringLiteral("wayland consent: "));
}

void transferFile(QWidget *context, QPointer<FFI> weak) {
    auto run = [](QPointer<QWidget> ctx, QPointer<FFI> f) -> QCoro::Task<void> {
        if (!f) co_return;
        QString failure;
        // Success leaves from inside the try block, so the toast at the end is reached only with a
        // failure text.
        try {
            auto open = openDroppedFileTransfer(*f, {});
            co_await open;
            co_return;
        } catch (const DropFormatError &e) {
            // This exception's message is shown to the user as it stands. Other exceptions are
            // only logged, and the user sees a general line instead.
            failure = QString::fromUtf8(e.what());
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to open file transfer: ") + QString::fromUtf8(e.what());
            failure = QStringLiteral("無法開啟傳檔，請重試。");
        }
        if (f) toast(ctx, *f, failure);
    };
    runDetached(run(QPointer<QWidget>(context), weak), QStringLiteral("file transfer: "));
}

// A further session of another kind to the same peer, without a password:
// the connection token of this session stands for it.
void furtherSession(QPointer<FFI> weak, ConnType kind) {
    if (!weak) return;
    StartArgs request{.id = weak->id(), .kind = kind};
    // The token is optional. Without one the request goes out with connToken unset, and the
    // connection is still attempted.
    if (std::optional<QString> token = coreOf(*weak).sessionGetConnToken(weak->sessionId()))
        request.connToken.emplace(std::move(*token));
    AppInstance &app = weak->instance();
    runDetached(connect(app.core(), app.connectionRouter(), request), QStringLiteral("further session: "));
}

// The note needs a signed-in account: without one the user signs in first,
// and the main window then learns who is signed in.
void note(QPointer<FFI> weak) {
    auto run = [](QPointer<FFI> f) -> QCoro::Task<void> {
        if (!f) co_return;
        // An empty access token is taken as not signed in. With a token the login and the refresh
        // of the main window are skipped and the note opens directly.
        if (f->instance().core().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
            // Watched on its own because the login dialog can stay open longer than the session
            // exists.
            QPointer<AppInstance> app(&f->instance());
            auto login = loginDialog(*app);
            const std::optional<bool> signedIn = co_await login;
            // A dismissed dialog yields no value and counts as not signed in, so the note is not
            // opened.
            if (!signedIn.value_or(false) || !app) co_return;
            auto tell =
                app->multiWindowManager().call(WindowType::Main, QStringLiteral("refresh_current_user"), QString());
            co_await tell;
        }
        // Checked again because both the login and the call to the main window are waits during
        // which the session may end.
        if (f) showAuditDialog(*f);
    };
    runDetached(run(weak), QStringLiteral("note: "));
}

void blockInput(QPointer<FFI> weak) {
    if (!weak) return;
    auto *state = blockInputState(*weak);
    const bool blocked = state && (*state)();
    // The request is the opposite of the known state: with the state at true it sends
    // unblock-input and the state becomes false. With no registered state, blocked is false and
    // block-input is sent.
    runDetached(coreOf(*weak).sessionToggleOption(weak->sessionId(), blocked ? QStringLiteral("unblock-input")
                                                                             : QStringLiteral("block-input")),
                QStringLiteral("block input: "));
    // The peer confirms later; the entry follows the request at once.
    if (state) state->set(!blocked);
}

void takeScreenshot(QPointer<FFI> weak) {
    if (!weak) return;
    FFI &ffi = *weak;
    FfiModel &model = ffi.ffiModel();
    const int display = model.pi.currentDisplay;
    // The merged view of all displays has no single display to capture, so it ends in a message.
    // This also keeps that special value from reaching the cast to size_t below.
    if (display == kAllDisplayValue) {
        msgBox(ffi.sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nook-nocancel-hasclose-info"),
               QStringLiteral("Take screenshot"), QStringLiteral("screenshot-merged-screen-not-supported-tip"),
               QString(), dialogsOf(ffi));
        return;
    }
    runDetached(coreOf(ffi).sessionTakeScreenshot(ffi.sessionId(), size_t(display)), QStringLiteral("screenshot: "));
    // The timer doubles as the mark that a screenshot is under way: as long as it exists,
    // toolbarControls shows an entry without action instead of Take screenshot. The timeout
    // removes it, so the entry becomes usable again even if nothing else resets it.
    model.screenshotTimer = model.clock().createTimer(true);
    model.screenshotTimer->onTimeout = [weak] {
        // Deferred: the timer must not be freed inside its own callback.
        QTimer::singleShot(0, weak.data(), [weak] {
            if (weak) weak->ffiModel().screenshotTimer.reset();
        });
    };
    model.screenshotTimer->start(30000);
}

QString blockInputText(FFI &ffi, bool blocked) {
    return entryText(ffi, blocked ? textKey("Unblock user input") : textKey("Block user input"));
}

// Follows the peer's block-input state while the menu stays open.
QWidget *blockInputLabel(FFI &ffi) {
    auto *label = new QLabel;
    // Plain text is set explicitly because QLabel otherwise guesses from the content whether it is
    // rich text.
    label->setTextFormat(Qt::PlainText);
    auto *state = blockInputState(ffi);
    label->setText(blockInputText(ffi, state && (*state)()));
    QPointer<FFI> weak(&ffi);
    if (state)
        state->subscribe(label, [label, weak](bool blocked) {
            if (weak) label->setText(blockInputText(*weak, blocked));
        });
    return label;
}

// A null onPressed makes an entry that has no action, which is how the running screenshot is
// shown.
TTextMenu entry(QString label, std::function<void()> onPressed) {
    TTextMenu e;
    e.label = std::move(label);
    e.onPressed = std::move(onPressed);
    return e;
}

TTextMenu divider() {
    TTextMenu e;
    e.divider = true;
    return e;
}

} // namespace

// ---------------------------------------------------------------- entries

std::vector<TTextMenu> toolbarControls(QWidget *context, const QString &id, FFI &ffi) {
    // The order of the additions below is the order of the entries returned. Conditions are judged
    // once per call, so a permission that changes later shows up only when the list is built
    // again.
    std::vector<TTextMenu> out;
    FfiModel &m = ffi.ffiModel();
    const PeerInfo &pi = m.pi;
    VelmoraImpl &core = coreOf(ffi);
    AppInstance &app = ffi.instance();
    const bool desktop = remoteDesktop(ffi);
    const bool keyboard = m.keyboard();
    const bool viewOnly = m.viewOnly;
    const bool outgoingOnly = core.isOutgoingOnly();
    const QString sid = ffi.sessionId().toString(QUuid::WithoutBraces);
    QPointer<FFI> weak(&ffi);
    QPointer<QWidget> ctx(context);
    // Captures by reference and is meant for use during this call only. A stored callback must not
    // use it, since it would then refer to locals that no longer exist.
    auto text = [&](const QString &key) { return entryText(ffi, key); };

    // Left out while an elevation is already running, so a second request cannot be started from a
    // freshly built menu.
    if (desktop && keyboard && ffi.elevationModel().canElevate && !ffi.elevationModel().running)
        out.push_back(entry(text(textKey("Request Elevation")), [weak] {
            if (weak) showRequestElevationDialog(*weak);
        }));
    if (desktop && keyboard) {
        TTextMenu os = entry(text(textKey("OS Password")), [weak] {
            if (weak) handleOsPasswordAction(*weak);
        });
        os.trailingIcon = svgIcon(kEditIcon, QColor(0xFF2C8CFF));
        // The entry has two separate targets: pressing the row types the saved password or asks
        // for one, while the icon opens the password for editing.
        os.onTrailingPressed = [weak] {
            if (weak) handleOsPasswordEditIcon(*weak);
        };
        out.push_back(os);
    }
    if (desktop && pi.platform != QLatin1String("Android") && keyboard)
        out.push_back(entry(text(textKey("Send clipboard keystrokes")), [weak] { clipboardKeystrokes(weak); }));
    // Offered as soon as either consent exists. After OK without the remember box only the
    // session's consent is set, and the entry must still appear so that it can be withdrawn.
    if (desktop && waylandPeer(ffi) &&
        (mainGetPeerBoolOptionSync(app, id) || isWaylandKeyboardPromptSuppressedForConnection(app, sid)))
        out.push_back(entry(text(textKey("wayland-keyboard-input-reset-choice-tip")),
                            [ctx, weak] { resetWaylandConsent(ctx, weak); }));
    if (desktop) out.push_back(entry(text(textKey("Transfer file")), [ctx, weak] { transferFile(ctx, weak); }));
    if (desktop && !outgoingOnly) {
        out.push_back(entry(text(textKey("View camera")), [weak] { furtherSession(weak, ConnType::viewCamera); }));
        out.push_back(entry(text(textKey("Terminal")) + QStringLiteral(" (beta)"),
                            [weak] { furtherSession(weak, ConnType::terminal); }));
        out.push_back(entry(text(textKey("TCP tunneling")), [weak] { furtherSession(weak, ConnType::portForward); }));
    }
    if (desktop && !core.isDisableAccount() && !outgoingOnly)
        out.push_back(entry(text(textKey("Note")), [weak] { note(weak); }));
    // The divider cannot come first, because Transfer file was added above under the same
    // condition.
    if (desktop) out.push_back(divider());
    // A Linux peer gets the entry in any case, other platforms only when the peer reports
    // sasEnabled. A Windows peer with sasEnabled false therefore has none.
    if (desktop && !viewOnly && keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled))
        out.push_back(entry(text(textKey("Insert Ctrl + Alt + Del")), [weak] {
            if (weak) runDetached(coreOf(*weak).sessionCtrlAltDel(weak->sessionId()), QStringLiteral("ctrl+alt+del: "));
        }));
    if (desktop && m.permission(QStringLiteral("restart")) &&
        (pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
         pi.platform == QLatin1String("Mac OS")))
        out.push_back(entry(text(textKey("Restart remote device")), [weak, id] {
            if (weak) showRestartRemoteDevice(weak->ffiModel().pi, id, *weak);
        }));
    if (desktop && !viewOnly && keyboard)
        out.push_back(entry(text(textKey("Insert Lock")), [weak] {
            if (weak) runDetached(coreOf(*weak).sessionLockScreen(weak->sessionId()), QStringLiteral("lock screen: "));
        }));
    if (desktop && keyboard && m.permission(QStringLiteral("block_input")) && pi.platform == QLatin1String("Windows")) {
        auto *state = blockInputState(ffi);
        TTextMenu block = entry(blockInputText(ffi, state && (*state)()), [weak] { blockInput(weak); });
        // The entry's label is a snapshot from when the list was built. The child widget replaces
        // it with a label that follows the state, and it is made on demand, so it is null if the
        // session has ended by then.
        block.child = [weak]() -> QWidget * { return weak ? blockInputLabel(*weak) : nullptr; };
        out.push_back(block);
    }
    // The count must be exactly 1: with a second session of the same kind to this peer the entry
    // disappears.
    if (desktop && !outgoingOnly && keyboard && pi.platform != QLatin1String("Android") &&
        versionAtLeast(ffi, "1.2.0") && core.peerGetSessionsCount(id, connTypeCoreKind(ffi.connType())) == 1)
        out.push_back(entry(text(textKey("Switch Sides")), [weak, id] {
            if (weak) showConfirmSwitchSidesDialog(*weak, id);
        }));
    // Unlike the entries above, this one does not depend on the kind of connection. It is hidden
    // as long as the peer's version is empty.
    if (!pi.version.isEmpty())
        out.push_back(entry(text(textKey("Refresh")), [weak] {
            if (!weak) return;
            const PeerInfo &p = weak->ffiModel().pi;
            // Display and display count are read when the entry is pressed, so a switch of display
            // after the menu was built is respected.
            runDetached(sessionRefreshVideo(coreOf(*weak), weak->sessionId(), p.currentDisplay, int(p.displays.size())),
                        QStringLiteral("refresh: "));
        }));
    // The core is asked on each build of the list. No answer becomes an empty string, which
    // differs from "true" and hides the entry.
    if ((desktop || ffi.connType() == ConnType::viewCamera) &&
        core.sessionGetCommonSync(ffi.sessionId(), QStringLiteral("is_screenshot_supported"), QString())
                .value_or(QString()) == QLatin1String("true")) {
        if (m.screenshotTimer)
            out.push_back(entry(text(textKey("Taking screenshot")) + QStringLiteral(" ..."), nullptr));
        else out.push_back(entry(text(textKey("Take screenshot")), [weak] { takeScreenshot(weak); }));
    }
    return out;
}

// ---------------------------------------------------------------- Wayland consent

bool isWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId) {
    // The id must be spelled as it was when stored. The callers here use the form without braces;
    // the same id with braces would not be found.
    return controlState(app).waylandConsented.contains(sessionId);
}

void setWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId) {
    controlState(app).waylandConsented.insert(sessionId);
}

void clearWaylandKeyboardPromptSuppressedForConnection(AppInstance &app, const QString &sessionId) {
    controlState(app).waylandConsented.remove(sessionId);
}

bool shouldShowWaylandKeyboardPrompt(AppInstance &app, bool storedConsent, const QString &sessionId,
                                     bool isWaylandPeer) {
    // Three cases: a peer that is not on Wayland never prompts; a Wayland peer with stored consent
    // does not prompt either; without stored consent the answer depends on the session, so the
    // first use prompts and later uses in that session do not.
    if (!isWaylandPeer || storedConsent) return false;
    return !isWaylandKeyboardPromptSuppressedForConnection(app, sessionId);
}

bool openWaylandKeyboardIssueUrl(AppInstance &app) {
    return openHttpUrl(uiServicesOfCore(app.core()), kWaylandIssueUrl);
}

void showWaylandKeyboardInputWarningDialog(const QString &sessionId, FFI &ffi, const QString &peerId,
                                           std::function<QCoro::Task<void>()> send) {
    using namespace session_dialog_parts;
    // Lives outside the widgets because a redraw builds them anew. Remember keeps the checkbox
    // across redraws, submitting locks the controls while sending, and closed stops late calls
    // from reaching a dialog that is gone.
    struct State {
        bool remember = false;
        bool submitting = false;
        bool closed = false;
    };
    auto state = std::make_shared<State>();
    OverlayDialogManager &dialogs = dialogsOf(ffi);
    const UiServices services = dialogs.services();
    QPointer<AppInstance> app(&ffi.instance());
    // The close the dialog was given, so that the OK road can close it later.
    auto closer = std::make_shared<OverlayDialogManager::Close<bool>>();
    // Filled by the builder as well: the redraw function is only handed out while the dialog is
    // being built, but the callbacks below are made before that.
    auto rebuilder = std::make_shared<std::function<void()>>();

    // The flag is set before the call, so a repeated or nested close does nothing. The dialog ends
    // without a value on both roads, since its result is not used.
    auto closeOnce = [state, closer] {
        if (state->closed) return;
        state->closed = true;
        if (*closer) (*closer)(std::nullopt);
    };
    // A redraw can be asked for while the dialog is disappearing. It is skipped once closed is
    // set, and an exception from it is logged so that it does not break off the sending.
    auto rebuild = [state, rebuilder] {
        if (state->closed || !*rebuilder) return;
        try {
            (*rebuilder)();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Ignore setState after dialog disposal: ") +
                                      QString::fromUtf8(e.what());
        }
    };
    auto ok = [state, app, send, sessionId, peerId, services, closeOnce, rebuild] {
        // Guards against a double press. A QCoro task starts running as soon as it is called, so
        // submitting is already true when the next press arrives.
        if (state->submitting || state->closed) return;
        auto run = [](std::shared_ptr<State> st, QPointer<AppInstance> window, std::function<QCoro::Task<void>()> step,
                      QString sid, QString peer, UiServices ui, std::function<void()> close,
                      std::function<void()> redraw) -> QCoro::Task<void> {
            st->submitting = true;
            redraw();
            try {
                // Sending comes first and the consent is recorded after it, so a failed attempt
                // leaves no consent behind.
                auto sending = step();
                co_await sending;
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to enable Wayland keyboard input consent: ") +
                                          QString::fromUtf8(e.what());
                // The dialog stays open with its controls unlocked, so the user can try again or
                // cancel.
                st->submitting = false;
                redraw();
                co_return;
            }
            if (!window) co_return;
            bool storeFailed = false;
            // The lasting consent is written only if the box was ticked. If that write throws, the
            // text has already been sent, so the session still counts as consented and the dialog
            // closes, followed by a Failed toast.
            if (st->remember) {
                const QString key = QString::fromLatin1(kAllowWaylandKeyboardOption);
                try {
                    auto store = window->core().mainSetPeerOption(peer, key, bool2option(*window, key, true));
                    co_await store;
                } catch (const std::exception &e) {
                    storeFailed = true;
                    qDebug().noquote() << QStringLiteral("Failed to persist Wayland keyboard input consent: ") +
                                              QString::fromUtf8(e.what());
                }
                if (!window) co_return;
            }
            setWaylandKeyboardPromptSuppressedForConnection(*window, sid);
            close();
            if (storeFailed && window->hasWindow()) showToast(&window->window(), ui, ui.tr(QStringLiteral("Failed")));
        };
        runDetached(run(state, app, send, sessionId, peerId, services, closeOnce, rebuild),
                    QStringLiteral("wayland consent: "));
    };
    // Cancel is ignored during sending, because the outcome decides whether the dialog closes or
    // unlocks.
    auto cancel = [state, closeOnce] {
        if (!state->submitting) closeOnce();
    };

    // Runs again on each redraw and builds the content from State alone. It captures by copy,
    // which for the shared pointers means that builder, callbacks and coroutine all work on the
    // same objects.
    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()> redraw,
                                                      OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        *closer = close;
        *rebuilder = redraw;
        const bool busy = state->submitting;
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(msgboxContent(services, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                        QStringLiteral("wayland-keyboard-input-consent-tip"), box));
        auto *link = new QPushButton(services.tr(QStringLiteral("Why this happens")), box);
        link->setObjectName(QStringLiteral("waylandWhyLink"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { text-decoration: underline; border: none; text-align: left; "
                                           "color: #2C8CFF; padding: 0; }"));
        link->setEnabled(!busy);
        QObject::connect(link, &QPushButton::clicked, link, [app] {
            if (!app) return;
            try {
                if (!openWaylandKeyboardIssueUrl(*app))
                    qDebug().noquote() << QStringLiteral("Failed to open Wayland keyboard issue URL");
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to open Wayland keyboard issue URL: ") +
                                          QString::fromUtf8(e.what());
            }
        });
        column->addWidget(link, 0, Qt::AlignLeft);
        // Starts from the remembered value, otherwise the redraw at the start of sending would
        // clear the user's tick.
        auto *remember =
            denseCheckBox(services.tr(QStringLiteral("remember-wayland-keyboard-choice-tip")), state->remember, box);
        remember->setObjectName(QStringLiteral("waylandRemember"));
        remember->setEnabled(!busy);
        QObject::connect(remember, &QCheckBox::toggled, remember, [state](bool on) { state->remember = on; });
        column->addWidget(remember);
        // While sending, both callbacks are empty functions, so neither the buttons nor the dialog
        // itself have an action to call.
        std::function<void()> onCancel = busy ? std::function<void()>() : std::function<void()>(cancel);
        std::function<void()> onOk = busy ? std::function<void()>() : std::function<void()>(ok);
        auto *dialog = sessionDialog(nullptr, box,
                                     {dialogButton(services, QStringLiteral("Cancel"), onCancel, outlinedButton()),
                                      dialogButton(services, QStringLiteral("OK"), onOk)},
                                     onOk, onCancel);
        dialog->setMaximumWidth(500);
        return dialog;
    };
    // Waits for the dialog to end by whatever way and then sets closed. That covers a close that
    // did not go through closeOnce, after which a pending send must no longer redraw or close.
    auto shown = [](OverlayDialogManager *manager, OverlayDialogManager::Builder<bool> b,
                    std::shared_ptr<State> st) -> QCoro::Task<void> {
        auto result = manager->show<bool>(std::move(b));
        co_await result;
        st->closed = true;
    };
    runDetached(shown(&dialogs, std::move(builder), state), QStringLiteral("wayland consent: "));
}

// ---------------------------------------------------------------- OS password

bool osPasswordEditing(AppInstance &app) { return controlState(app).osPasswordEditing; }

// Raises the flag before the dialog opens and lowers it when the dialog calls back. The callback
// holds the instance rather than the session, since the flag belongs to the instance.
void handleOsPasswordEditIcon(FFI &ffi) {
    QPointer<AppInstance> app(&ffi.instance());
    controlState(*app).osPasswordEditing = true;
    showSetOSPassword(ffi, false, std::nullopt, [app] {
        if (app) controlState(*app).osPasswordEditing = false;
    });
}

void handleOsPasswordAction(FFI &ffi) {
    ControlEntriesState &state = controlState(ffi.instance());
    // A press while the edit is open only lowers the flag: nothing is typed and no second dialog
    // opens. The next press acts normally again.
    if (state.osPasswordEditing) {
        state.osPasswordEditing = false;
        return;
    }
    auto run = [](QPointer<FFI> f) -> QCoro::Task<void> {
        if (!f) co_return;
        auto read = coreOf(*f).sessionGetOption(f->sessionId(), QStringLiteral("os-password"));
        // A missing option and an empty one are treated alike, as no saved password.
        const QString password = (co_await read).value_or(QString());
        if (!f) co_return;
        // A saved password is typed directly and the action ends there. With none saved, the
        // dialog further down asks for it.
        if (!password.isEmpty()) {
            auto typing = coreOf(*f).sessionInputOsPassword(f->sessionId(), password);
            co_await typing;
            co_return;
        }
        // Taken before the dialog opens, because the callback may come after the session has ended
        // and must then still find the instance's state.
        QPointer<AppInstance> app(&f->instance());
        showSetOSPassword(*f, true, QString(), [app] {
            if (app) controlState(*app).osPasswordEditing = false;
        });
    };
    runDetached(run(QPointer<FFI>(&ffi)), QStringLiteral("OS password: "));
}

// ---------------------------------------------------------------- tab context menu

namespace {
// Shared by the two commands of the tab menu. The command is passed as a pointer to a member
// function of the core, so another one with the same signature needs only a label and that
// pointer.
std::shared_ptr<MenuEntryButton> keyCommandEntry(FFI &ffi, const QString &key,
                                                 QCoro::Task<void> (VelmoraImpl::*command)(const QUuid &),
                                                 std::function<void()> dismiss) {
    QPointer<FFI> weak(&ffi);
    return MenuEntryButton::create(
        MenuEntryButton::text(entryText(ffi, key)),
        [weak, command, dismiss] {
            // The command is started before the menu is dismissed and is not waited for. If the
            // session has ended it is skipped, but the menu still closes.
            if (weak) runDetached((coreOf(*weak).*command)(weak->sessionId()), QStringLiteral("key command: "));
            if (dismiss) dismiss();
        },
        true);
}
} // namespace

// Returns the entry whatever the session allows: the keyboard and view-only conditions of
// toolbarControls are not applied here.
std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertLock(FFI &ffi, std::function<void()> dismiss) {
    return keyCommandEntry(ffi, QStringLiteral("Insert Lock"), &VelmoraImpl::sessionLockScreen, std::move(dismiss));
}

// Likewise made without looking at the peer's platform or at sasEnabled, which toolbarControls
// does check for the same command.
std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertCtrlAltDel(FFI &ffi, std::function<void()> dismiss) {
    return keyCommandEntry(ffi, QStringLiteral("Insert Ctrl + Alt + Del"), &VelmoraImpl::sessionCtrlAltDel,
                           std::move(dismiss));
}

} // namespace velmora::toolbar
