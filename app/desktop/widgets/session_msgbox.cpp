/*
 * Turns a session's message events into dialogs: the two password types get prompts of their own,
 * the rest go to the general message box. A typed password travels from the prompt to a detached
 * login call, and a later refusal event leads back to the prompt through Retry. The session is
 * held through a QPointer across waits and in dialog callbacks, and is checked again before use,
 * since it may be destroyed meanwhile. Both password dialogs clear the dialog manager before they
 * appear, so they replace what was showing.
 */
#include "desktop/widgets/session_msgbox.h"

#include "common/common.h"
#include "common/widgets/dialog.h"
#include "generated_bridge/velmora_impl.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace velmora {
namespace {

const QByteArray kPasswordIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2z"/></svg>)");

// Logs the session in through the window's global bundle while "Logging
// in..." is shown; a call the core refuses is shown instead of a spinner that
// would never end.
QCoro::Task<void> logIn(QPointer<FFI> bundle, QString password, bool remember) {
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    QPointer<AppInstance> app(&bundle->instance());
    // The callback captures the weak pointer, so it does nothing if the session is destroyed while
    // the login call is pending.
    bundle->dialogManager().showLoading(QStringLiteral("Logging in..."), [bundle] {
        if (bundle) bundle->closeConnection();
    });
    QString error;
    try {
        co_await app->globalFFI().login(QString(), QString(), sid, password, remember);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // A call that returned without throwing leaves the loading dialog up. It does not prove the
    // password right: a refusal arrives separately, as a re-input-password event.
    if (error.isEmpty()) co_return;
    qDebug().noquote() << QStringLiteral("Failed to log in: ") + error;
    if (!bundle) co_return;
    // The core's error is shown as it came; only the lead-in is worded.
    const QString text =
        bundle->dialogManager().services().tr(QStringLiteral("Failed to log in")) + QStringLiteral(": ") + error;
    msgBox(sid.toString(QUuid::WithoutBraces), QStringLiteral("error"), QStringLiteral("Login Error"), text, QString(),
           bundle->dialogManager());
}

// The connection password prompt: Enter is OK, Escape is Cancel; Cancel
// closes the session's tab.
void showPasswordDialog(FFI &bundle, bool remember) {
    OverlayDialogManager &dialogs = bundle.dialogManager();
    const UiServices services = dialogs.services();
    // The text and the remember flag are shared because the builder, the field, the check box and
    // submit must all see the same values; plain captures would give each lambda its own copy.
    auto password = std::make_shared<TextController>();
    auto rememberFlag = std::make_shared<bool>(remember);
    QPointer<FFI> weak(&bundle);

    OverlayDialogManager::Builder<bool> builder =
        [services, password, rememberFlag, weak](std::function<void()> rebuild, OverlayDialogManager::Close<bool> close,
                                                 QWidget *) -> QWidget * {
        std::function<void()> submit = [close, password, rememberFlag, weak] {
            // Surrounding blanks are dropped, so " abc " logs in as "abc" and a text of blanks
            // alone counts as empty.
            const QString typed = password->text().trimmed();
            if (typed.isEmpty()) return; // the prompt stays until a password is typed
            // The prompt closes before the login starts, because logIn puts up its own loading
            // dialog. The empty result is enough: the task that shows the prompt runs detached and
            // nothing reads its value.
            close(std::nullopt);
            runDetached(logIn(weak, typed, *rememberFlag), QStringLiteral("login: "));
        };
        std::function<void()> cancel = [close, weak] {
            close(std::nullopt);
            if (weak) weak->closeConnection();
        };

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addStretch(1);
        auto *icon = new QLabel(title);
        icon->setPixmap(
            svgPixmap(kPasswordIcon, msgboxColor(QStringLiteral("input-password")), 24, title->devicePixelRatioF()));
        titleRow->addWidget(icon);
        titleRow->addSpacing(8);
        titleRow->addWidget(CustomAlertDialog::titleLabel(services.tr(QStringLiteral("Password Required"))));
        titleRow->addStretch(1);

        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(services.tr(QStringLiteral("verify_velmora_password_tip")), box);
        tip->setObjectName(QStringLiteral("passwordTip"));
        // Plain text keeps QLabel from guessing the format and rendering a translation that
        // contains markup as rich text.
        tip->setTextFormat(Qt::PlainText);
        tip->setWordWrap(true);
        QFont f = tip->font();
        f.setPixelSize(16);
        tip->setFont(f);
        layout->addWidget(tip);
        layout->addSpacing(8);
        DialogPasswordField::Options o;
        // The field edits the shared controller, which is where submit reads the password from.
        o.controller = password;
        layout->addWidget(new DialogPasswordField(services, o, box));
        auto *check = new QCheckBox(services.tr(QStringLiteral("Remember password")), box);
        check->setObjectName(QStringLiteral("rememberPassword"));
        // The initial state is set before the handler is connected, so only later toggles write to
        // the flag.
        check->setChecked(*rememberFlag);
        QObject::connect(check, &QCheckBox::toggled, [rememberFlag](bool on) { *rememberFlag = on; });
        layout->addWidget(check);

        DialogButtonOptions outline;
        outline.isOutline = true;
        CustomAlertDialog::Options frame;
        frame.title = title;
        frame.content = box;
        frame.actions = {dialogButton(services, QStringLiteral("Cancel"), cancel, outline),
                         dialogButton(services, QStringLiteral("OK"), submit)};
        frame.maxContentWidth = 500;
        // Keyboard and buttons share the same two functions, so Enter on an empty field keeps the
        // prompt open just as OK does.
        frame.onSubmit = submit;
        frame.onCancel = cancel;
        Q_UNUSED(rebuild);
        return new CustomAlertDialog(std::move(frame));
    };
    // Clearing must come before show, or it would dismiss the new prompt too. It also removes the
    // wrong-password dialog when Retry led here.
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("password prompt: "));
}

// Asks for the peer's password, the remember box set as the core has it.
QCoro::Task<void> enterPasswordDialog(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    // Stays empty if the read throws; the prompt then still opens, with the remember box unticked.
    std::optional<bool> remember;
    try {
        remember = co_await bundle->instance().platformFFI().ffiBind().sessionGetRemember(sid);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to read the remember flag: ") + QString::fromUtf8(e.what());
    }
    // The session can be destroyed or closed while the flag is being read, and a prompt would then
    // ask for a password nobody can use.
    if (!bundle || bundle->closed()) co_return;
    showPasswordDialog(*bundle, remember.value_or(false));
}

// The core refused the password: its message with Retry (Enter) and Cancel
// (Escape, closes the tab).
void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) {
    OverlayDialogManager &dialogs = bundle.dialogManager();
    const UiServices services = dialogs.services();
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder = [services, weak, type, title,
                                                   text](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                         QWidget *) -> QWidget * {
        // Retry does not close this dialog itself: the message stays up while the remember flag is
        // read, and showPasswordDialog then dismisses it.
        std::function<void()> retry = [weak] {
            runDetached(enterPasswordDialog(weak), QStringLiteral("password prompt: "));
        };
        // Closes the dialog first, then the connection, provided the session still exists.
        std::function<void()> cancel = [close, weak] {
            close(std::nullopt);
            if (weak) weak->closeConnection();
        };
        DialogButtonOptions outline;
        outline.isOutline = true;
        CustomAlertDialog::Options o;
        o.content = msgboxContent(services, type, title, text);
        o.actions = {dialogButton(services, QStringLiteral("Cancel"), cancel, outline),
                     dialogButton(services, QStringLiteral("Retry"), retry)};
        o.maxContentWidth = 500;
        o.onSubmit = retry;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("wrong password dialog: "));
}

} // namespace

// Picks the dialog by the event's type. The password prompt is started detached because it first
// waits for the stored remember flag, so this function returns before that prompt is up.
void handleSessionMsgBox(FFI &bundle, const EventMap &event) {
    const QString type = eventTextOr(event, "type");
    if (type == QLatin1String("input-password")) {
        runDetached(enterPasswordDialog(QPointer<FFI>(&bundle)), QStringLiteral("password prompt: "));
        return;
    }
    if (type == QLatin1String("re-input-password")) {
        wrongPasswordDialog(bundle, type, eventTextOr(event, "title"), eventTextOr(event, "text"));
        return;
    }
    // "Connected, waiting for image...": pointless once the picture is there.
    if (type == QLatin1String("success") && !bundle.waitingForImage()) return;
    // A success message gets here only while the session still waits for its image. The id is
    // written without the braces QUuid adds by default, in the same form logIn uses for its error
    // box.
    msgBox(bundle.sessionId().toString(QUuid::WithoutBraces), type, eventTextOr(event, "title"),
           eventTextOr(event, "text"), eventTextOr(event, "link"), bundle.dialogManager());
}

} // namespace velmora
