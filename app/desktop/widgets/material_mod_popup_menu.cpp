/*
 * Lays item widgets out as a scrolling card, puts that card in a frameless popup window and lets a
 * coroutine wait until the window closes. showMenu creates the window, which takes its size and
 * place from the card's size hint and the nearest screen before it is shown. A click on an item
 * runs its callback and then closes whichever popup encloses the item. Hiding or destroying the
 * window emits closed once, and that resumes the waiting coroutine. The window deletes itself on
 * close, so pointers to it and to its items are guarded wherever a callback runs in between.
 */
#include "desktop/widgets/material_mod_popup_menu.h"

#include "platform/translucent_popup.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <coroutine>
#include <limits>

namespace velmora {

namespace {

constexpr int kMenuVerticalPadding = 8;

QWidget *enclosingPopup(const QWidget *w) {
    if (!w) return nullptr;
    QWidget *win = w->window();
    // A popup that is already hidden does not count, so a second request to close the same menu
    // answers false.
    return (win && win->windowType() == Qt::Popup && win->isVisible()) ? win : nullptr;
}

} // namespace

bool canCloseEnclosingMenu(const QWidget *w) { return enclosingPopup(w) != nullptr; }

bool closeEnclosingMenu(QWidget *w) {
    QWidget *popup = enclosingPopup(w);
    if (!popup) return false;
    popup->close();
    return true;
}

// ---- items ----

PopupMenuItem::PopupMenuItem(QWidget *child, int height, std::function<void()> onTap, std::optional<QMargins> padding)
    : child_(child), onTap_(std::move(onTap)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding.value_or(QMargins(16, 0, 16, 0)));
    layout->setSpacing(0);
    if (child_) layout->addWidget(child_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumHeight(height);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void PopupMenuItem::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton) pressed_ = true;
    e->accept();
}

void PopupMenuItem::mouseReleaseEvent(QMouseEvent *e) {
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    if (!click) return;
    // The callback may close the menu and delete this item with it, so the item is touched again
    // only through the guard.
    QPointer<PopupMenuItem> self(this);
    if (onTap_) onTap_();
    if (self) closeEnclosingMenu(self);
}

void PopupMenuItem::enterEvent(QEnterEvent *) {
    hovered_ = true;
    update();
}

void PopupMenuItem::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}

void PopupMenuItem::paintEvent(QPaintEvent *) {
    if (!hovered_) return;
    QPainter p(this);
    QColor hover = palette().color(QPalette::Highlight);
    hover.setAlpha(28);
    p.fillRect(rect(), hover);
}

PopupMenuDivider::PopupMenuDivider(int height) { setFixedHeight(height); }

void PopupMenuDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlpha(30);
    const int y = height() / 2;
    p.fillRect(QRect(0, y, width(), 1), line);
}

// ---- menu body ----

PopupMenu::PopupMenu(const QList<QWidget *> &items, MenuAppearance appearance, QWidget *parent)
    : QWidget(parent), items_(items), appearance_(appearance) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, kMenuVerticalPadding, 0, kMenuVerticalPadding);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget *item : items_) {
        column->addWidget(item);
        // The card's size is worked out once, here, from the hints the items have now; an item
        // that grows later does not change sizeHint.
        contentWidth_ = std::max(contentWidth_, item->sizeHint().width());
        // PopupMenuItem sets its row height as a minimum, which its size hint does not include, so
        // the larger of the two counts: a hint of 20 with a minimum of 36 adds 36.
        contentHeight_ += std::max(item->sizeHint().height(), item->minimumHeight());
    }
    // The stretch takes up spare height, so the rows stay together at the top when the card is
    // taller than they are.
    column->addStretch(1);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);
    if (appearance_.minWidth) contentWidth_ = std::max(contentWidth_, *appearance_.minWidth);
    // The upper limit is applied last and so wins a conflict: a minimum of 200 with a maximum of
    // 150 gives 150.
    if (appearance_.maxWidth) contentWidth_ = std::min(contentWidth_, *appearance_.maxWidth);
}

QSize PopupMenu::sizeHint() const { return {contentWidth_, contentHeight_ + 2 * kMenuVerticalPadding}; }

void PopupMenu::setMaximumMenuHeight(int h) { setMaximumHeight(h); }

qreal PopupMenu::cornerRadius() const { return appearance_.cornerRadius.value_or(4.0); }

std::vector<QSize> PopupMenu::itemSizes() const {
    std::vector<QSize> sizes;
    for (QWidget *item : items_) sizes.push_back(item->size());
    return sizes;
}

void PopupMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = cornerRadius();
    const int elevation = appearance_.elevation.value_or(8);
    const QColor fill = appearance_.color.value_or(palette().color(QPalette::Base));
    // A thin outline stands in for the shadow of a raised card.
    QColor edge = palette().color(QPalette::WindowText);
    // The default elevation of 8 gives an alpha of 34; from 17 upwards the sum passes 60 and is
    // held there.
    edge.setAlpha(std::clamp(10 + elevation * 3, 10, 60));
    QPainterPath path;
    // Half a pixel of inset puts the one-pixel outline on pixel centres, so it is not cut off at
    // the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, fill);
    p.setPen(QPen(edge, 1));
    p.drawPath(path);
}

// ---- placement ----

QRect belowOf(const QWidget *button) {
    if (!button) return QRect(QCursor::pos(), QSize(1, 1));
    return QRect(button->mapToGlobal(QPoint(0, button->height())), QSize(button->width(), 1));
}

QPoint localMenuPosition(const QRect &position, const QSize &menuSize, bool rightToLeft, const QRect &area) {
    // QRect::right() is the last column inside the rectangle, hence the + 1. Right to left, a
    // position at 100 that is 40 wide and a menu of 200 give 140 - 200 = -60, which the steps
    // below move to the area's left edge.
    int x = rightToLeft ? position.right() + 1 - menuSize.width() : position.left();
    int y = position.top();
    // Flush with the area's edges, no margin; the left and top edges win
    // when the menu is larger than the area.
    x = std::min(x, area.right() + 1 - menuSize.width());
    x = std::max(x, area.left());
    y = std::min(y, area.bottom() + 1 - menuSize.height());
    y = std::max(y, area.top());
    return {x, y};
}

QRect localMenuArea(const QRect &position) {
    const QPoint centre = position.center();
    QScreen *best = nullptr;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (QScreen *screen : QGuiApplication::screens()) {
        const QPoint d = screen->geometry().center() - centre;
        // Squared distances are enough to compare, and the 64-bit products keep far-apart screens
        // from overflowing an int. On a tie the first screen listed stays.
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = screen;
        }
    }
    return best ? best->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// ---- the menu window ----

LocalPopupMenu::LocalPopupMenu(QWidget *context, const QList<QWidget *> &items, const QRect &position,
                               MenuAppearance appearance)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), position_(position) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    rightToLeft_ = (context ? context->layoutDirection() : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    body_ = new PopupMenu(items, appearance, this);
    layout->addWidget(body_);
    keepRoundedCorners(this, body_->cornerRadius());
    // The size and place must be set before the first show, or the menu would appear elsewhere and
    // jump.
    relayout();
}

LocalPopupMenu::~LocalPopupMenu() {
    // A menu destroyed without having been hidden must still report its end, or a caller waiting
    // on closed would stay suspended. The flag is shared with hideEvent and set before the signal,
    // so handlers already see isClosed() as true.
    if (!closedSent_) {
        closedSent_ = true;
        emit closed();
    }
}

void LocalPopupMenu::relayout() {
    const QRect area = localMenuArea(position_);
    // A hint of 1200 on an area 1040 high gives a window of 1040, and the card's scroll area
    // reaches the rest.
    QSize size = body_->sizeHint().boundedTo(area.size());
    setFixedSize(size);
    move(localMenuPosition(position_, size, rightToLeft_, area));
}

void LocalPopupMenu::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    if (!closedSent_) {
        closedSent_ = true;
        emit closed();
    }
}

void LocalPopupMenu::keyPressEvent(QKeyEvent *e) { QWidget::keyPressEvent(e); }

namespace {

// Waits for the menu's closed signal. The resumption is queued on the
// application, not on the menu: a menu deleted right after it closed (its
// context went away) would drop it, leaving the caller suspended for good.
// Holds a plain pointer (the caller checks the menu is alive just before) so
// the awaiter stays trivially destructible: GCC 12 destroys non-trivial
// awaiter temporaries twice, which a QPointer member turns into a use after
// free.
struct MenuClosed {
    LocalPopupMenu *menu;
    bool await_ready() const noexcept { return menu->isClosed(); }
    void await_suspend(std::coroutine_handle<> caller) const {
        // Being queued, the resumption also waits until the hide event or destructor that emitted
        // the signal has finished, so the caller does not go on in the middle of it.
        QObject::connect(
            menu, &LocalPopupMenu::closed, QCoreApplication::instance(), [caller] { caller.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> showMenu(QWidget *context, const QList<QWidget *> &items, const QRect &position,
                           MenuAppearance appearance, std::function<void(LocalPopupMenu *)> opened) {
    QPointer<LocalPopupMenu> menu = new LocalPopupMenu(context, items, position, appearance);
    menu->show();
    if (opened) opened(menu);
    // The opened callback may have closed the menu already. Its closed signal is then past and
    // would not come again, so the task completes here instead of waiting.
    if (!menu || !menu->isVisible()) co_return;
    co_await MenuClosed{menu.data()};
}

} // namespace velmora
