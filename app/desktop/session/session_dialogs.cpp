/*
 * Builds a remote session's dialogs and hands the user's answers to the core. Each show function
 * prepares a builder that captures what the dialog needs, then starts the dialog detached on the
 * session's dialog manager, so the caller does not wait for the answer. The elevation dialogs form
 * a chain: a block notice or an error can open the request, and sending the request opens the
 * waiting notice; tags made of session id and suffix let them find and replace one another.
 * Guarded pointers to the bundle are checked when a button is pressed, as the session may be gone
 * by then. The class at the end forwards to free functions.
 */
#include "desktop/session/session_dialogs.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/session/connection_dialogs.h"
#include "desktop/session/login_prompts.h"
#include "desktop/session/print_job_dialog.h"
#include "desktop/session/screenshot_dialog.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/clock.h"
#include "platform/json_input.h"
#include "utils/window_services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace velmora {
namespace {

using namespace session_dialog_parts;

// The session id in the tag keeps the dialogs of two sessions apart. Showing, looking up and
// dismissing must build the tag through here, because they find each other by the exact string:
// the id without braces followed by, for example, "-wait-uac".
QString tagOf(const FFI &bundle, const QString &suffix) {
    return bundle.sessionId().toString(QUuid::WithoutBraces) + suffix;
}

// Options with the tag set and everything else left at its default.
OverlayDialogManager::ShowOptions tagged(const QString &tag) {
    OverlayDialogManager::ShowOptions o;
    o.tag = tag;
    return o;
}

// Plain text keeps any markup in a translation from being interpreted. The font is changed on a
// copy, so it has to be set back on the label to take effect.
QLabel *smallLabel(const QString &text, int pixelSize, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

// How long the window says that the sides were switched before it goes.
constexpr int kSwitchSidesNoticeMs = 1500;

// Runs a core call of a dialog; its failures come back as message boxes of
// the core, so here they are only logged.
void call(QCoro::Task<void> task, const char *what) { runDetached(std::move(task), QString::fromLatin1(what)); }

} // namespace

// Its tag is what the other elevation dialogs go by: showOnBlockDialog stays away while it is
// open, and showElevationError removes it when the request has failed.
void showWaitUacDialog(FFI &bundle, const QString &type) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    OverlayDialogManager::Builder<bool> builder =
        [services, type](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        // The peer's prompt is answered over there: Enter does nothing here,
        // while Escape, like OK, only takes the notice away.
        std::function<void()> dismiss = [close] { close(std::nullopt); };
        return sessionDialog(
            nullptr, msgboxContent(services, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip")),
            {dialogButton(services, QStringLiteral("OK"), dismiss, okButton())}, {}, dismiss);
    };
    // Clearing has to come before showing, or the new notice would be dismissed along with the old
    // dialogs.
    dialogs.dismissAll();
    // The answer is not used: closing the notice sends nothing to the peer and leaves the
    // connection as it is.
    runDetached(dialogs.show<bool>(std::move(builder), tagged(tagOf(bundle, QLatin1String(kWaitUacTagSuffix)))),
                QStringLiteral("wait for elevation: "));
}

// Offers two ways on: wait for the remote side, or go to the elevation request. Unlike the waiting
// and request dialogs it does not dismiss what is already open.
void showOnBlockDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    // The user already asked for elevation: the peer's prompt is expected.
    if (dialogs.existing(tagOf(bundle, QLatin1String(kWaitUacTagSuffix))) ||
        dialogs.existing(tagOf(bundle, QLatin1String(kRequestElevationTagSuffix))))
        return;
    const UiServices services = dialogs.services();
    // The tip follows the translated text after one line break when the type contains "uac", as
    // "wait-uac" does, and after a blank line for other types. The match is case sensitive.
    const QString message = translateMsgText(text, services.coreTranslate, services.wording) +
                            (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
                            services.tr(QStringLiteral("request_elevation_tip"));
    // The dialog may still be open when the session is destroyed; the guarded pointer then turns
    // null, where a captured reference would dangle.
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder =
        [services, weak, type, title, message](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                               QWidget *) -> QWidget * {
        std::function<void()> wait = [close] { close(std::nullopt); };
        // This dialog is answered before the next one opens, since showRequestElevationDialog
        // begins by dismissing every dialog of the manager.
        std::function<void()> request = [close, weak] {
            close(std::nullopt);
            if (weak) showRequestElevationDialog(*weak);
        };
        // The last two arguments are the actions for Enter and Escape: Enter requests elevation,
        // Escape waits.
        return sessionDialog(nullptr, msgboxContent(services, type, title, message),
                             {dialogButton(services, QStringLiteral("Wait"), wait, outlinedButton()),
                              dialogButton(services, QStringLiteral("Request Elevation"), request)},
                             request, wait);
    };
    // The tag is built from the type, so notices of the same type in one session share a tag while
    // different types get different ones.
    runDetached(dialogs.show<bool>(std::move(builder), tagged(tagOf(bundle, QStringLiteral("-") + type))),
                QStringLiteral("blocked by the peer: "));
}

// The user picks between a prompt on the remote side and sending an administrator account. A valid
// submit starts the matching core call, closes this dialog and puts the waiting notice in its
// place; a later failure arrives through showElevationError, whose retry leads back here.
void showRequestElevationDialog(FFI &bundle) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    const QUuid sid = bundle.sessionId();
    // Choice and typed text live outside the widgets and are shared by the builder and the submit
    // action, so submit can read them without touching a widget. The fields write into the two
    // controllers.
    struct State {
        bool logon = false; // send an administrator account instead of asking the remote user
        std::shared_ptr<TextController> username = std::make_shared<TextController>();
        std::shared_ptr<TextController> password = std::make_shared<TextController>();
    };
    auto state = std::make_shared<State>();
    QPointer<FFI> weak(&bundle);

    OverlayDialogManager::Builder<bool> builder = [services, state, weak, sid](std::function<void()>,
                                                                               OverlayDialogManager::Close<bool> close,
                                                                               QWidget *) -> QWidget * {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *ask = new QRadioButton(services.tr(QStringLiteral("Ask the remote user for authentication")), box);
        ask->setObjectName(QStringLiteral("elevationAsk"));
        layout->addWidget(ask);
        auto *askTip =
            smallLabel(services.tr(QStringLiteral("Choose this if the remote account is administrator")), 13, box);
        askTip->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(askTip);
        // Both radio buttons have the same parent, so Qt makes them exclusive: checking one
        // unchecks the other. A button placed under another parent would drop out of that pairing.
        auto *logon =
            new QRadioButton(services.tr(QStringLiteral("Transmit the username and password of administrator")), box);
        logon->setObjectName(QStringLiteral("elevationLogon"));
        layout->addWidget(logon);
        (state->logon ? logon : ask)->setChecked(true);

        auto *account = new QWidget(box);
        account->setObjectName(QStringLiteral("elevationAccount"));
        auto *accountLayout = new QVBoxLayout(account);
        accountLayout->setContentsMargins(0, 8, 0, 0);
        auto *note = new QFrame(account);
        note->setObjectName(QStringLiteral("stillClickUacNote"));
        note->setFrameShape(QFrame::StyledPanel);
        // The rule selects by object name so that the border stays on this frame. QLabel derives
        // from QFrame, so a rule for the QFrame type would also put a border around the icon and
        // the text. The name here must match the object name set above.
        note->setStyleSheet(
            QStringLiteral("#stillClickUacNote { border: 1px solid palette(mid); border-radius: 8px; }"));
        auto *noteRow = new QHBoxLayout(note);
        auto *noteIcon = new QLabel(note);
        // The pixmap is drawn for the screen's pixel ratio, so that the 18 pixel icon stays sharp
        // on scaled displays.
        noteIcon->setPixmap(svgPixmap(kInfoIcon, QColor(0xFF2C8CFF), 18, note->devicePixelRatioF()));
        noteRow->addWidget(noteIcon, 0, Qt::AlignTop);
        QLabel *uacTip = smallLabel(QString(), 13, note);
        liveText(services, uacTip, QStringLiteral("still_click_uac_tip"));
        noteRow->addWidget(uacTip, 1);
        accountLayout->addWidget(note);
        DialogTextField::Options user;
        user.title = textKey("Username");
        user.hintText = textKey("elevation_username_tip");
        user.words = services;
        user.prefixIcon = svgIcon(kAccountIcon, QColor(0xFF8C8C8C));
        user.controller = state->username;
        auto *userField = new DialogTextField(user, account);
        userField->setObjectName(QStringLiteral("elevationUsername"));
        accountLayout->addWidget(userField);
        DialogPasswordField::Options pw;
        pw.controller = state->password;
        // The username is filled in first, so the password field does not ask for the focus.
        pw.autoFocus = false;
        auto *passwordField = new DialogPasswordField(services, pw, account);
        passwordField->setObjectName(QStringLiteral("elevationPassword"));
        accountLayout->addWidget(passwordField);
        // Set by hand because the toggled handler is connected further down, after the initial
        // button was checked, and so does not run for the initial state.
        account->setVisible(state->logon);
        layout->addWidget(account);

        // One connection is enough for both buttons: choosing the other one unchecks this one,
        // which arrives here with false and hides the account fields.
        QObject::connect(logon, &QRadioButton::toggled, account, [state, account](bool on) {
            state->logon = on;
            account->setVisible(on);
        });

        // The submit action can outlive the fields, so it reaches them through guarded pointers
        // when it has an error to show.
        QPointer<DialogTextField> userRef(userField);
        QPointer<DialogPasswordField> passwordRef(passwordField);
        // Input is checked before anything is sent, the username first. With the account option,
        // the name "admin" and no password, the password field gets an error and the function
        // returns: no call is made and the dialog stays open for a correction. When the remote
        // user is to be asked, the fields are not looked at.
        std::function<void()> submit = [services, state, weak, sid, close, userRef, passwordRef] {
            if (!weak) return;
            VelmoraImpl &core = weak->instance().core();
            if (state->logon) {
                // The account goes to the peer exactly as typed.
                const QString u = state->username->text();
                const QString p = state->password->text();
                if (u.isEmpty()) {
                    if (userRef) userRef->setErrorText(services.tr(QStringLiteral("Empty Username")));
                    return;
                }
                if (p.isEmpty()) {
                    if (passwordRef) passwordRef->field()->setErrorText(services.tr(QStringLiteral("Empty Password")));
                    return;
                }
                call(core.sessionElevateWithLogon(sid, u, p), "elevate with logon: ");
            } else {
                call(core.sessionElevateDirect(sid), "elevate: ");
            }
            // The calls above run detached, so the dialog closes without waiting for their result
            // and the waiting notice covers the time until the peer answers.
            close(std::nullopt);
            showWaitUacDialog(*weak, QStringLiteral("wait-uac"));
        };
        std::function<void()> cancel = [close] { close(std::nullopt); };

        return cancelOkDialog(services, CustomAlertDialog::titleLabel(services, QStringLiteral("Request Elevation")),
                              box, submit, cancel);
    };
    // Removes a block notice or an error that led here. The tag then keeps showOnBlockDialog from
    // covering this dialog while the user is typing.
    dialogs.dismissAll();
    runDetached(
        dialogs.show<bool>(std::move(builder), tagged(tagOf(bundle, QLatin1String(kRequestElevationTagSuffix)))),
        QStringLiteral("request elevation: "));
}

// Reports a failed request and offers another try, which opens a fresh request dialog with empty
// fields.
void showElevationError(FFI &bundle, const QString &type, const QString &title, const QString &text) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> weak(&bundle);
    // Compared with the text as it arrived, before any translation, and as a whole: exactly "No
    // permission" leaves just the Cancel button, while any other text adds Retry.
    const bool canRetry = text != QLatin1String("No permission");
    OverlayDialogManager::Builder<bool> builder =
        [services, weak, type, title, text, canRetry](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        std::function<void()> cancel = [close] { close(std::nullopt); };
        // Enter asks again also when the button is left out: the user may
        // still send an administrator account.
        std::function<void()> retry = [close, weak] {
            close(std::nullopt);
            if (weak) showRequestElevationDialog(*weak);
        };
        std::vector<QWidget *> actions{dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton())};
        if (canRetry) actions.push_back(dialogButton(services, QStringLiteral("Retry"), retry));
        return sessionDialog(nullptr, msgboxContent(services, type, title, text), std::move(actions), retry, cancel);
    };
    // The answer to the wait: the error takes the waiting notice's place
    // instead of standing on top of it.
    dialogs.dismissByTag(tagOf(bundle, QLatin1String(kWaitUacTagSuffix)));
    // Shown under its own type, not under the waiting tag, so a later block notice is not held
    // back by an open error.
    runDetached(dialogs.show<bool>(std::move(builder), tagged(tagOf(bundle, QStringLiteral("-") + type))),
                QStringLiteral("elevation error: "));
}

// There is nothing to confirm here, so Enter has no action. Cancel and Escape share one action
// that ends the connection too, because without the peer's acceptance the session cannot go on.
void showWaitAcceptDialog(FFI &bundle, const QString &type, const QString &title, const QString &text) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder = [services, weak, type, title,
                                                   text](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                         QWidget *) -> QWidget * {
        std::function<void()> cancel = closeWithConnection(close, weak);
        return sessionDialog(nullptr, msgboxContent(services, type, title, text),
                             {dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton())}, {}, cancel);
    };
    // The wait replaces whatever the session had on screen. It carries no tag, as none of the
    // functions here look it up.
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("wait for acceptance: "));
}

void showRestartRemoteDevice(const PeerInfo &pi, const QString &peerId, FFI &bundle) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    // For the user "admin" on the host "desk" with the peer id 123, the second line of the
    // question reads "admin@desk(123) ?".
    const QString text = services.tr(QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") +
                         pi.username + QStringLiteral("@") + pi.hostname + QStringLiteral("(") + peerId +
                         QStringLiteral(") ?");
    OverlayDialogManager::Builder<bool> builder =
        [services, text](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        std::function<void()> cancel = [close] { close(std::nullopt); };
        // The dialog just reports the answer: true for OK, no value for Cancel. The restart itself
        // is sent by the coroutine below, once the dialog is closed.
        std::function<void()> ok = [close] { close(true); };
        return cancelOkDialog(services,
                              iconTitle(services, kWarningIcon, QColor(0xFFE04F5F), textKey("Restart remote device")),
                              createDialogContent(services, text), ok, cancel);
    };
    QPointer<FFI> weak(&bundle);
    // The lambda captures nothing on purpose. The closure is destroyed when this function returns,
    // while the coroutine is still waiting for the answer; parameters are kept in the coroutine's
    // own frame, captures would dangle.
    auto answer = [](QCoro::Task<std::optional<bool>> shown, QPointer<FFI> bundle) -> QCoro::Task<void> {
        const std::optional<bool> restart = co_await shown;
        // No value counts as a no. The bundle is checked after the wait, since the session may
        // have ended while the question was open.
        if (!restart.value_or(false) || !bundle) co_return;
        const QUuid sid = bundle->sessionId();
        auto request = bundle->instance().core().sessionRestartRemoteDevice(sid);
        co_await request;
    };
    runDetached(answer(dialogs.show<bool>(std::move(builder)), weak), QStringLiteral("restart remote device: "));
}

namespace {

// Edits the stored OS password and the auto-login choice. onClose may be empty; otherwise it runs
// after the dialog was closed by either Cancel or OK.
void showOSPasswordDialog(FFI &bundle, bool loginAfter, const QString &initial, bool autoLogin,
                          std::function<void()> onClose) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    auto password = std::make_shared<TextController>(initial);
    // Shared between the check box, which changes it, and submit, which reads it. The copying
    // captures below copy the pointer, so both see the same flag.
    auto autoLoginFlag = std::make_shared<bool>(autoLogin);
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                      QWidget *) -> QWidget * {
        std::function<void()> cancel = [close, onClose] {
            close(std::nullopt);
            if (onClose) onClose();
        };
        std::function<void()> submit = [=] {
            // Without a session nothing can be stored, but the dialog still closes and onClose
            // still runs.
            if (weak) {
                VelmoraImpl &core = weak->instance().core();
                const QUuid sid = weak->sessionId();
                // Surrounding spaces are dropped: " abc " is stored and typed as "abc". Input of
                // spaces alone becomes empty; that is stored as well, but not typed into the peer.
                const QString pw = password->text().trimmed();
                call(core.sessionPeerOption(sid, QStringLiteral("os-password"), pw), "store OS password: ");
                // The choice is kept as "Y" or an empty string, which fits openSetOSPassword,
                // where any non-empty value counts as on.
                call(core.sessionPeerOption(sid, QStringLiteral("auto-login"),
                                            *autoLoginFlag ? QStringLiteral("Y") : QString()),
                     "store auto login: ");
                if (!pw.isEmpty() && loginAfter) call(core.sessionInputOsPassword(sid, pw), "OS password: ");
            }
            close(std::nullopt);
            if (onClose) onClose();
        };
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        DialogPasswordField::Options o;
        o.controller = password;
        layout->addWidget(new DialogPasswordField(services, o, box));
        layout->addWidget(
            flagCheckBox(services, textKey("Auto Login"), autoLoginFlag, QStringLiteral("autoLogin"), box));
        return cancelOkDialog(services,
                              iconTitle(services, kPasswordIcon, msgboxColor(QStringLiteral("custom-os-password")),
                                        textKey("OS Password")),
                              box, submit, cancel);
    };
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("OS password: "));
}

// The stored password and auto-login choice are read before the dialog shows.
QCoro::Task<void> openSetOSPassword(QPointer<FFI> bundle, bool loginAfter, std::optional<QString> given,
                                    std::function<void()> onClose) {
    // The bundle comes as a guarded pointer and is checked again after each wait, because the
    // session can be destroyed while an option is being read. The other arguments are taken by
    // value for the same reason: they must outlast the caller.
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    VelmoraImpl &core = bundle->instance().core();
    QString initial;
    // A given password is used even when it is empty; the stored one is read just when none was
    // given at all.
    if (given) {
        initial = *given;
    } else {
        auto stored = core.sessionGetOption(sid, QStringLiteral("os-password"));
        initial = (co_await stored).value_or(QString());
        if (!bundle) co_return;
    }
    auto autoLoginOption = core.sessionGetOption(sid, QStringLiteral("auto-login"));
    const bool autoLogin = !(co_await autoLoginOption).value_or(QString()).isEmpty();
    // A session that was closed during the reads gets no dialog, even if its object still exists.
    if (!bundle || bundle->closed()) co_return;
    showOSPasswordDialog(*bundle, loginAfter, initial, autoLogin, std::move(onClose));
}

} // namespace

// Can return before the dialog is on screen, as the stored options are read first.
void showSetOSPassword(FFI &bundle, bool loginAfter, std::optional<QString> osPassword, std::function<void()> onClose) {
    runDetached(openSetOSPassword(QPointer<FFI>(&bundle), loginAfter, std::move(osPassword), std::move(onClose)),
                QStringLiteral("OS password: "));
}

// Parses the list, preselects its first entry and sends the chosen id to the core when the user
// connects.
void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text, const QString &sessionsJson) {
    QStringList sids, names;
    try {
        const auto list = parseJsonInput<nlohmann::ordered_json>(sessionsJson.toStdString());
        // Valid JSON that is not a list takes the same path as a parse error: it is logged and
        // leaves the lists empty.
        if (!list.is_array()) throw std::invalid_argument("not a list");
        for (const auto &entry : list) {
            if (!entry.is_object()) continue;
            // Inside the loop this reader hides the dialog's text parameter. A missing key or a
            // value that is not a string gives an empty string, so an entry with the number 2 as
            // "sid" is kept with an empty id.
            auto text = [&](const char *key) {
                auto it = entry.find(key);
                return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                            : QString();
            };
            // Both lists grow together for each object, so the same index always refers to the
            // same session.
            sids << text("sid");
            names << text("name");
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to decode the Windows sessions: ") + QString::fromUtf8(e.what());
    }
    // Leaving before dismissAll keeps the dialogs already on screen when there is nothing to
    // choose from.
    if (sids.isEmpty()) return;

    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    // Starts with the first id, so Connect has a valid choice even if the user does not touch the
    // list.
    auto selected = std::make_shared<QString>(sids.first());
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder =
        [services, weak, title, text, sids, names,
         selected](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(msgboxContent(services, QString(), title, text, box));
        auto *choice = new QComboBox(box);
        choice->setObjectName(QStringLiteral("windowsSessions"));
        // The user sees the name; the id travels along as the item's data and is what gets sent.
        for (qsizetype i = 0; i < sids.size(); ++i) choice->addItem(names.at(i), sids.at(i));
        choice->setCurrentIndex(int(sids.indexOf(*selected)));
        // The box itself is the context object, so the connection ends with it and the handler
        // cannot run on a deleted box.
        QObject::connect(choice, &QComboBox::currentIndexChanged, choice,
                         [choice, selected](int) { *selected = choice->currentData().toString(); });
        layout->addWidget(choice);
        // The id is read when the button is pressed, which gives the latest choice rather than the
        // one from when the dialog was built.
        std::function<void()> connect = [weak, selected, close] {
            if (weak) {
                const QUuid sid = weak->sessionId();
                call(weak->instance().core().sessionSendSelectedSessionId(sid, *selected), "select session: ");
            }
            close(std::nullopt);
        };
        // The connection waits on the choice: Cancel (and Escape) gives it up
        // instead of leaving the user in front of a box that cannot be left.
        std::function<void()> cancel = closeWithConnection(close, weak);
        return sessionDialog(nullptr, box,
                             {dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton()),
                              dialogButton(services, QStringLiteral("Connect"), connect)},
                             connect, cancel);
    };
    // The choice has to be made before the session goes on, so it replaces the other dialogs.
    dialogs.dismissAll();
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("Windows sessions: "));
}

// After a yes, the sides are switched, a notice stays up for a moment and the local connection is
// closed.
void showConfirmSwitchSidesDialog(FFI &bundle, const QString &peerId) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> weak(&bundle);
    OverlayDialogManager::Builder<bool> builder = [services, weak, peerId](std::function<void()>,
                                                                           OverlayDialogManager::Close<bool> close,
                                                                           QWidget *) -> QWidget * {
        std::function<void()> cancel = [close] { close(std::nullopt); };
        std::function<void()> ok = [weak, peerId, close] {
            // Closing first takes the question away before the loading notice appears on the same
            // manager.
            close(std::nullopt);
            // Like the restart coroutine, this one gets its data as parameters, because the lambda
            // object is gone once the action returns.
            auto switchSides = [](QPointer<FFI> bundle, QString peer) -> QCoro::Task<void> {
                if (!bundle) co_return;
                // The window is guarded separately from the bundle: the session may disappear
                // during the switch, and the window is still needed afterwards to close the
                // connection.
                QPointer<AppInstance> window(&bundle->instance());
                const QUuid sid = bundle->sessionId();
                // What happens next is said before the window goes: the
                // peer takes over this desktop.
                OverlayDialogManager &dialogs = dialogsOf(*bundle);
                // Taken before the first wait, as the dialog manager is reached through the
                // bundle, which may not exist later.
                std::shared_ptr<UiClock> clock = dialogs.services().clock;
                dialogs.showLoading(QStringLiteral("switch_sides_tip"), {});
                auto request = bundle->instance().core().sessionSwitchSides(sid);
                co_await request;
                // The notice stays for 1500 ms after the request has finished. Without a clock
                // this pause is skipped and the connection is closed at once.
                if (clock && window) co_await delayOn(*clock, kSwitchSidesNoticeMs);
                // Checked again because the window can go away during the pause. The peer id was
                // copied into the coroutine, so the bundle is not needed here.
                if (window) co_await window->windowServices().closeConnection(peer);
            };
            runDetached(switchSides(weak, peerId), QStringLiteral("switch sides: "));
        };
        return sessionDialog(nullptr,
                             msgboxContent(services, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                           QStringLiteral("Please confirm if you want to share your desktop?")),
                             {dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton()),
                              dialogButton(services, QStringLiteral("OK"), ok)},
                             ok, cancel);
    };
    // The answer is not used here, since the OK action starts the switch itself.
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("switch sides: "));
}

// ---- the message-box handling's view of these dialogs ----

void DesktopSessionDialogs::enterPasswordDialog(FFI &bundle) { velmora::enterPasswordDialog(bundle); }
// The namespace in front of the call is required in these forwarders: inside the member, the bare
// name would find the member itself and call it again without end.
void DesktopSessionDialogs::wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title,
                                                const QString &text) {
    velmora::wrongPasswordDialog(bundle, type, title, text);
}
void DesktopSessionDialogs::enter2FaDialog(FFI &bundle, const QString &error) {
    velmora::enter2FaDialog(bundle, error);
}
void DesktopSessionDialogs::enterUserLoginDialog(FFI &bundle, const QString &error) {
    velmora::enterUserLoginDialog(bundle, error);
}
void DesktopSessionDialogs::enterUserLoginAndPasswordDialog(FFI &bundle, const QString &error) {
    velmora::enterUserLoginAndPasswordDialog(bundle, error);
}
void DesktopSessionDialogs::showWaitAcceptDialog(FFI &bundle, const QString &type, const QString &title,
                                                 const QString &text) {
    velmora::showWaitAcceptDialog(bundle, type, title, text);
}
void DesktopSessionDialogs::showOnBlockDialog(FFI &bundle, const QString &type, const QString &title,
                                              const QString &text) {
    velmora::showOnBlockDialog(bundle, type, title, text);
}
// Reaches the same function that the elevation request calls after submitting, so both ways lead
// to the same tag and a single error handler clears either.
void DesktopSessionDialogs::showWaitUacDialog(FFI &bundle, const QString &type) {
    velmora::showWaitUacDialog(bundle, type);
}
void DesktopSessionDialogs::showElevationError(FFI &bundle, const QString &type, const QString &title,
                                               const QString &text) {
    velmora::showElevationError(bundle, type, title, text);
}
// When the list yields no entries, this returns without a dialog and the caller gets no sign of
// it.
void DesktopSessionDialogs::showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text,
                                                      const QString &sessionsJson) {
    velmora::showWindowsSessionsDialog(bundle, title, text, sessionsJson);
}

void DesktopSessionDialogs::showPrintJobDialog(FFI &bundle, const EventMap &job) {
    velmora::showPrintJobDialog(bundle, job);
}
void DesktopSessionDialogs::showScreenshotActions(FFI &bundle) { velmora::showScreenshotActions(bundle); }
// Not a coroutine itself: it passes on the task, and the caller waits on that for the result. The
// message is moved along, as it is not needed here afterwards.
QCoro::Task<bool> DesktopSessionDialogs::showConnEndAuditDialogCloseCanceled(FFI &bundle,
                                                                             std::optional<ConnEndMessage> message) {
    return velmora::showConnEndAuditDialogCloseCanceled(bundle, std::move(message));
}

void DesktopSessionDialogs::showRelayHintDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                                                const QString &body) {
    velmora::showRelayHintDialog(bundle, sessionId, type, title, body);
}

// The session id is passed on as given, separately from the bundle; it is not compared with the
// bundle's own id here.
void DesktopSessionDialogs::showWaitingForImageDialog(FFI &bundle, QUuid sessionId, const QString &type,
                                                      const QString &title, const QString &text) {
    velmora::showWaitingForImageDialog(bundle, sessionId, type, title, text);
}

} // namespace velmora
