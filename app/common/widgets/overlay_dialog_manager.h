// The dialog manager of a window or session page and the dialogs it shows.
//
// A dialog is a child widget laid over the page that owns the manager (its
// overlay), modal over that page only: a dimming mask catches the mouse and
// the keys, the dialog sits in the middle of it.
#pragma once

#include "common/ui_services.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

// How a dialog of an overlay dialog manager is shown. Outside the class: a
// nested struct with member initializers cannot be a default argument of
// its enclosing class's members.
struct OverlayShowOptions {
    std::optional<QString> tag;
    bool backDismiss = false;
    bool clickMaskDismiss = false;
    // The view covers the whole overlay and draws its own dimming; the mask
    // stays clear and only keeps the mouse and the keys from the page.
    bool coverOverlay = false;
};

class OverlayDialogManager;
class DialogBase;

// The overlay a manager draws into: the page's overlay widget while it
// exists, else the window's root overlay (the fallback), else none.
class OverlayKeyState {
public:
    explicit OverlayKeyState(QWidget *overlay = nullptr) : overlay_(overlay) {}
    virtual ~OverlayKeyState() = default;

    void setOverlay(QWidget *overlay) { overlay_ = overlay; }
    void setFallback(std::function<QWidget *()> fallback) { fallback_ = std::move(fallback); }
    QWidget *state() const;

private:
    QPointer<QWidget> overlay_;
    std::function<QWidget *()> fallback_;
};

class DialogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// The one-shot result of a dialog and the coroutine waiting for it.
template <typename T> struct Completion {
    bool done = false;
    std::optional<T> value;
    std::coroutine_handle<> waiter;

    // Completes once; the waiter resumes on a later turn of the event loop,
    // after the closing code has finished.
    bool complete(std::optional<T> result) {
        if (done) return false;
        done = true;
        value = std::move(result);
        if (auto h = std::exchange(waiter, {})) resumeLater(h);
        return true;
    }
};

template <typename T> struct CompletionAwaiter {
    std::shared_ptr<Completion<T>> completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { completion->waiter = h; }
    std::optional<T> await_resume() { return std::move(completion->value); }
};

// The overlay entry of one dialog: a dimming mask over the whole overlay
// that holds the dialog's view in its middle and keeps the mouse and the keys
// from the page below.
class DialogMask : public QWidget {
    Q_OBJECT
public:
    DialogMask(QWidget *overlay, std::function<QWidget *(QWidget *)> buildView, bool clickMaskDismiss,
               std::function<void()> closeNone, bool coverOverlay = false);
    ~DialogMask() override;

    // Builds the view again (the dialog keeps its state in the builder's
    // captured values).
    void rebuild();
    QWidget *view() const { return view_; }
    // Runs when the entry goes away before its dialog was closed.
    std::function<void()> onLost;
    std::shared_ptr<DialogBase> dialog; // keeps the dialog while it is drawn
    // What held the keyboard before the box came (on the page, or in a box
    // below): it gets it back when the box goes.
    QPointer<QWidget> previousFocus;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void placeView();

    std::function<QWidget *(QWidget *)> buildView_;
    bool clickMaskDismiss_;
    std::function<void()> closeNone_;
    bool coverOverlay_;
    QPointer<QWidget> view_;
};

} // namespace detail

// One open dialog: its result and the overlay entry that draws it.
class DialogBase {
public:
    virtual ~DialogBase() = default;
    virtual bool isCompleted() const = 0;
    // Completes with no value (if not yet) and removes the overlay entry.
    virtual void completeNone() = 0;
    QWidget *entry() const;

protected:
    void removeEntry();

private:
    friend class OverlayDialogManager;
    QPointer<detail::DialogMask> entry_;
};

template <typename T> class Dialog : public DialogBase {
public:
    Dialog() : completion_(std::make_shared<detail::Completion<T>>()) {}
    // Completes the future (only the first time) and removes the entry.
    void complete(std::optional<T> result) {
        completion_->complete(std::move(result));
        removeEntry();
    }
    bool isCompleted() const override { return completion_->done; }
    void completeNone() override { complete(std::nullopt); }
    std::shared_ptr<detail::Completion<T>> completion() const { return completion_; }

private:
    std::shared_ptr<detail::Completion<T>> completion_;
};

class OverlayDialogManager : public QObject {
    Q_OBJECT
public:
    // onShow runs every time a dialog is about to be shown.
    explicit OverlayDialogManager(UiServices services, std::function<void()> onShow = {}, QObject *parent = nullptr);
    ~OverlayDialogManager() override;

    using ShowOptions = OverlayShowOptions;

    template <typename T> using Close = std::function<void(std::optional<T>)>;
    // (rebuild, close, context) -> the dialog's view, normally a CustomAlertDialog.
    template <typename T> using Builder =
        std::function<QWidget *(std::function<void()> rebuild, Close<T> close, QWidget *context)>;

    // Shows a dialog and answers its result (none when dismissed). Showing
    // under a tag that is already open replaces that dialog: the earlier one
    // is closed with no result first, so one tag never names two dialogs.
    template <typename T> QCoro::Task<std::optional<T>> show(Builder<T> builder, ShowOptions options = {});

    void setOverlayState(std::shared_ptr<OverlayKeyState> state);
    OverlayKeyState &overlayState() const { return *overlayState_; }

    void dismissByTag(const QString &tag);
    void dismissAll();
    bool existing(const QString &tag) const;
    QStringList tags() const;

    // A loading dialog with a spinner, the text and Cancel (which closes
    // every dialog of the manager, then runs onCancel). Answers its tag.
    QString showLoading(const QString &text, std::function<void()> onCancel = {});

    // A back navigation of the window: consumed while a dialog is open; a
    // dialog shown with backDismiss closes. Answers whether it was consumed.
    bool handleBackNavigation();

    // Visibility of a session's mobile-actions bar, kept in the local UI
    // option "showMobileActions".
    bool mobileActionsOverlayVisible() const { return mobileActionsOverlayVisible_; }
    void loadMobileActionsOverlayVisible();
    void setMobileActionsOverlayVisible(bool visible, bool store = true);
    void setMobileActionsEntry(QWidget *entry) { mobileActionsEntry_ = entry; }
    void hideMobileActionsOverlay(bool store = true);

    const UiServices &services() const { return services_; }

signals:
    void mobileActionsOverlayVisibleChanged(bool visible);

private:
    struct OpenDialog {
        QString tag;
        std::shared_ptr<DialogBase> dialog;
    };

    QString nextTag() { return QString::number(tagCounter_++); }
    template <typename T> std::shared_ptr<detail::Completion<T>> showNow(Builder<T> builder, ShowOptions options);
    // Puts a new dialog under the tag (replacing an open one) and lays its
    // entry over the overlay. The view is built by buildView(mask).
    void open(QWidget *overlay, const QString &tag, std::shared_ptr<DialogBase> dialog, const ShowOptions &options,
              std::function<QWidget *(QWidget *)> buildView, std::function<void()> closeNone);
    // Forgets the tag when it still names this dialog.
    void forget(const QString &tag, const DialogBase *dialog);
    // The last box still open on the overlay, if any.
    detail::DialogMask *standingOn(const QWidget *overlay) const;
    // Once a box has gone: the keyboard to the box still standing (box), or
    // back to what held it before.
    static void giveKeyboardBack(QWidget *overlay, const QPointer<QWidget> &previousFocus,
                                 const detail::DialogMask *box);
    void removeBackHook(const QString &tag);

    UiServices services_;
    std::function<void()> onShow_;
    std::vector<OpenDialog> dialogs_;
    std::shared_ptr<OverlayKeyState> overlayState_;
    int tagCounter_ = 0;
    QPointer<QWidget> mobileActionsEntry_;
    bool mobileActionsOverlayVisible_ = true;
    struct BackHook {
        QString tag;
        std::function<void()> dismiss; // empty: only consumes
    };
    std::vector<BackHook> backHooks_;
};

template <typename T>
std::shared_ptr<detail::Completion<T>> OverlayDialogManager::showNow(Builder<T> builder, ShowOptions options) {
    QWidget *overlay = overlayState_->state();
    if (!overlay)
        throw DialogError(
            "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
    if (onShow_) onShow_();
    const QString tag = options.tag ? *options.tag : nextTag();

    auto dialog = std::make_shared<Dialog<T>>();
    std::weak_ptr<Dialog<T>> weak = dialog;
    QPointer<OverlayDialogManager> self(this);
    Close<T> close = [self, weak, tag](std::optional<T> result) {
        auto d = weak.lock();
        if (!d) return;
        if (self) self->forget(tag, d.get());
        try {
            d->complete(std::move(result));
        } catch (const std::exception &e) {
            qDebug().noquote() << "Dialog complete catch error: " << e.what();
        }
    };
    auto buildView = [builder = std::move(builder), close](QWidget *mask) -> QWidget * {
        QPointer<detail::DialogMask> m = static_cast<detail::DialogMask *>(mask);
        std::function<void()> rebuild = [m] {
            if (m) m->rebuild();
        };
        return builder(rebuild, close, mask);
    };
    open(overlay, tag, dialog, options, buildView, [close] { close(std::nullopt); });
    return dialog->completion();
}

namespace detail {
// Kept apart from show() so that the coroutine frame holds nothing but the
// completion while it waits.
template <typename T> QCoro::Task<std::optional<T>> awaitCompletion(std::shared_ptr<Completion<T>> completion) {
    CompletionAwaiter<T> awaiter{std::move(completion)};
    std::optional<T> result = co_await awaiter;
    co_return result;
}
template <typename T> QCoro::Task<std::optional<T>> failedCompletion(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return std::nullopt;
}
} // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> OverlayDialogManager::show(Builder<T> builder, ShowOptions options) {
    std::shared_ptr<detail::Completion<T>> completion;
    try {
        completion = showNow<T>(std::move(builder), std::move(options));
    } catch (...) {
        return detail::failedCompletion<T>(std::current_exception());
    }
    return detail::awaitCompletion<T>(std::move(completion));
}

} // namespace velmora
