// How a session's and a window's notices reach the screen: the page that
// shows a session holds its dialog manager and hands the session a
// WindowNotices over it, so that the models' message boxes, toasts and
// loading boxes are drawn in that page.
#pragma once

#include "models/window_notices.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

class AppInstance;
class FFI;
class OverlayDialogManager;

// The notices drawn by a dialog manager; toasts go over the window that
// toastWindow answers (none: toasts are dropped).
class DialogNotices : public WindowNotices {
public:
    explicit DialogNotices(OverlayDialogManager &dialogs, std::function<QWidget *()> toastWindow = {});

    void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                const QString &link, MsgBoxOptions options = {}) override;
    QString showLoading(const QString &text, std::function<void()> onCancel = {}) override;
    void dismissByTag(const QString &tag) override;
    void dismissAll() override;
    void showToast(const QString &text, const ToastOptions &options = {}) override;

private:
    QPointer<OverlayDialogManager> dialogs_;
    std::function<QWidget *()> toastWindow_;
};

// The dialogs of one session, held by what shows the session (its page, or
// the window for a session no page shows): made with the session's words,
// told to the session as its notices while they live.
class SessionNotices : public QObject, public DialogNotices {
    Q_OBJECT
public:
    SessionNotices(FFI &bundle, QObject *parent = nullptr);
    ~SessionNotices() override;

    OverlayDialogManager &dialogs() const { return *owned_; }

    // The notices the session is told to use; for a session no page shows,
    // ones the window holds for as long as the session lives (their dialogs
    // are drawn nowhere until given an overlay).
    static SessionNotices &of(FFI &bundle);

private:
    SessionNotices(FFI &bundle, std::unique_ptr<OverlayDialogManager> dialogs, QObject *parent);

    QPointer<FFI> bundle_;
    std::unique_ptr<OverlayDialogManager> owned_;
};

// The dialog manager of a session: that of the notices it is told to use.
OverlayDialogManager &dialogsOf(FFI &bundle);

} // namespace velmora
