/*
 * Carries message boxes, loading boxes and toasts from the models to an overlay dialog manager. A
 * SessionNotices owns the manager of one session and registers itself with that session on
 * construction; its destructor takes the registration back. When a session has no such notices
 * yet, of() creates a set parented to the app instance, and a page that later makes its own
 * replaces it. Sessions, managers and the app instance are held through QPointer, so calls that
 * come after one of them is gone do nothing.
 */
#include "desktop/session_notices.h"

#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "desktop/instance_services.h"
#include "models/input_model.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"

namespace velmora {

DialogNotices::DialogNotices(OverlayDialogManager &dialogs, std::function<QWidget *()> toastWindow)
    : dialogs_(&dialogs), toastWindow_(std::move(toastWindow)) {}

void DialogNotices::msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                           const QString &link, MsgBoxOptions options) {
    if (dialogs_) velmora::msgBox(sessionId, type, title, text, link, *dialogs_, std::move(options));
}

QString DialogNotices::showLoading(const QString &text, std::function<void()> onCancel) {
    // The tag returned is what dismissByTag takes; it is empty when the manager is gone and no box
    // was opened.
    return dialogs_ ? dialogs_->showLoading(text, std::move(onCancel)) : QString();
}

void DialogNotices::dismissByTag(const QString &tag) {
    if (dialogs_) dialogs_->dismissByTag(tag);
}

void DialogNotices::dismissAll() {
    if (dialogs_) dialogs_->dismissAll();
}

void DialogNotices::showToast(const QString &text, const ToastOptions &options) {
    // Without a window the toast is dropped.
    QWidget *window = toastWindow_ ? toastWindow_() : nullptr;
    if (dialogs_ && window) velmora::showToast(window, dialogs_->services(), text, options);
}

namespace {

std::function<QWidget *()> windowOf(AppInstance &instance) {
    QPointer<AppInstance> app(&instance);
    // Looked up at each toast, so a window created or closed later is taken into account.
    return [app]() -> QWidget * { return app && app->hasWindow() ? &app->window() : nullptr; };
}

std::unique_ptr<OverlayDialogManager> sessionDialogs(FFI &bundle) {
    QPointer<FFI> session(&bundle);
    // A link in a session's box says so when it cannot be opened.
    return std::make_unique<OverlayDialogManager>(withLinkNotices(bundle.uiServices()), [session] {
        // Game input lets the mouse and keys go before any dialog.
        if (!session) return;
        session->inputModel().gameMode().stop();
        if (session->onBeforeDialog) session->onBeforeDialog();
    });
}

} // namespace

SessionNotices::SessionNotices(FFI &bundle, QObject *parent) : SessionNotices(bundle, sessionDialogs(bundle), parent) {}

// The bases are initialised before the members, so the manager is still reachable through dialogs
// here and only afterwards moves into owned_.
SessionNotices::SessionNotices(FFI &bundle, std::unique_ptr<OverlayDialogManager> dialogs, QObject *parent)
    : QObject(parent), DialogNotices(*dialogs, windowOf(bundle.instance())), bundle_(&bundle),
      owned_(std::move(dialogs)) {
    // A page that takes over a session no page showed before replaces the
    // notices the window held for it.
    WindowNotices *before = bundle.notices();
    bundle.setNotices(this);
    // Being parented to the app instance marks notices made by of(); those of another page are
    // left to their owner. The new registration is already in place, so the old object's
    // destructor finds a different one and leaves it alone.
    if (auto *held = dynamic_cast<SessionNotices *>(before); held && held->parent() == &bundle.instance())
        held->deleteLater();
}

SessionNotices::~SessionNotices() {
    // Clears the registration only if it is still ours, because a newer page may have registered
    // itself meanwhile.
    if (bundle_ && bundle_->notices() == this) bundle_->setNotices(nullptr);
}

SessionNotices &SessionNotices::of(FFI &bundle) {
    if (auto *bound = dynamic_cast<SessionNotices *>(bundle.notices())) return *bound;
    // The constructor registers the new object with the session, so the next call finds it through
    // the cast above and makes no second one.
    auto *held = new SessionNotices(bundle, &bundle.instance());
    QObject::connect(&bundle, &QObject::destroyed, held, &QObject::deleteLater);
    return *held;
}

OverlayDialogManager &dialogsOf(FFI &bundle) { return SessionNotices::of(bundle).dialogs(); }

} // namespace velmora
