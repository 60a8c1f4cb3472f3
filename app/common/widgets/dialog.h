// Overlay dialogs: the dialog manager of a window or session, the common
// dialog frame and the text fields used inside dialogs.
//
// A dialog is a child widget laid over the page that owns the manager (its
// overlay), modal over that page only: a dimming mask catches the mouse and
// the keys, the dialog sits in the middle of it.
#pragma once

#include "common/common.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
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

// Resumes a waiting coroutine on a later turn of the event loop.
void resumeLater(std::coroutine_handle<> h);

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
               std::function<void()> closeNone);
    ~DialogMask() override;

    // Builds the view again (the dialog keeps its state in the builder's
    // captured values).
    void rebuild();
    QWidget *view() const { return view_; }
    // Runs when the entry goes away before its dialog was closed.
    std::function<void()> onLost;
    std::shared_ptr<DialogBase> dialog; // keeps the dialog while it is drawn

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

// The turning arc shown while something loads.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int angle_ = 0;
};

// ---------------------------------------------------------------- frame

// The frame of every dialog: title, body (at most maxContentWidth wide,
// scrolled when it does not fit), buttons at the bottom right. Escape runs
// onCancel, Enter (also on the keypad) runs onSubmit until Tab was used to
// walk the controls; after that Enter acts on the focused control.
class CustomAlertDialog : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QWidget *title = nullptr; // none: no title row
        QMargins titlePadding{24, 20, 24, 0};
        QWidget *content = nullptr;
        std::vector<QWidget *> actions;
        int maxContentWidth = 500;
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
    };
    explicit CustomAlertDialog(Options options, QWidget *parent = nullptr);

    // A plain-text title label.
    static QLabel *titleLabel(const QString &text, int fontSize = 18);
    // The translation of key, in the words of the moment.
    static QLabel *titleLabel(const UiServices &services, const QString &key, int fontSize = 18);

    bool tabUsed() const { return tabUsed_; }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Takes the colours of the window's look: the page under a dialog may
    // paint itself otherwise (a remote picture is framed in black), and text
    // drawn from the page's palette would not stand out from the card.
    void adoptWindowLook();

    std::function<void()> onSubmit_;
    std::function<void()> onCancel_;
    bool tabUsed_ = false;
    bool focusScheduled_ = false;
    QPointer<QWidget> focusBeforeHide_;
    QPointer<QWidget> lookSource_;
};

// ---------------------------------------------------------------- fields

// The text of a field, owned by the dialog's code so that it survives a
// rebuild of the dialog's view.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = {}, QObject *parent = nullptr) : QObject(parent), text_(std::move(text)) {}
    const QString &text() const { return text_; }
    void setText(const QString &text) {
        if (text == text_) return;
        text_ = text;
        emit textChanged(text_);
    }

signals:
    void textChanged(const QString &text);

private:
    QString text_;
};

enum class KeyboardType { text, number, emailAddress, visiblePassword };

// Turns the text a user typed into the text the field keeps (old, new).
using InputFormatter = std::function<QString(const QString &, const QString &)>;
// Lets only the digits 0 to 9 through.
InputFormatter digitsOnlyFormatter();

class DialogTextField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title; // shown as it is
        QString hintText;
        // Given, title and hintText are keys shown in the words of the
        // moment, following a language change.
        std::optional<UiServices> words;
        bool obscureText = false;
        QString errorText;
        QString helperText;
        QIcon prefixIcon;
        QAction *suffixAction = nullptr; // taken over by the field
        std::shared_ptr<TextController> controller;
        KeyboardType keyboardType = KeyboardType::text;
        std::vector<InputFormatter> inputFormatters;
        int maxLength = -1;
    };
    explicit DialogTextField(Options options, QWidget *parent = nullptr);

    QLineEdit *input() const { return edit_; }
    TextController &controller() const { return *controller_; }
    void setObscureText(bool obscure);
    void setErrorText(const QString &text);
    QString errorText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<TextController> controller_;
    std::vector<InputFormatter> formatters_;
    QLineEdit *edit_;
    QLabel *error_;
    bool focusAsked_ = false;
};

class DialogPasswordField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        bool autoFocus = true;
        QString hintText = textKey("Enter your password");
        QString errorText;
        QString title = textKey("Password");
    };
    DialogPasswordField(const UiServices &services, Options options, QWidget *parent = nullptr);
    ~DialogPasswordField() override;

    bool shown() const { return shown_; }
    DialogTextField *field() const { return field_; }
    QAction *eyeAction() const { return eye_; }

private:
    void updateEye();

    bool shown_ = false;
    DialogTextField *field_;
    QAction *eye_;
    QIcon openEye_, closedEye_;
    QString hideTip_, showTip_;
};

// A dialog field that can tell whether its input is complete.
class ValidationField : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual bool isReady() const = 0;
};

// An error message a field shows, shared with the field's change handler.
using ErrorHolder = std::shared_ptr<std::optional<QString>>;

// A code field that reports each change of its trimmed text.
class DialogVerificationCodeField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString title;
        QString helperText;
        QString errorText;
        // (rebuild, error holder): rebuild shows the holder's message.
        std::function<void(std::function<void()>, ErrorHolder)> onChanged;
        KeyboardType keyboardType = KeyboardType::text;
        std::vector<InputFormatter> inputFormatters;
    };
    explicit DialogVerificationCodeField(Options options, QWidget *parent = nullptr);
    ~DialogVerificationCodeField() override;

    DialogTextField *field() const { return field_; }

private:
    void onControllerChanged();
    void refresh();

    Options options_;
    ErrorHolder error_;
    QString lastReported_;
    DialogTextField *field_;
};

// The six-digit two-factor code field.
class Dialog2FaField : public ValidationField {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString title; // empty: "2FA code"
        QString errorText;
        std::function<void()> readyCallback;
        std::function<void()> onChanged;
    };
    Dialog2FaField(const UiServices &services, Options options, QWidget *parent = nullptr);

    QString text() const { return options_.controller->text(); }
    bool isAllDigits() const;
    bool isReady() const override;
    DialogVerificationCodeField *codeField() const { return code_; }

private:
    Options options_;
    QString formatMessage_;
    DialogVerificationCodeField *code_;
};

// The six-character e-mail code field: "Verification code" with its hint.
class DialogEmailCodeField : public ValidationField {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString errorText;
        std::function<void()> readyCallback;
        std::function<void()> onChanged;
    };
    DialogEmailCodeField(const UiServices &services, Options options, QWidget *parent = nullptr);

    QString text() const { return options_.controller->text(); }
    bool isReady() const override { return text().trimmed().size() == 6; }
    DialogVerificationCodeField *codeField() const { return code_; }

private:
    Options options_;
    DialogVerificationCodeField *code_;
};

// ---------------------------------------------------------------- rules

class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    virtual QString name() const = 0;
    virtual bool validate(const QString &text) const = 0;
};

class RegexValidationRule : public ValidationRule {
public:
    RegexValidationRule(const UiServices &services, QString nameKey, QRegularExpression regex);
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
    QRegularExpression regex_;
};

class LengthRangeValidationRule : public ValidationRule {
public:
    LengthRangeValidationRule(const UiServices &services, int min, int max);
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
    int min_, max_;
};

} // namespace velmora
