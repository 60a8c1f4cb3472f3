/*
 * Shows dialogs as masks laid over a page and ends each one with a result or with none. The
 * manager keeps open dialogs in dialogs_ and their back handlers in a parallel list, both keyed by
 * tag. Opening adds to both lists, builds the view inside a new mask and remembers which control
 * held the keyboard. A dialog ends through dismissal or the loss of its overlay, and the mask's
 * destruction then hands the keyboard back. The mobile-actions bar's visible flag and its stored
 * option are handled here too.
 */
#include "common/widgets/overlay_dialog_manager.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/spinner.h"
#include "platform/async_util.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

// An overlay set directly wins over the fallback; null comes back when there is neither.
QWidget *OverlayKeyState::state() const {
    if (overlay_) return overlay_;
    if (fallback_) return fallback_();
    return nullptr;
}

namespace detail {

DialogMask::DialogMask(QWidget *overlay, std::function<QWidget *(QWidget *)> buildView, bool clickMaskDismiss,
                       std::function<void()> closeNone, bool coverOverlay)
    : QWidget(overlay), buildView_(std::move(buildView)), clickMaskDismiss_(clickMaskDismiss),
      closeNone_(std::move(closeNone)), coverOverlay_(coverOverlay) {
    setObjectName(QStringLiteral("dialogMask"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    // The filter lets the mask follow the overlay's size and notice children added after it.
    overlay->installEventFilter(this);
    setGeometry(overlay->rect());
    show();
    raise();
}

// removeEntry() clears onLost before a deliberate close, so the hook runs only when something else
// destroys the mask, such as the overlay deleting its children.
DialogMask::~DialogMask() {
    if (auto lost = std::move(onLost)) lost();
}

// The new view is built before the old one goes. The old one is only hidden here and deleted from
// the event loop, because the rebuild may have been started by one of its own controls.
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
        old->deleteLater();
    }
    placeView();
}

void DialogMask::placeView() {
    if (!view_) return;
    if (coverOverlay_) {
        view_->setGeometry(rect());
        return;
    }
    // The view keeps 16 pixels free on each side. In an 800×600 overlay 768×568 is available, so a
    // 900×200 hint without height-for-width becomes 768×200, placed at (16, 200). The lower bound
    // of 1 matters when the overlay is under 32 pixels wide or high and the available size turns
    // negative.
    const QRect avail = rect().adjusted(16, 16, -16, -16);
    const QSize hint = view_->sizeHint().expandedTo(view_->minimumSizeHint());
    const int w = qMax(1, qMin(hint.width(), avail.width()));
    int h = view_->hasHeightForWidth() ? view_->heightForWidth(w) : -1;
    if (h < 0) h = hint.height();
    h = qMax(1, qMin(h, avail.height()));
    view_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(w, h), rect()));
}

// Only watches: it returns false throughout, so the overlay and the view still handle their own
// events.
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
            if (!isHidden()) raise();
        });
    } else if (watched == view_ && event->type() == QEvent::LayoutRequest) {
        // The filter sees the request before the view does. Waiting for the event loop lets the
        // view's layout settle, so that placeView() reads the new size hint.
        QTimer::singleShot(0, this, [this] { placeView(); });
    }
    return false;
}

void DialogMask::paintEvent(QPaintEvent *) {
    if (coverOverlay_) return;
    QPainter p(this);
    // The window's look, not the page's (a remote picture is framed in black).
    const bool dark = isDarkPalette(window()->palette());
    // The alpha is out of 255: about 45% black over a dark window and 12% over a light one.
    p.fillRect(rect(), QColor(0, 0, 0, dark ? 115 : 31));
}

// Input that the dialog's controls ignore travels up to the mask. Accepting it here, as the
// handlers below also do, keeps it from reaching the page.
void DialogMask::mousePressEvent(QMouseEvent *event) { event->accept(); }
void DialogMask::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void DialogMask::wheelEvent(QWheelEvent *event) { event->accept(); }
void DialogMask::keyPressEvent(QKeyEvent *event) { event->accept(); }
void DialogMask::keyReleaseEvent(QKeyEvent *event) { event->accept(); }

void DialogMask::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    // Where the button is released decides: a press outside that is dragged onto the dialog does
    // not dismiss it. The geometry test is needed because releases ignored by the view arrive here
    // as well.
    const bool onDialog = view_ && view_->geometry().contains(event->position().toPoint());
    if (!onDialog && clickMaskDismiss_ && closeNone_) closeNone_();
}

} // namespace detail

// ---------------------------------------------------------------- dialogs

QWidget *DialogBase::entry() const { return entry_; }

// Taking entry_ out first makes a second call do nothing. onLost is cleared because this close is
// deliberate and must not be reported as a lost overlay.
void DialogBase::removeEntry() {
    QPointer<detail::DialogMask> e = std::exchange(entry_, nullptr);
    if (!e) return;
    e->onLost = nullptr;
    // Hiding a box that holds the keyboard makes Qt pass it to the next
    // control of the window, any button of the page. It goes back once the
    // box is gone: to the control that had it, or to the box that took this
    // one's place.
    if (QWidget *f = e->window()->focusWidget(); f && e->isAncestorOf(f)) f->clearFocus();
    e->hide();
    e->deleteLater();
}

OverlayDialogManager::OverlayDialogManager(UiServices services, std::function<void()> onShow, QObject *parent)
    : QObject(parent), services_(std::move(services)), onShow_(std::move(onShow)),
      overlayState_(std::make_shared<OverlayKeyState>()) {}

OverlayDialogManager::~OverlayDialogManager() { dismissAll(); }

// Null is ignored, so the state in use stays in place.
void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> state) {
    if (state) overlayState_ = std::move(state);
}

void OverlayDialogManager::open(QWidget *overlay, const QString &tag, std::shared_ptr<DialogBase> dialog,
                                const ShowOptions &options, std::function<QWidget *(QWidget *)> buildView,
                                std::function<void()> closeNone) {
    // One tag names one dialog: an open dialog under the same tag is closed
    // (with no result) before the new one takes its place.
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog &d) { return d.tag == tag; });
    if (it != dialogs_.end()) {
        // This copy keeps the old dialog alive after the erase. Both lists are cleaned before it
        // completes, so code reacting to the completion no longer finds it under the tag.
        auto old = it->dialog;
        dialogs_.erase(it);
        removeBackHook(tag);
        old->completeNone();
    }
    dialogs_.push_back({tag, dialog});

    QPointer<QWidget> previousFocus = overlay->window()->focusWidget();
    if (!previousFocus) {
        // Nothing holds the keyboard while one box takes another's place:
        // it goes back where the box before found it.
        const auto masks = overlay->findChildren<detail::DialogMask *>(Qt::FindDirectChildrenOnly);
        // Closed masks remain children until their deferred deletion runs, so their saved focus
        // can still be read. The search goes from the topmost down and stops at the first control
        // that still exists.
        for (auto m = masks.rbegin(); m != masks.rend() && !previousFocus; ++m) previousFocus = (*m)->previousFocus;
    }
    auto *mask = new detail::DialogMask(overlay, std::move(buildView), options.clickMaskDismiss, closeNone,
                                        options.coverOverlay);
    mask->previousFocus = previousFocus;
    mask->dialog = dialog;
    dialog->entry_ = mask;
    QPointer<OverlayDialogManager> self(this);
    // Held weakly so that the hook does not itself keep the dialog alive.
    std::weak_ptr<DialogBase> weak = dialog;
    // The overlay went away with the dialog still open: its future completes
    // with no result, so nobody waits forever.
    mask->onLost = [self, weak, tag] {
        auto d = weak.lock();
        if (!d || d->isCompleted()) return;
        // The mask is already being destroyed, so the dialog lets go of it before completing; a
        // removeEntry() reached from the completion then finds nothing to hide or delete.
        d->entry_ = nullptr;
        if (self) self->forget(tag, d.get());
        d->completeNone();
    };
    // Runs on actual destruction, later than the hide in removeEntry(). By then a replacement box
    // may be standing, which is why standingOn() is asked at that moment and not now.
    QObject::connect(mask, &QObject::destroyed, overlay, [self, previousFocus, overlay] {
        giveKeyboardBack(overlay, previousFocus, self ? self->standingOn(overlay) : nullptr);
    });
    // With backDismiss off an empty hook is still added: it holds the top place, so going back is
    // swallowed and does not close a dialog underneath.
    backHooks_.push_back({tag, options.backDismiss ? closeNone : std::function<void()>{}});
    try {
        mask->rebuild();
    } catch (...) {
        // A builder that fails leaves nothing behind; the caller's future fails.
        forget(tag, dialog.get());
        dialog->entry_ = nullptr;
        // Cleared so that deleting the mask does not complete the dialog; the failure reaches the
        // caller as the exception. The delete still triggers the handing back of the keyboard.
        mask->onLost = nullptr;
        delete mask;
        throw;
    }
}

// Finds the newest open dialog on this overlay, passing over masks that are hidden or sit on
// another overlay.
detail::DialogMask *OverlayDialogManager::standingOn(const QWidget *overlay) const {
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
        detail::DialogMask *m = it->dialog->entry_;
        if (m && m->parentWidget() == overlay && !m->isHidden()) return m;
    }
    return nullptr;
}

void OverlayDialogManager::giveKeyboardBack(QWidget *overlay, const QPointer<QWidget> &previousFocus,
                                            const detail::DialogMask *box) {
    if (!previousFocus || !previousFocus->isVisible()) return;
    QWidget *f = overlay->window()->focusWidget();
    // A box still stands on the page: the keyboard stays with it (it takes
    // it itself as it shows), never with the page below.
    if (box) {
        // Covers a box opened from another box: when the upper one closes, the field in the lower
        // one gets the keyboard again, unless focus is already somewhere inside that lower box.
        if (box->isAncestorOf(previousFocus) && (!f || !box->isAncestorOf(f)))
            previousFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A visible control that took the keyboard in the meantime keeps it.
    if (!f || f == previousFocus || !f->isVisible()) previousFocus->setFocus(Qt::OtherFocusReason);
}

// Matches the dialog as well as the tag, so a late call for a replaced dialog leaves its successor
// under the same tag alone.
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

// The dialog leaves the list before it completes, so existing() is already false for its tag when
// completion code asks. An unknown tag completes nothing.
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
    // The list is emptied first, so completions that open or dismiss dialogs cannot disturb this
    // loop.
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

// Only the newest hook is consulted. True means the back action was consumed, even if that hook is
// empty and nothing closed.
bool OverlayDialogManager::handleBackNavigation() {
    if (backHooks_.empty()) return false;
    // The hook is copied before the call, since dismissing may erase it from backHooks_ while it
    // runs.
    if (auto dismiss = backHooks_.back().dismiss) dismiss();
    return true;
}

// Returns the tag at once, without waiting for the dialog to end; the caller can close it with
// dismissByTag().
QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel) {
    const QString tag = nextTag();
    QPointer<OverlayDialogManager> self(this);
    const UiServices services = services_;
    // Cancelling closes every dialog of this manager, not just the loading one, and then tells the
    // caller. The guarded pointer covers a manager that is gone by then; onCancel still runs.
    std::function<void()> cancel = [self, onCancel] {
        if (self) self->dismissAll();
        if (onCancel) onCancel();
    };
    // Creates fresh widgets on each call because the mask may build its view again, and captures
    // copies so that it does not depend on this call's locals.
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
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    ShowOptions options;
    options.tag = tag;
    runDetached(show<bool>(builder, options), QStringLiteral("dialog: "));
    return tag;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
    const QString v =
        services_.getLocalUiOption ? services_.getLocalUiOption(QStringLiteral("showMobileActions")) : QString();
    // Only a stored "N" hides the bar; an empty value or an absent getter counts as visible.
    const bool visible = v != QLatin1String("N");
    if (visible == mobileActionsOverlayVisible_) return;
    mobileActionsOverlayVisible_ = visible;
    emit mobileActionsOverlayVisibleChanged(visible);
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
    // Storing comes before the comparison, so the choice is written even when the flag already has
    // that value. Listeners hear only real changes.
    if (store && services_.setLocalUiOption) {
        runDetached(services_.setLocalUiOption(QStringLiteral("showMobileActions"),
                                               visible ? QStringLiteral("Y") : QStringLiteral("N")),
                    QStringLiteral("showMobileActions: "));
    }
    if (visible == mobileActionsOverlayVisible_) return;
    mobileActionsOverlayVisible_ = visible;
    emit mobileActionsOverlayVisibleChanged(visible);
}

// Without a bar nothing happens, and the flag and the stored option stay as they are. The entry is
// taken out first, so a listener that calls this again during the signal returns at once.
void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
    if (!mobileActionsEntry_) return;
    QPointer<QWidget> entry = std::exchange(mobileActionsEntry_, nullptr);
    entry->hide();
    entry->deleteLater();
    setMobileActionsOverlayVisible(false, store);
}

} // namespace velmora
