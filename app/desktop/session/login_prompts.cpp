/*
 * Asks the user for what a peer wants before it lets a session in: the connection password, a
 * remote OS account, both, or a two-factor code. The password and account prompts describe their
 * fields in ConnectDialogFields and pass through openConnectDialog, which may wait for the core,
 * to showConnectDialog. Submitting starts logIn in the background and puts a "Logging in..."
 * spinner in the prompt's place. Prompts clear the session's other dialogs before they appear.
 * Callbacks and coroutines hold the session by QPointer, because it can end while a dialog is open
 * or a core call is running.
 */
#include "desktop/session/login_prompts.h"

#include "common/ui_services.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/connection_password_input.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace velmora {
namespace {

using namespace session_dialog_parts;

QString sidText(const FFI &bundle) { return bundle.sessionId().toString(QUuid::WithoutBraces); }

// A description above a block of fields: at most three lines.
QLabel *descriptionLabel(const UiServices &services, const QString &key, const char *name) {
    // Created without a parent; the layout it is added to gives it one.
    auto *label = new QLabel;
    liveText(services, label, key);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(16);
    label->setFont(f);
    // Three line spacings plus 2 pixels: with a line spacing of 19 the limit is 59, and longer
    // text is cut off. The metrics come from the 16 pixel font set above, so a change of size
    // carries over.
    label->setMaximumHeight(QFontMetrics(f).lineSpacing() * 3 + 2);
    return label;
}

// "Logging in..." until the core's next message replaces it; its Cancel
// closes the session's tab.
void showLoggingIn(FFI &bundle) {
    // The cancel callback can run after the session's bundle is gone, hence the weak pointer.
    QPointer<FFI> weak(&bundle);
    dialogsOf(bundle).showLoading(QStringLiteral("Logging in..."), [weak] {
        if (weak) weak->closeConnection();
    });
}

// Logs the session in through the window's global bundle; a call the core
// refuses is shown instead of a spinner that would never end.
QCoro::Task<void> logIn(QPointer<FFI> bundle, QString osUsername, QString osPassword, QString password, bool remember) {
    // The arguments are taken by value because the coroutine outlives the dialog they were typed
    // in; references would dangle once it suspends.
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    QString error;
    try {
        FFI &global = bundle->instance().globalFFI();
        // Both the call and the wait for it lie in the try block, so an immediate refusal and a
        // later failure end in the same error text.
        auto login = global.login(osUsername, osPassword, sid, password, remember);
        co_await login;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // On success nothing is shown here: the spinner stays up until the next message arrives.
    if (error.isEmpty()) co_return;
    qDebug().noquote() << QStringLiteral("Failed to log in: ") + error;
    // The wait may have lasted long enough for the session to close or be destroyed, so the first
    // check no longer holds and a closed session gets no error box.
    if (!bundle || bundle->closed()) co_return;
    // The core's error is shown as it came; only the lead-in is worded.
    const QString text =
        dialogsOf(*bundle).services().tr(QStringLiteral("Failed to log in")) + QStringLiteral(": ") + error;
    msgBox(sidText(*bundle), QStringLiteral("error"), QStringLiteral("Login Error"), text, QString(),
           dialogsOf(*bundle));
}

// Callers fill this with designated initialisers, which C++ requires in declaration order, so
// moving a member breaks them. The empty braces let callers leave out the texts.
struct ConnectDialogFields {
    bool osAccount = false;     // the remote OS user name and password
    bool password = false;      // the connection password
    QString osAccountDescTip{}; // key of the text above the OS account fields
    QString error{};            // the peer's answer to the last attempt (a key)
};

// The OS user name typed last in a session, kept on its bundle so that a
// prompt the peer sends again after a wrong answer starts from it: only
// the secret was wrong, or may have been.
class OsAccountMemory : public QObject {
public:
    using QObject::QObject;
    static OsAccountMemory &of(FFI &bundle) {
        auto *memory = bundle.findChild<OsAccountMemory *>(QString(), Qt::FindDirectChildrenOnly);
        return memory ? *memory : *new OsAccountMemory(&bundle);
    }
    QString username;
};

// The peer's word on the last attempt, above the fields, in the error colour.
QLabel *attemptErrorLabel(const UiServices &services, const QString &error, QWidget *parent) {
    // The text can come from the peer, so the label is set to plain text and markup in it is shown
    // as typed instead of being rendered.
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("loginError"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    liveText(services, label, error);
    label->setStyleSheet(QStringLiteral("color: #E04F5F;"));
    label->setContentsMargins(0, 0, 0, 8);
    return label;
}

// The controllers, the remember flag and the error holder are shared pointers that the callbacks
// copy. They must be, since this function returns while the dialog is still open and its fields
// and submit still need them.
void showConnectDialog(FFI &bundle, ConnectDialogFields fields, bool remember) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    // A null controller means that its block is not asked for. The builder and submit test these
    // pointers instead of the fields' flags, so the two cannot drift apart.
    auto osUsername =
        fields.osAccount ? std::make_shared<TextController>(OsAccountMemory::of(bundle).username) : nullptr;
    auto osPassword = fields.osAccount ? std::make_shared<TextController>() : nullptr;
    auto password = fields.password ? std::make_shared<TextController>() : nullptr;
    auto rememberFlag = std::make_shared<bool>(remember);
    // The handler below is connected before the error label exists. The shared holder lets the
    // builder fill the label in later, and the QPointer inside turns null when the dialog deletes
    // it.
    auto usernameError = std::make_shared<QPointer<QLabel>>();
    QPointer<FFI> weak(&bundle);

    // The handler captures the label holder and not the controller: a shared pointer to the
    // controller inside its own connection would keep it alive for good.
    if (osUsername) {
        // Typing again takes the "Empty Username" error away.
        QObject::connect(osUsername.get(), &TextController::textChanged, osUsername.get(), [usernameError] {
            if (*usernameError && !(*usernameError)->text().isEmpty()) {
                (*usernameError)->clear();
                (*usernameError)->hide();
            }
        });
    }

    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        std::function<void()> submit = [=] {
            // The user name is checked before the password, so with both missing the "Empty
            // Username" error is what appears. A name of blanks counts as empty, and " admin " is
            // sent as "admin". A blank OS password is not stopped.
            if (osUsername && osUsername->text().trimmed().isEmpty()) {
                if (*usernameError) {
                    (*usernameError)->setText(services.tr(QStringLiteral("Empty Username")));
                    (*usernameError)->show();
                }
                return;
            }
            // Blocks that were not asked for give empty strings, so one login call serves all
            // three kinds of prompt.
            const QString user = osUsername ? osUsername->text().trimmed() : QString();
            const QString osPw = osPassword ? osPassword->text().trimmed() : QString();
            const QString pw = password ? password->text().trimmed() : QString();
            if (password && pw.isEmpty()) return; // the prompt stays until a password is typed
            if (!weak) return;
            if (osUsername) OsAccountMemory::of(*weak).username = user;
            // The typed values are copied into the coroutine here, before the dialog that holds
            // them closes.
            runDetached(logIn(weak, user, osPw, pw, *rememberFlag), QStringLiteral("login: "));
            // The dialog closes without a result: what was typed has already gone to logIn, and
            // the detached show has no one waiting for an answer.
            close(std::nullopt);
            showLoggingIn(*weak);
        };
        std::function<void()> cancel = closeWithConnection(close, weak);

        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (!fields.error.isEmpty()) layout->addWidget(attemptErrorLabel(services, fields.error, box));
        // Both controllers are created under the same condition, so they are either both set or
        // both null.
        if (osUsername && osPassword) {
            if (!fields.osAccountDescTip.isEmpty()) {
                layout->addWidget(descriptionLabel(services, fields.osAccountDescTip, "osAccountTip"));
                layout->addSpacing(8);
            }
            DialogTextField::Options user;
            user.title = textKey("Username");
            user.words = services;
            user.prefixIcon = svgIcon(kAccountIcon, QColor(0xFF8C8C8C));
            user.controller = osUsername;
            auto *userField = new DialogTextField(user, box);
            userField->setObjectName(QStringLiteral("osUsernameField"));
            layout->addWidget(userField);
            auto *error = new QLabel(box);
            error->setObjectName(QStringLiteral("usernameError"));
            error->setTextFormat(Qt::PlainText);
            error->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont f = error->font();
            f.setPixelSize(12);
            error->setFont(f);
            error->setStyleSheet(QStringLiteral("color: #E04F5F;"));
            // Hidden until submit finds the user name empty, so the label takes no room in the
            // layout before that.
            error->hide();
            *usernameError = error;
            layout->addWidget(error);
            DialogPasswordField::Options os;
            os.controller = osPassword;
            // Back after a wrong answer: the user name stands, the secret is asked.
            os.autoFocus = !osUsername->text().isEmpty();
            auto *osField = new DialogPasswordField(services, os, box);
            osField->setObjectName(QStringLiteral("osPasswordField"));
            layout->addWidget(osField);
        }
        // The gap belongs between the two blocks, so it is added only when both are shown.
        if (osUsername && password) layout->addSpacing(12);
        if (password) {
            layout->addWidget(descriptionLabel(services, textKey("verify_velmora_password_tip"), "passwordTip"));
            layout->addSpacing(8);
            DialogPasswordField::Options o;
            o.controller = password;
            // The OS password field asks for focus only when there is a user name controller, and
            // this one only when there is none, so the two password fields never compete for it.
            o.autoFocus = !osUsername;
            auto *field = new DialogPasswordField(services, o);
            field->setObjectName(QStringLiteral("connectionPasswordField"));
            layout->addWidget(new ConnectionPasswordInput(field, box));
            // The box and submit share this flag, so the value sent is the one in force when the
            // user submits.
            layout->addWidget(flagCheckBox(services, textKey("Remember password"), rememberFlag,
                                           QStringLiteral("rememberPassword"), box));
        }

        return cancelOkDialog(services,
                              iconTitle(services, kPasswordIcon, msgboxColor(QStringLiteral("input-password")),
                                        textKey("Password Required")),
                              box, submit, cancel);
    };
    // Must come before the show, or the new prompt would be dismissed with the rest. It also takes
    // away a "Logging in..." spinner left by an earlier attempt.
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("login prompt: "));
}

// Reads the session's remember flag first when the connection password is
// asked for; no answer counts as false.
QCoro::Task<void> openConnectDialog(QPointer<FFI> bundle, ConnectDialogFields fields) {
    // Nothing is on screen while this waits for the core, so the prompt appears with its check box
    // already in the right state.
    if (!bundle) co_return;
    bool remember = false;
    // Without a password field there is no check box to preset, so the core is not asked and
    // remember stays false.
    if (fields.password) {
        const QUuid sid = bundle->sessionId();
        try {
            auto ask = bundle->instance().core().sessionGetRemember(sid);
            remember = (co_await ask).value_or(false);
        } catch (const std::exception &e) {
            // A failed read must not keep the user from logging in: it is logged and the prompt
            // opens with the box unticked.
            qDebug().noquote() << QStringLiteral("Failed to read the remember flag: ") + QString::fromUtf8(e.what());
        }
    }
    // Checked again because the session may have closed during the wait; a prompt must not open
    // for it then.
    if (!bundle || bundle->closed()) co_return;
    showConnectDialog(*bundle, fields, remember);
}

// Turns the reference into a weak pointer before the coroutine starts and moves the fields into
// it, so nothing of the caller's is needed after this returns.
void connectDialog(FFI &bundle, ConnectDialogFields fields) {
    runDetached(openConnectDialog(QPointer<FFI>(&bundle), std::move(fields)), QStringLiteral("login prompt: "));
}

} // namespace

// Carries no error text; wrongPasswordDialog reports a refused password and leads back here on
// Retry.
void enterPasswordDialog(FFI &bundle) { connectDialog(bundle, {.password = true}); }

// Asks for the OS account alone, so the login goes out with an empty connection password and
// remember = false.
void enterUserLoginDialog(FFI &bundle, const QString &error) {
    connectDialog(bundle, {.osAccount = true, .osAccountDescTip = textKey("terminal-admin-login-tip"), .error = error});
}

// Asks for both secrets in one dialog. The connection password must be filled in before submit
// goes on, while the OS password may stay blank.
void enterUserLoginAndPasswordDialog(FFI &bundle, const QString &error) {
    connectDialog(
        bundle,
        {.osAccount = true, .password = true, .osAccountDescTip = textKey("terminal-admin-login-tip"), .error = error});
}

void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> weak(&bundle);
    // The strings are captured by copy, since the references passed in may end before the dialog
    // is built or answered.
    OverlayDialogManager::Builder<bool> builder = [services, weak, type, title,
                                                   text](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                         QWidget *) -> QWidget * {
        // The password dialog closes every dialog first, this one included.
        std::function<void()> retry = [weak] {
            // The new prompt first waits for the remember flag, so this dialog stays visible until
            // showConnectDialog clears it.
            if (weak) enterPasswordDialog(*weak);
        };
        std::function<void()> cancel = closeWithConnection(close, weak);
        // Retry and Cancel are passed twice: as the buttons' actions and as the dialog's own
        // submit and cancel.
        return sessionDialog(nullptr, msgboxContent(services, type, title, text),
                             {dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton()),
                              dialogButton(services, QStringLiteral("Retry"), retry)},
                             retry, cancel);
    };
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("wrong password dialog: "));
}

void enter2FaDialog(FFI &bundle, const QString &error) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    const QUuid sid = bundle.sessionId();
    // Read once, before the dialog is built: it decides both whether the check box is shown and
    // whether its value may be sent.
    const bool trustOffered = bundle.instance().core().sessionGetEnableTrustedDevices(sid);
    auto code = std::make_shared<TextController>();
    auto trust = std::make_shared<bool>(false);
    QPointer<FFI> weak(&bundle);

    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        // Enter submits whatever was typed; only the button waits for six digits.
        std::function<void()> submit = [=] {
            if (!weak) return;
            try {
                // Surrounding blanks are removed, so a pasted " 123456 " is sent as "123456".
                // Trust is sent as true only if it was offered and ticked.
                weak->instance().globalFFI().send2FA(sid, code->text().trimmed(), trustOffered && *trust);
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to send the code: ") + QString::fromUtf8(e.what());
                // Returns before the close, so after a failed send the dialog and the typed code
                // stay and the user can try again.
                return;
            }
            close(std::nullopt);
            showLoggingIn(*weak);
        };
        std::function<void()> cancel = closeWithConnection(close, weak);
        QPushButton *ok = dialogButton(services, QStringLiteral("OK"), submit);
        // The code starts empty and textChanged has not fired yet, so the button has to begin
        // disabled; the handler below enables it.
        ok->setEnabled(false);
        QPointer<QPushButton> okButtonRef(ok);

        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!error.isEmpty()) layout->addWidget(attemptErrorLabel(services, error, box));
        Dialog2FaField::Options o;
        o.controller = code;
        o.title = textKey("Verification code");
        auto *field = new Dialog2FaField(services, o, box);
        QPointer<Dialog2FaField> fieldRef(field);
        // The field is the connection's context, so the handler goes away with the dialog even if
        // the shared controller lives longer. It also runs when text is deleted, which disables
        // the button again.
        QObject::connect(code.get(), &TextController::textChanged, field, [fieldRef, okButtonRef] {
            if (fieldRef && okButtonRef) okButtonRef->setEnabled(fieldRef->isReady());
        });
        layout->addWidget(field);
        if (trustOffered) {
            layout->addWidget(
                flagCheckBox(services, textKey("Trust this device"), trust, QStringLiteral("trustThisDevice"), box));
        }

        DialogButtonOptions outlineBodyColour = outlinedButton();
        outlineBodyColour.styleSheet = QStringLiteral("QPushButton { color: palette(window-text); }");
        return sessionDialog(CustomAlertDialog::titleLabel(services, QStringLiteral("enter-2fa-title")), box,
                             {dialogButton(services, QStringLiteral("Cancel"), cancel, outlineBodyColour), ok}, submit,
                             cancel);
    };
    // Clears a spinner or an earlier code prompt first, so a code asked for again after a wrong
    // answer does not stack a second dialog on the old one.
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("two-factor prompt: "));
}

} // namespace velmora
