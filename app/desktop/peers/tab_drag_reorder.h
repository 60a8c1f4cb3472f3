// Lets the items of a row be dragged to a new place. A drag starts on the
// press itself (there is no handle): once the pointer has moved the system's
// drag distance the item leaves the pointer's way of the others and follows
// it slot by slot; a release without that movement stays a plain click.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QBoxLayout>

namespace velmora {

class TabDragReorder : public QObject {
    Q_OBJECT
public:
    // row holds exactly the items, in order.
    explicit TabDragReorder(QBoxLayout *row, QObject *parent = nullptr);

    // The items now in the row, left to right; called after every rebuild.
    void setItems(const QList<QWidget *> &items);
    bool dragging() const { return dragging_; }

    // The slot among the other items that a pointer at x (in the row's
    // coordinates) points to: how many of their centres lie left of it.
    static int slotAt(const QList<int> &otherCentres, int x);
    // A drop in that slot as a drag-and-drop list reports it: the new index
    // counts the dragged item still in its old place.
    static int dropIndex(int oldIndex, int slot) { return slot > oldIndex ? slot + 1 : slot; }

signals:
    // Sent on the next turn after the drop, so the receiver may rebuild the
    // row while no item is inside its own event.
    void reordered(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(int x);
    void finish();

    QPointer<QBoxLayout> row_;
    QList<QPointer<QWidget>> items_;
    QPointer<QWidget> pressed_;
    int pressedIndex_ = -1;
    QPoint pressPos_;
    // Centres of the other items as they stood when the press began: the
    // slot then depends on the pointer alone, not on the items moving aside.
    QList<int> otherCentres_;
    int slot_ = -1;
    bool dragging_ = false;
};

} // namespace velmora
