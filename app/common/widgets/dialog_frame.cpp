#include "common/widgets/dialog_frame.h"

#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

bool holdsFocus(QWidget *scope) {
    QWidget *f = scope->window()->focusWidget();
    return f && (f == scope || scope->isAncestorOf(f));
}

// A scroll area as large as its widget wants, scrolling only when the room
// it is given is smaller.
class FitScrollArea : public QScrollArea {
public:
    explicit FitScrollArea(bool grows) : grows_(grows) {}
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int f = 2 * frameWidth();
        return widget()->sizeHint().expandedTo(widget()->minimumSize()).boundedTo(widget()->maximumSize()) +
               QSize(f, f);
    }
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        const int w = qMax(widget()->minimumSizeHint().width(), widget()->minimumWidth());
        return QSize(w + 2 * frameWidth(), 40);
    }
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    int heightForWidth(int w) const override {
        const int f = 2 * frameWidth();
        return widget() ? widget()->heightForWidth(w - f) + f : -1;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (grows_ && watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    const bool grows_;
};

} // namespace

CustomAlertDialog::CustomAlertDialog(Options options, QWidget *parent)
    : QFrame(parent), onSubmit_(std::move(options.onSubmit)), onCancel_(std::move(options.onCancel)) {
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
    bodyLayout->setContentsMargins(24, options.title ? 16 : 24, 24, hasActions ? 20 : 24);
    bodyLayout->setSpacing(0);
    if (options.content) {
        options.content->setMaximumWidth(options.maxContentWidth);
        bodyLayout->addWidget(options.content);
    }
    body->setMinimumWidth(qMin(280, options.maxContentWidth + 48));
    body->setMaximumWidth(options.maxContentWidth + 48);

    auto *scroll = new FitScrollArea(options.growsWithContent);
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
    QLabel *label = titleLabel(QString(), fontSize);
    liveText(services, label, key);
    return label;
}

void CustomAlertDialog::adoptWindowLook() {
    QWidget *source = window();
    if (source == this) return;
    if (lookSource_ != source) {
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
    if (own != palette() || palette().resolveMask() != own.resolveMask()) setPalette(own);
}

bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lookSource_ && event->type() == QEvent::PaletteChange) adoptWindowLook();
    return QFrame::eventFilter(watched, event);
}

void CustomAlertDialog::showEvent(QShowEvent *event) {
    adoptWindowLook();
    QFrame::showEvent(event);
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
        if (!isVisible() || holdsFocus(this)) return;
        // The control that had the keyboard inside the dialog, also when a
        // click elsewhere took it before the dialog was hidden.
        QWidget *target = focusBeforeHide_ ? focusBeforeHide_.data() : focusWidget();
        if (!target || !target->isVisible() || !isAncestorOf(target)) target = this;
        target->setFocus(Qt::OtherFocusReason);
    });
}

void CustomAlertDialog::hideEvent(QHideEvent *event) {
    // Hidden with its page: Qt moves the keyboard away right after this.
    if (holdsFocus(this)) focusBeforeHide_ = window()->focusWidget();
    QFrame::hideEvent(event);
}

bool CustomAlertDialog::focusNextPrevChild(bool next) {
    tabUsed_ = true;
    QWidget *current = window()->focusWidget();
    if (!current || !(current == this || isAncestorOf(current))) current = this;
    QWidget *w = current;
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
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
        if (!tabUsed_ && onSubmit_) {
            onSubmit_();
            return;
        }
        // After Tab, Enter belongs to the focused control: a button is
        // pressed. A one-line field has no use for it, so from a field it
        // still submits: the user tabbed from the name to the password and
        // expects Enter to log in.
        if (auto *button = qobject_cast<QAbstractButton *>(window()->focusWidget());
            button && isAncestorOf(button) && button->isEnabled())
            button->click();
        else if (auto *field = qobject_cast<QLineEdit *>(window()->focusWidget());
                 field && isAncestorOf(field) && onSubmit_)
            onSubmit_();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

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
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

} // namespace velmora
