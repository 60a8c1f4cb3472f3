/*
 * Shows modal dialogs over a page and supplies their frame, fields and validation rules.
 * OverlayDialogManager::open lays a DialogMask over the overlay widget; the mask builds the
 * dialog's view, centres it and uses up input that would otherwise reach the page. The manager
 * keeps a list of open dialogs and a list of back hooks, tied together by tag, and both must be
 * kept in step. A dialog can end with no result by tag, by replacement, or because its mask was
 * destroyed. CustomAlertDialog is the frame that handles keys and focus, and the fields bind line
 * edits to shared text controllers.
 */
#include "common/widgets/dialog.h"

#include "common/widgets/live_text.h"
#include "platform/async_util.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Asks the window for its focus widget and not the application, so the answer also holds while the
// window is inactive.
bool holdsFocus(QWidget *scope) {
    QWidget *f = scope->window()->focusWidget();
    return f && (f == scope || scope->isAncestorOf(f));
}

// A scroll area as large as its widget wants, scrolling only when the room
// it is given is smaller.
class FitScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // The widget's hint is held between its minimum and maximum size, then the frame is added on
    // both sides.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int f = 2 * frameWidth();
        return widget()->sizeHint().expandedTo(widget()->minimumSize()).boundedTo(widget()->maximumSize()) +
               QSize(f, f);
    }
    // The width may not shrink below the widget's, but the height may go down to 40, from where
    // the content scrolls.
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        const int w = qMax(widget()->minimumSizeHint().width(), widget()->minimumWidth());
        return QSize(w + 2 * frameWidth(), 40);
    }
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    // The widget gets the width without the frame, and the frame is added back to its height.
    // Without a widget, -1 says there is no preferred height.
    int heightForWidth(int w) const override {
        const int f = 2 * frameWidth();
        return widget() ? widget()->heightForWidth(w - f) + f : -1;
    }

protected:
    // The widget wants another size (an error line shown under a field):
    // the dialog is placed again and grows, rather than scrolling.
    bool eventFilter(QObject *watched, QEvent *event) override {
        // QScrollArea filters the events of the widget it holds, so the request arrives here
        // without a further install call.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

const QByteArray kLock =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5" y="10.5" width="14" height="10" rx="2" fill="currentColor"/><path d="M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3" fill="none" stroke="currentColor" stroke-width="2"/></svg>)";
const QByteArray kEye =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="12" r="3" fill="currentColor"/></svg>)";
const QByteArray kEyeOff =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="12" r="3" fill="currentColor"/><path d="M4 4l16 16" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>)";

} // namespace

// ---------------------------------------------------------------- spinner

Spinner::Spinner(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingSpinner"));
    setFixedSize(36, 36);
    auto *t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] {
        // Ten degrees every 30 ms make a full turn in 36 steps, a little over a second.
        angle_ = (angle_ + 10) % 360;
        update();
    });
    t->start(30);
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0xFF0071FF), 3.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt counts angles counter-clockwise, so the negated start makes the ring turn clockwise. The
    // arc covers 270 degrees, and the inset of 3 leaves room for half of the 3.5 stroke.
    p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
}

// ---------------------------------------------------------------- overlay key

QWidget *OverlayKeyState::state() const {
    // A set overlay wins over the fallback. The result is null when there is neither, or when the
    // fallback finds none.
    if (overlay_) return overlay_;
    if (fallback_) return fallback_();
    return nullptr;
}

namespace detail {

// Resumes the coroutine from the event loop and not inside the caller, so the waiting code cannot
// run in the middle of the work that woke it.
void resumeLater(std::coroutine_handle<> h) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

// Covers the overlay at once but builds no view; rebuild has to be called for that. open does so
// only after it has set onLost and the back hook.
DialogMask::DialogMask(QWidget *overlay, std::function<QWidget *(QWidget *)> buildView, bool clickMaskDismiss,
                       std::function<void()> closeNone)
    : QWidget(overlay), buildView_(std::move(buildView)), clickMaskDismiss_(clickMaskDismiss),
      closeNone_(std::move(closeNone)) {
    setObjectName(QStringLiteral("dialogMask"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    // The filter lets the mask follow the overlay's size and notice children added later.
    overlay->installEventFilter(this);
    setGeometry(overlay->rect());
    show();
    raise();
}

DialogMask::~DialogMask() {
    // onLost is moved out before the call, so it runs once at most. removeEntry clears it
    // beforehand, so it reports only a mask that went away while its dialog was open.
    if (auto lost = std::move(onLost)) lost();
}

// The new view is built before the old one is touched, so a builder that throws leaves the old
// view in place. A builder that returns null leaves the mask empty.
void DialogMask::rebuild() {
    QPointer<QWidget> old = view_;
    view_ = buildView_ ? buildView_(this) : nullptr;
    if (view_) {
        view_->setParent(this);
        view_->installEventFilter(this);
        view_->show();
    }
    if (old) {
        old->hide();
        // Deletion waits for the event loop, since the rebuild may have been started from a
        // handler inside the old view.
        old->deleteLater();
    }
    placeView();
}

// Centres the view at its preferred size, with at least 16 pixels left free on each side. In a 400
// by 300 overlay a view wanting 500 by 200 gets width 368, and its height is then asked for again
// at that width and capped at 268.
void DialogMask::placeView() {
    if (!view_) return;
    const QRect avail = rect().adjusted(16, 16, -16, -16);
    const QSize hint = view_->sizeHint().expandedTo(view_->minimumSizeHint());
    const int w = qMax(1, qMin(hint.width(), avail.width()));
    int h = view_->hasHeightForWidth() ? view_->heightForWidth(w) : -1;
    if (h < 0) h = hint.height();
    // An overlay smaller than the margins gives a negative room; the lower bound of 1 keeps the
    // size valid.
    h = qMax(1, qMin(h, avail.height()));
    view_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(w, h), rect()));
}

// Only watches: every path returns false, so the overlay and the view still get their events.
bool DialogMask::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeView();
    } else if (watched == parent() && event->type() == QEvent::ChildAdded) {
        // Stay above what the page adds later; later dialogs and toasts stay
        // above this one.
        // (The child is told apart later: it is still being constructed now.)
        QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
        QTimer::singleShot(0, this, [this, child] {
            if (!child || !child->isWidgetType() || qobject_cast<DialogMask *>(child) ||
                child->objectName() == QLatin1String("toast"))
                return;
            // A mask already hidden by removeEntry is waiting for its deletion and is not raised
            // again.
            if (!isHidden()) raise();
        });
    } else if (watched == view_ && event->type() == QEvent::LayoutRequest) {
        // Placed on a later pass of the event loop and not in the middle of the view's own layout
        // request.
        QTimer::singleShot(0, this, [this] { placeView(); });
    }
    return false;
}

void DialogMask::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The window's look, not the page's (a remote picture is framed in black).
    const bool dark = isDarkPalette(window()->palette());
    // Alpha 115 of 255 darkens by about 45 percent, 31 by about 12.
    p.fillRect(rect(), QColor(0, 0, 0, dark ? 115 : 31));
}

// Events that the dialog leaves unhandled climb to the mask. Accepting them here and in the
// handlers below stops them before the page.
void DialogMask::mousePressEvent(QMouseEvent *event) { event->accept(); }
void DialogMask::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void DialogMask::wheelEvent(QWheelEvent *event) { event->accept(); }
void DialogMask::keyPressEvent(QKeyEvent *event) { event->accept(); }
void DialogMask::keyReleaseEvent(QKeyEvent *event) { event->accept(); }

void DialogMask::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    // A release that the view ignored also arrives here, so the position decides whether it was
    // beside the dialog. Without a view, every position counts as beside it.
    const bool onDialog = view_ && view_->geometry().contains(event->position().toPoint());
    if (!onDialog && clickMaskDismiss_ && closeNone_) closeNone_();
}

} // namespace detail

// ---------------------------------------------------------------- dialogs

QWidget *DialogBase::entry() const { return entry_; }

// Takes the mask down on purpose. entry_ is emptied first, so a second call finds nothing to do,
// and onLost is cleared so that the mask's destructor does not report the dialog as lost.
void DialogBase::removeEntry() {
    QPointer<detail::DialogMask> e = std::exchange(entry_, nullptr);
    if (!e) return;
    e->onLost = nullptr;
    e->hide();
    e->deleteLater();
}

OverlayDialogManager::OverlayDialogManager(UiServices services, std::function<void()> onShow, QObject *parent)
    : QObject(parent), services_(std::move(services)), onShow_(std::move(onShow)),
      overlayState_(std::make_shared<OverlayKeyState>()) {}

// Completes the open dialogs with no result, so nobody is left waiting on a manager that no longer
// exists.
OverlayDialogManager::~OverlayDialogManager() { dismissAll(); }

// A null state is ignored and the present one stays in use.
void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> state) {
    if (state) overlayState_ = std::move(state);
}

// Registers the dialog, covers the overlay and only then builds the view, so that the list entry,
// the mask and the back hook are there before any code of the view runs. The overlay must not be
// null. An exception from the builder is passed on after the entries are taken back.
void OverlayDialogManager::open(QWidget *overlay, const QString &tag, std::shared_ptr<DialogBase> dialog,
                                const ShowOptions &options, std::function<QWidget *(QWidget *)> buildView,
                                std::function<void()> closeNone) {
    // One tag names one dialog: an open dialog under the same tag is closed
    // (with no result) before the new one takes its place.
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog &d) { return d.tag == tag; });
    if (it != dialogs_.end()) {
        // The dialog is copied out and its entry erased before completeNone, because code run by
        // the completion may change the list and make the iterator invalid.
        auto old = it->dialog;
        dialogs_.erase(it);
        removeBackHook(tag);
        old->completeNone();
    }
    dialogs_.push_back({tag, dialog});

    // Read before the mask and the view exist, as the dialog's fields will take the focus.
    QPointer<QWidget> previousFocus = overlay->window()->focusWidget();
    auto *mask = new detail::DialogMask(overlay, std::move(buildView), options.clickMaskDismiss, closeNone);
    mask->dialog = dialog;
    dialog->entry_ = mask;
    QPointer<OverlayDialogManager> self(this);
    std::weak_ptr<DialogBase> weak = dialog;
    // The overlay went away with the dialog still open: its future completes
    // with no result, so nobody waits forever.
    mask->onLost = [self, weak, tag] {
        auto d = weak.lock();
        if (!d || d->isCompleted()) return;
        // Cleared before the completion below, so that nothing it does reaches a mask that is
        // already being destroyed.
        d->entry_ = nullptr;
        if (self) self->forget(tag, d.get());
        d->completeNone();
    };
    // Give the keyboard back to the page when the dialog goes away.
    QObject::connect(mask, &QObject::destroyed, overlay, [previousFocus, overlay] {
        if (!previousFocus || !previousFocus->isVisible()) return;
        QWidget *f = overlay->window()->focusWidget();
        // The focus goes back only if nothing else visible has it; the field of a dialog opened
        // meanwhile keeps it.
        if (!f || f == previousFocus || !f->isVisible()) previousFocus->setFocus(Qt::OtherFocusReason);
    });
    // A dialog that may not be dismissed by back still gets a hook, an empty one: back is then
    // used up without closing anything or reaching an older dialog.
    backHooks_.push_back({tag, options.backDismiss ? closeNone : std::function<void()>{}});
    try {
        mask->rebuild();
    } catch (...) {
        // A builder that fails leaves nothing behind; the caller's future fails.
        forget(tag, dialog.get());
        dialog->entry_ = nullptr;
        // Without this the delete would run onLost and complete the dialog with no result, while
        // the caller is to get the exception.
        mask->onLost = nullptr;
        delete mask;
        throw;
    }
}

// Compares the dialog as well as the tag: when a newer dialog has taken over the tag, a late
// report about the old one must not remove it.
void OverlayDialogManager::forget(const QString &tag, const DialogBase *dialog) {
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(),
                           [&](const OpenDialog &d) { return d.tag == tag && d.dialog.get() == dialog; });
    if (it == dialogs_.end()) return;
    dialogs_.erase(it);
    removeBackHook(tag);
}

void OverlayDialogManager::removeBackHook(const QString &tag) {
    backHooks_.erase(
        std::remove_if(backHooks_.begin(), backHooks_.end(), [&](const BackHook &h) { return h.tag == tag; }),
        backHooks_.end());
}

// An unknown tag completes nothing. As in open, the entry leaves the list before the dialog is
// completed.
void OverlayDialogManager::dismissByTag(const QString &tag) {
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog &d) { return d.tag == tag; });
    if (it != dialogs_.end()) {
        auto d = it->dialog;
        dialogs_.erase(it);
        d->completeNone();
    }
    removeBackHook(tag);
}

void OverlayDialogManager::dismissAll() {
    // The list is emptied before the first completion, so callbacks see no open dialogs, and a
    // dialog they open is not closed by this loop.
    auto open = std::exchange(dialogs_, {});
    for (auto &d : open) {
        d.dialog->completeNone();
        removeBackHook(d.tag);
    }
}

bool OverlayDialogManager::existing(const QString &tag) const {
    return std::any_of(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog &d) { return d.tag == tag; });
}

QStringList OverlayDialogManager::tags() const {
    QStringList out;
    for (const auto &d : dialogs_) out << d.tag;
    return out;
}

// Only the newest hook is asked. The result is true whenever a hook exists, even an empty one, so
// the caller does not navigate while a dialog is open.
bool OverlayDialogManager::handleBackNavigation() {
    if (backHooks_.empty()) return false;
    // The function is copied out of the vector, since dismissing the dialog erases the hook it
    // came from.
    if (auto dismiss = backHooks_.back().dismiss) dismiss();
    return true;
}

// Opens a dialog with a spinner and a Cancel button and returns its new tag, with which the caller
// can close it through dismissByTag.
QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel) {
    const QString tag = nextTag();
    QPointer<OverlayDialogManager> self(this);
    const UiServices services = services_;
    // Cancel closes all dialogs of this manager, not just the loading one, and then tells the
    // caller. onCancel still runs if the manager is gone by then.
    std::function<void()> cancel = [self, onCancel] {
        if (self) self->dismissAll();
        if (onCancel) onCancel();
    };
    Builder<bool> builder = [services, text, cancel](std::function<void()>, Close<bool>, QWidget *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("loadingBody"));
        body->setMaximumWidth(240);
        auto *v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addSpacing(30);
        v->addWidget(new Spinner, 0, Qt::AlignHCenter);
        v->addSpacing(20);
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("loadingText"));
        label->setTextFormat(Qt::PlainText);
        liveText(services, label, text);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        v->addWidget(label);
        v->addSpacing(20);
        v->addWidget(dialogButton(services, QStringLiteral("Cancel"), cancel), 0, Qt::AlignHCenter);
        CustomAlertDialog::Options o;
        o.content = body;
        o.maxContentWidth = 240;
        // Escape takes the same path as the Cancel button.
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    ShowOptions options;
    options.tag = tag;
    // Nobody awaits this dialog's result; the caller holds the tag instead.
    runDetached(show<bool>(builder, options), QStringLiteral("dialog: "));
    return tag;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
    const QString v =
        services_.getLocalUiOption ? services_.getLocalUiOption(QStringLiteral("showMobileActions")) : QString();
    // Anything but "N" counts as visible, also an unset option or a missing getter.
    const bool visible = v != QLatin1String("N");
    if (visible == mobileActionsOverlayVisible_) return;
    mobileActionsOverlayVisible_ = visible;
    emit mobileActionsOverlayVisibleChanged(visible);
}

// With store set, the choice is written before the comparison, so it is saved even when the
// visibility itself does not change.
void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
    if (store && services_.setLocalUiOption) {
        runDetached(services_.setLocalUiOption(QStringLiteral("showMobileActions"),
                                               visible ? QStringLiteral("Y") : QStringLiteral("N")),
                    QStringLiteral("showMobileActions: "));
    }
    if (visible == mobileActionsOverlayVisible_) return;
    mobileActionsOverlayVisible_ = visible;
    emit mobileActionsOverlayVisibleChanged(visible);
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
    if (!mobileActionsEntry_) return;
    // The member is emptied before the signal below goes out, so a listener that calls back here
    // finds nothing left to hide.
    QPointer<QWidget> entry = std::exchange(mobileActionsEntry_, nullptr);
    entry->hide();
    entry->deleteLater();
    setMobileActionsOverlayVisible(false, store);
}

// ---------------------------------------------------------------- frame

CustomAlertDialog::CustomAlertDialog(Options options, QWidget *parent)
    : QFrame(parent), onSubmit_(std::move(options.onSubmit)), onCancel_(std::move(options.onCancel)) {
    // Title, body and actions are stacked, and only the body lies in the scroll area, so the title
    // and the buttons stay in view when room is short. The layouts make the frame the owner of the
    // widgets passed in.
    setObjectName(QStringLiteral("customAlertDialog"));
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    const bool hasActions = !options.actions.empty();

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    if (options.title) {
        auto *titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(options.titlePadding);
        titleRow->addWidget(options.title);
        main->addLayout(titleRow);
    }

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("dialogBody"));
    auto *bodyLayout = new QVBoxLayout(body);
    // The top gap shrinks from 24 to 16 below a title, which brings its own padding.
    bodyLayout->setContentsMargins(24, options.title ? 16 : 24, 24, hasActions ? 20 : 24);
    bodyLayout->setSpacing(0);
    if (options.content) {
        options.content->setMaximumWidth(options.maxContentWidth);
        bodyLayout->addWidget(options.content);
    }
    // The 48 are the two side margins of 24. A content width of 240 gives a body 280 to 288 wide;
    // a content width of 200 fixes it at 248.
    body->setMinimumWidth(qMin(280, options.maxContentWidth + 48));
    body->setMaximumWidth(options.maxContentWidth + 48);

    auto *scroll = new FitScrollArea;
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(body);
    // The frame paints the background; the scroll area stays see-through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    main->addWidget(scroll, 1);

    if (hasActions) {
        auto *actions = new QHBoxLayout;
        actions->setContentsMargins(24, 0, 24, 20);
        actions->setSpacing(8);
        actions->addStretch(1);
        for (QWidget *a : options.actions) actions->addWidget(a);
        main->addLayout(actions);
    }
}

// Plain text format shows markup in a title as typed instead of interpreting it.
QLabel *CustomAlertDialog::titleLabel(const QString &text, int fontSize) {
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(fontSize);
    label->setFont(f);
    return label;
}

QLabel *CustomAlertDialog::titleLabel(const UiServices &services, const QString &key, int fontSize) {
    // Created empty, because liveText supplies the words for the key.
    QLabel *label = titleLabel(QString(), fontSize);
    liveText(services, label, key);
    return label;
}

// Copies the window's palette onto the frame, role by role, and watches the window for later
// palette changes. A frame that is its own window has nothing to copy.
void CustomAlertDialog::adoptWindowLook() {
    QWidget *source = window();
    if (source == this) return;
    if (lookSource_ != source) {
        // After a move to another window the old one must no longer be watched, or its palette
        // changes would still arrive here.
        if (lookSource_) lookSource_->removeEventFilter(this);
        lookSource_ = source;
        source->installEventFilter(this);
    }
    // Every role set here, so that nothing of the page's palette shows through.
    const QPalette look = source->palette();
    QPalette own;
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            if (role == QPalette::NoRole) continue;
            own.setBrush(group, role, look.brush(group, role));
        }
    // Equal colours are not enough: the resolve mask tells which roles are set here and which are
    // inherited. When both agree, setPalette is skipped, which spares a needless palette change
    // for the children.
    if (own != palette() || palette().resolveMask() != own.resolveMask()) setPalette(own);
}

bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lookSource_ && event->type() == QEvent::PaletteChange) adoptWindowLook();
    return QFrame::eventFilter(watched, event);
}

void CustomAlertDialog::showEvent(QShowEvent *event) {
    adoptWindowLook();
    QFrame::showEvent(event);
    // Only the first showing goes through this branch; later ones restore the earlier focus below.
    if (!focusScheduled_) {
        focusScheduled_ = true;
        // Fields ask for focus first (they are shown before the frame); the
        // frame takes it only when nothing inside has it.
        QTimer::singleShot(0, this, [this] {
            if (!holdsFocus(this)) setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    // Shown again (its tab came back to the front): the keyboard returns to
    // the control that had it, so typing goes on where the user left off
    // instead of into the page that was in front before.
    QTimer::singleShot(0, this, [this] {
        // By the time this runs, the dialog may be hidden again or one of its fields may have
        // taken the focus.
        if (!isVisible() || holdsFocus(this)) return;
        // The control that had the keyboard inside the dialog, also when a
        // click elsewhere took it before the dialog was hidden.
        QWidget *target = focusBeforeHide_ ? focusBeforeHide_.data() : focusWidget();
        // The frame itself is the last resort, so that Escape and Enter still reach the dialog.
        if (!target || !target->isVisible() || !isAncestorOf(target)) target = this;
        target->setFocus(Qt::OtherFocusReason);
    });
}

void CustomAlertDialog::hideEvent(QHideEvent *event) {
    // Hidden with its page: Qt moves the keyboard away right after this.
    if (holdsFocus(this)) focusBeforeHide_ = window()->focusWidget();
    QFrame::hideEvent(event);
}

// Keeps Tab inside the dialog by walking the window's focus chain and passing over everything that
// is outside the frame, hidden, disabled or not meant for Tab. It returns true even if nothing was
// found, so the focus does not leave for the page.
bool CustomAlertDialog::focusNextPrevChild(bool next) {
    // From now on Enter presses the focused button and no longer submits; see keyPressEvent.
    tabUsed_ = true;
    QWidget *current = window()->focusWidget();
    if (!current || !(current == this || isAncestorOf(current))) current = this;
    QWidget *w = current;
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        // The chain is a ring, so coming back to the start means there is no other candidate and
        // the focus stays. The guard limits the walk in any case.
        if (!w || w == current) break;
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
    }
    return true;
}

void CustomAlertDialog::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        if (onCancel_) onCancel_();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        // Until Tab is used, Enter submits wherever the focus is in the dialog. Without onSubmit_
        // the button path below runs even before Tab.
        if (!tabUsed_ && onSubmit_) {
            onSubmit_();
            return;
        }
        // After Tab, Enter belongs to the focused control: a button is pressed.
        if (auto *button = qobject_cast<QAbstractButton *>(window()->focusWidget());
            button && isAncestorOf(button) && button->isEnabled())
            button->click();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

// The releases of the keys used up on press are used up too, along with Tab's, whose press goes
// into moving the focus.
void CustomAlertDialog::keyReleaseEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        event->accept();
        return;
    default:
        QFrame::keyReleaseEvent(event);
    }
}

// A click on an empty part of the frame takes the focus out of a field, and accepting it keeps it
// from the mask.
void CustomAlertDialog::mousePressEvent(QMouseEvent *event) {
    event->accept();
    setFocus(Qt::MouseFocusReason);
}

void CustomAlertDialog::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    p.setPen(QPen(dark ? QColor(0xFF24252B) : QColor(0xFFEFEFF2), 1));
    p.setBrush(dark ? QColor(0xFF18191E) : QColor(Qt::white));
    // The half-pixel inset puts the one-pixel border on whole pixels, so its straight edges stay
    // sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// ---------------------------------------------------------------- fields

InputFormatter digitsOnlyFormatter() {
    // The earlier text is not needed, as the new one is filtered whole: "12a-3" becomes "123".
    // Digits of other scripts are dropped as well.
    return [](const QString &, const QString &text) {
        QString out;
        for (QChar c : text)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out += c;
        return out;
    };
}

DialogTextField::DialogTextField(Options options, QWidget *parent)
    : QWidget(parent), controller_(options.controller ? options.controller : std::make_shared<TextController>()),
      formatters_(std::move(options.inputFormatters)) {
    setObjectName(QStringLiteral("dialogTextField"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(4);

    if (!options.title.isEmpty()) {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("fieldLabel"));
        label->setTextFormat(Qt::PlainText);
        if (options.words) liveText(*options.words, label, options.title);
        else label->setText(options.title);
        QFont f = label->font();
        f.setPixelSize(13);
        label->setFont(f);
        v->addWidget(label);
    }

    edit_ = new QLineEdit;
    edit_->setObjectName(QStringLiteral("fieldInput"));
    if (options.words && !options.hintText.isEmpty()) livePlaceholder(*options.words, edit_, options.hintText);
    else edit_->setPlaceholderText(options.hintText);
    // Set before the connections below exist, so the starting text is not sent back to the
    // controller.
    edit_->setText(controller_->text());
    if (options.maxLength > 0) edit_->setMaxLength(options.maxLength);
    if (!options.prefixIcon.isNull()) edit_->addAction(options.prefixIcon, QLineEdit::LeadingPosition);
    if (options.suffixAction) {
        // The line edit becomes the action's owner, whoever created it.
        options.suffixAction->setParent(edit_);
        edit_->addAction(options.suffixAction, QLineEdit::TrailingPosition);
    }
    followPaletteDarkness(edit_, [edit = edit_](bool dark) {
        edit->setStyleSheet(
            dark ? QStringLiteral("QLineEdit{background:#24252B;border:1px solid #3A3B42;border-radius:8px;"
                                  "padding:6px 8px;font-size:14px;lineedit-password-character:8226;}"
                                  "QLineEdit:focus{border:1px solid #0071FF;}")
                 : QStringLiteral("QLineEdit{background:#EFEFF2;border:1px solid #E2E2E6;border-radius:8px;"
                                  "padding:6px 8px;font-size:14px;lineedit-password-character:8226;}"
                                  "QLineEdit:focus{border:1px solid #0071FF;}"));
        // The hint stands out from the field's own background, whatever
        // palette the page under the dialog carries.
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 110));
        edit->setPalette(pal);
    });
    setObscureText(options.obscureText);
    v->addWidget(edit_);

    if (!options.helperText.isEmpty()) {
        auto *helper = new QLabel;
        helper->setObjectName(QStringLiteral("fieldHelper"));
        helper->setTextFormat(Qt::PlainText);
        helper->setText(options.helperText);
        helper->setWordWrap(true);
        QFont f = helper->font();
        f.setPixelSize(12);
        helper->setFont(f);
        // Caps the hint at the height of eight lines, so a long one cannot push the dialog out of
        // shape.
        helper->setMaximumHeight(QFontMetrics(f).lineSpacing() * 8);
        v->addWidget(helper);
    }

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignLeft);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("color:#E04F5F;"));
    QFont ef = error_->font();
    ef.setPixelSize(12);
    error_->setFont(ef);
    v->addWidget(error_);
    setErrorText(options.errorText);

    // Edits run through the formatters and then into the controller. Each formatter gets the
    // controller's earlier text and the result of the formatter before it, so their order matters.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString &typed) {
        QString text = typed;
        for (const auto &format : formatters_)
            if (format) text = format(controller_->text(), text);
        if (text != typed) {
            // The cursor moves back by the number of characters removed: "12a3" with the cursor at
            // 3 becomes "123" with the cursor at 2.
            const int cursor = qMax(0, edit_->cursorPosition() - int(typed.size() - text.size()));
            // Without the block, setText would enter this handler again; the controller is told
            // just once, below.
            QSignalBlocker block(edit_);
            edit_->setText(text);
            edit_->setCursorPosition(qMin(cursor, int(text.size())));
        }
        controller_->setText(text);
    });
    connect(controller_.get(), &TextController::textChanged, this, [this](const QString &text) {
        // The comparison ends the circle: a change that came from the line edit finds the same
        // text there and stops.
        if (edit_->text() != text) edit_->setText(text);
    });
}

void DialogTextField::setObscureText(bool obscure) {
    edit_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

void DialogTextField::setErrorText(const QString &text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// Visibility depends on the parents too, so the result is also empty while the dialog is hidden,
// even if a message is set.
QString DialogTextField::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

void DialogTextField::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (focusAsked_) return;
    focusAsked_ = true;
    // Ask for focus once, when nothing in the dialog has it yet.
    QTimer::singleShot(0, this, [this] {
        // Climbs to the enclosing dialog, or to the topmost widget if there is none, so a sibling
        // field that already has the focus counts. The first field whose call runs takes the
        // focus, and the others find it taken.
        QWidget *scope = this;
        while (scope->parentWidget() && !qobject_cast<CustomAlertDialog *>(scope)) scope = scope->parentWidget();
        if (!holdsFocus(scope)) edit_->setFocus(Qt::OtherFocusReason);
    });
}

DialogPasswordField::DialogPasswordField(const UiServices &services, Options options, QWidget *parent)
    : QWidget(parent), hideTip_(services.tr(QStringLiteral("Hide"))), showTip_(services.tr(QStringLiteral("Show"))) {
    setObjectName(QStringLiteral("dialogPasswordField"));
    // The eye must exist before the text field, which takes it as its suffix action.
    eye_ = new QAction(this);
    eye_->setObjectName(QStringLiteral("passwordEye"));
    DialogTextField::Options o;
    o.title = options.title;
    o.hintText = options.hintText;
    o.words = services;
    o.obscureText = true;
    o.errorText = options.errorText;
    auto *lock = new QAction(this);
    lock->setObjectName(QStringLiteral("passwordLock"));
    o.suffixAction = eye_;
    o.controller = options.controller;
    o.keyboardType = KeyboardType::visiblePassword;
    field_ = new DialogTextField(std::move(o));
    field_->input()->addAction(lock, QLineEdit::LeadingPosition);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(field_);
    // updateEye works on field_, so this follows the field's creation. The icons carry a fixed
    // colour and are made again for each look.
    followPaletteDarkness(this, [this, lock](bool dark) {
        const QColor c = dark ? QColor(255, 255, 255, 160) : QColor(0, 0, 0, 140);
        lock->setIcon(svgIcon(kLock, c));
        openEye_ = svgIcon(kEye, c);
        closedEye_ = svgIcon(kEyeOff, c);
        updateEye();
    });
    connect(eye_, &QAction::triggered, this, [this] {
        shown_ = !shown_;
        updateEye();
    });
    updateEye();
    if (options.autoFocus) {
        QPointer<QLineEdit> edit = field_->input();
        // The delay is longer than that of the fields' own requests on showing, so this field gets
        // the focus even if another one took it first.
        QTimer::singleShot(50, this, [edit] {
            if (edit) edit->setFocus(Qt::OtherFocusReason);
        });
    }
}

DialogPasswordField::~DialogPasswordField() {
    if (field_->input()->hasFocus()) field_->input()->clearFocus();
}

// The icon shows the present state, an open eye for readable text, while the tooltip names what a
// click will do.
void DialogPasswordField::updateEye() {
    eye_->setIcon(shown_ ? openEye_ : closedEye_);
    eye_->setToolTip(shown_ ? hideTip_ : showTip_);
    field_->setObscureText(!shown_);
}

DialogVerificationCodeField::DialogVerificationCodeField(Options options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)), error_(std::make_shared<std::optional<QString>>()) {
    setObjectName(QStringLiteral("dialogVerificationCodeField"));
    // The caller may pass its own controller to read the code from; otherwise the field makes one
    // and shares it with the inner text field.
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogTextField::Options o;
    o.title = options_.title;
    o.words = options_.words;
    o.helperText = options_.helperText;
    o.controller = options_.controller;
    o.keyboardType = options_.keyboardType;
    o.inputFormatters = options_.inputFormatters;
    field_ = new DialogTextField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(field_);
    refresh();
    // Connected after the inner field is set up, so a text present from the start causes no
    // report.
    connect(options_.controller.get(), &TextController::textChanged, this, [this] { onControllerChanged(); });
    QPointer<QLineEdit> edit = field_->input();
    QTimer::singleShot(50, this, [edit] {
        if (edit) edit->setFocus(Qt::OtherFocusReason);
    });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
    if (field_->input()->hasFocus()) field_->input()->clearFocus();
}

// Compares trimmed texts, so a blank typed before or after the code does not call the handler.
void DialogVerificationCodeField::onControllerChanged() {
    const QString trimmed = options_.controller->text().trimmed();
    if (trimmed == lastReported_) return;
    if (options_.onChanged) {
        QPointer<DialogVerificationCodeField> self(this);
        options_.onChanged(
            [self] {
                if (self) self->refresh();
            },
            error_);
    }
    lastReported_ = trimmed;
}

void DialogVerificationCodeField::refresh() {
    // A fixed error from the options hides whatever the holder contains; an empty holder clears
    // the line.
    field_->setErrorText(!options_.errorText.isEmpty() ? options_.errorText : error_->value_or(QString()));
}

Dialog2FaField::Dialog2FaField(const UiServices &services, Options options, QWidget *parent)
    : ValidationField(parent), options_(std::move(options)),
      formatMessage_(services.tr(QStringLiteral("2FA code must be 6 digits."))) {
    setObjectName(QStringLiteral("dialog2FaField"));
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogVerificationCodeField::Options o;
    o.controller = options_.controller;
    o.title = options_.title.isEmpty() ? textKey("2FA code") : options_.title;
    o.words = services;
    o.errorText = options_.errorText;
    o.keyboardType = KeyboardType::number;
    // Typed characters other than digits are dropped before they reach the controller, so in
    // practice the length is what the user can get wrong.
    o.inputFormatters = {digitsOnlyFormatter()};
    o.onChanged = [this](std::function<void()> rebuild, ErrorHolder error) {
        if (options_.onChanged) options_.onChanged();
        const QString t = text();
        // After a seventh digit the message shows. Deleting it leaves six, which runs
        // readyCallback and returns with the message still there; deleting one more clears it.
        if (t.size() > 6 || !isAllDigits()) {
            *error = formatMessage_;
            rebuild();
            return;
        }
        if (isReady()) {
            if (options_.readyCallback) options_.readyCallback();
            return;
        }
        if (error->has_value()) {
            error->reset();
            rebuild();
        }
    };
    code_ = new DialogVerificationCodeField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(code_);
}

bool Dialog2FaField::isAllDigits() const {
    const QString t = text();
    // An empty text passes this test, which is why it shows no message; isReady asks for the six
    // characters.
    return std::all_of(t.begin(), t.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool Dialog2FaField::isReady() const { return text().size() == 6 && isAllDigits(); }

DialogEmailCodeField::DialogEmailCodeField(const UiServices &services, Options options, QWidget *parent)
    : ValidationField(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("dialogEmailCodeField"));
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogVerificationCodeField::Options o;
    o.controller = options_.controller;
    o.title = textKey("Verification code");
    o.words = services;
    o.helperText = services.tr(QStringLiteral("verification_tip"));
    o.errorText = options_.errorText;
    // Rebuild and holder go unused, as this field sets no message of its own. It only reports
    // completion, judged on the trimmed text: a blank before six characters does not matter.
    o.onChanged = [this](std::function<void()>, ErrorHolder) {
        if (options_.onChanged) options_.onChanged();
        if (isReady() && options_.readyCallback) options_.readyCallback();
    };
    code_ = new DialogVerificationCodeField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(code_);
}

// ---------------------------------------------------------------- rules

RegexValidationRule::RegexValidationRule(const UiServices &services, QString nameKey, QRegularExpression regex)
    : name_(services.tr(nameKey)), regex_(std::move(regex)) {}

// Empty text fails even if the pattern would accept it. A pattern without anchors passes when any
// part of the text matches.
bool RegexValidationRule::validate(const QString &text) const {
    return !text.isEmpty() && regex_.match(text).hasMatch();
}

// The name is translated and filled in once, so it keeps the language in use at construction.
LengthRangeValidationRule::LengthRangeValidationRule(const UiServices &services, int min, int max)
    : name_(services.tr(QStringLiteral("length %min% to %max%"))
                .replace(QLatin1String("%min%"), QString::number(min))
                .replace(QLatin1String("%max%"), QString::number(max))),
      min_(min), max_(max) {}

bool LengthRangeValidationRule::validate(const QString &text) const {
    // Both ends are included: with 8 and 16, lengths 8 and 16 pass and 7 fails. The size counts
    // UTF-16 units, so a character outside the basic plane counts as two.
    return text.size() >= min_ && text.size() <= max_;
}

} // namespace velmora
