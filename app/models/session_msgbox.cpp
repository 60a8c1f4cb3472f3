/*
 * Turns a session's message event into a dialog of its window. The two password types open a
 * prompt built here, whose OK button starts a detached login with the typed text; other types go
 * to the general message box, except a success box that arrives when no image is awaited. The
 * event handler picks the path, and the prompt's content and button builders share the typed
 * password and the checkbox state.
 */
#include "models/session_msgbox.h"

#include "common/common.h"
#include "common/widgets/dialog.h"
#include "generated_bridge/velmora_impl.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace velmora {
namespace {

// Asks for the peer's password and logs the session in with it.
void showPasswordPrompt(FFI &bundle, bool retry) {
    OverlayDialogManager &dialogs = bundle.dialogManager();
    dialogs.dismissAll();
    const UiServices services = dialogs.services();
    // Both builders and the checkbox handler hold these by shared pointer, since they run after
    // this function has returned and OK must read what the content wrote.
    auto password = std::make_shared<TextController>();
    auto remember = std::make_shared<bool>(false);
    QPointer<AppInstance> app(&bundle.instance());
    const QUuid sid = bundle.sessionId();

    auto content = [services, password, remember, retry]() -> QWidget * {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        if (retry) {
            auto *error = new QLabel(services.tr(QStringLiteral("Wrong Password")), box);
            error->setTextFormat(Qt::PlainText);
            error->setObjectName(QStringLiteral("passwordError"));
            QPalette p = error->palette();
            p.setColor(QPalette::WindowText, QColor(0xE0, 0x4F, 0x5F));
            error->setPalette(p);
            layout->addWidget(error);
        }
        DialogPasswordField::Options o;
        o.controller = password;
        layout->addWidget(new DialogPasswordField(services, o, box));
        auto *check = new QCheckBox(services.tr(QStringLiteral("Remember password")), box);
        // Read from the shared flag, not set to a fixed false, so content built a second time
        // keeps the user's tick.
        check->setChecked(*remember);
        QObject::connect(check, &QCheckBox::toggled, [remember](bool on) { *remember = on; });
        layout->addWidget(check);
        return box;
    };
    auto buttons = [services, password, remember, app, sid](std::function<void()> close) {
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *cancel = dialogButton(services, QStringLiteral("Cancel"), close, outline);
        auto *ok = dialogButton(services, QStringLiteral("OK"), [close, password, remember, app, sid] {
            close();
            // The click can come long after the prompt was opened, so the instance is held weakly
            // and checked; the session id was copied for the same reason.
            if (!app) return;
            runDetached(app->platformFFI().ffiBind().sessionLogin(sid, QString(), QString(), password->text(), *remember),
                        QStringLiteral("session login: "));
        });
        return std::vector<QWidget *>{cancel, ok};
    };
    msgBoxCommon(dialogs, QStringLiteral("Password Required"), content, buttons);
}

} // namespace

void handleSessionMsgBox(FFI &bundle, const EventMap &event) {
    const QString type = eventTextOr(event, "type");
    if (type == QLatin1String("input-password") || type == QLatin1String("re-input-password")) {
        // "re-input-password" starts with "re-" and so adds the "Wrong Password" line;
        // "input-password" shows the prompt without it.
        showPasswordPrompt(bundle, type.startsWith(QLatin1String("re-")));
        return;
    }
    // "Connected, waiting for image...": pointless once the picture is there.
    if (type == QLatin1String("success") && !bundle.waitingForImage()) return;
    msgBox(bundle.sessionId().toString(QUuid::WithoutBraces), type, eventTextOr(event, "title"), eventTextOr(event, "text"),
           eventTextOr(event, "link"), bundle.dialogManager());
}

} // namespace velmora
