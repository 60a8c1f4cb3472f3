/*
 * Lets the user drag the items of a box layout into a new order through an event filter on each
 * item. A left press records the item and the centres of the others, moves past the drag distance
 * shift it live within the row, and the release announces the old and new index. setItems() must
 * be called again whenever the items are replaced.
 */
#include "desktop/peers/tab_drag_reorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace velmora {

TabDragReorder::TabDragReorder(QBoxLayout *row, QObject *parent) : QObject(parent), row_(row) {}

// Forgets any press or drag under way, so it cannot carry over to the new items.
void TabDragReorder::setItems(const QList<QWidget *> &items) {
    for (const auto &item : std::as_const(items_))
        if (item) item->removeEventFilter(this);
    items_.clear();
    for (QWidget *item : items) {
        items_ << item;
        item->installEventFilter(this);
    }
    pressed_ = nullptr;
    pressedIndex_ = -1;
    dragging_ = false;
}

// Counts the centres left of x: with centres 20, 60 and 100, an x of 70 gives slot 2. A centre
// equal to x does not count.
int TabDragReorder::slotAt(const QList<int> &otherCentres, int x) {
    return int(std::count_if(otherCentres.begin(), otherCentres.end(), [x](int c) { return c < x; }));
}

// Relays the row only when the slot changes. The slot serves as the layout index, so the items
// must be the first entries of the row.
void TabDragReorder::follow(int x) {
    const int slot = slotAt(otherCentres_, x);
    if (slot == slot_) return;
    slot_ = slot;
    row_->removeWidget(pressed_);
    row_->insertWidget(slot, pressed_);
}

void TabDragReorder::finish() {
    const int oldIndex = pressedIndex_;
    const int newIndex = dropIndex(oldIndex, slot_);
    dragging_ = false;
    pressed_ = nullptr;
    pressedIndex_ = -1;
    // Emitted after the release event has been handled, so a receiver can rebuild the items
    // without deleting one in the middle of its own event.
    QTimer::singleShot(0, this, [this, oldIndex, newIndex] { emit reordered(oldIndex, newIndex); });
}

bool TabDragReorder::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *item = qobject_cast<QWidget *>(watched);
    QWidget *bar = row_ ? row_->parentWidget() : nullptr;
    if (!item || !bar) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton) break;
        const auto at = std::find(items_.begin(), items_.end(), item);
        if (at == items_.end()) break;
        pressed_ = item;
        pressedIndex_ = int(at - items_.begin());
        pressPos_ = e->globalPosition().toPoint();
        // Centres are taken once, at the press, so the shifting of the row during the drag does
        // not move the thresholds.
        otherCentres_.clear();
        for (const auto &other : std::as_const(items_))
            if (other && other != item) otherCentres_ << other->geometry().center().x();
        slot_ = pressedIndex_;
        dragging_ = false;
        break;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (item != pressed_ || !(e->buttons() & Qt::LeftButton)) break;
        const QPoint global = e->globalPosition().toPoint();
        // Small movements stay a click; once the drag has begun, coming back near the start does
        // not end it.
        if (!dragging_ && (global - pressPos_).manhattanLength() < QApplication::startDragDistance()) break;
        if (!dragging_) {
            dragging_ = true;
            // The drag is no press of the button any more: its release must not click.
            if (auto *button = qobject_cast<QAbstractButton *>(item)) button->setDown(false);
        }
        follow(bar->mapFromGlobal(global).x());
        return true; // a button would take itself as pressed again under the pointer
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (item != pressed_ || e->button() != Qt::LeftButton) break;
        if (!dragging_) {
            pressed_ = nullptr;
            break;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(item)) button->setDown(false);
        finish();
        break; // the button ends its press; it is not down, so it does not click
    }
    default:
        break;
    }
    return false;
}

} // namespace velmora
