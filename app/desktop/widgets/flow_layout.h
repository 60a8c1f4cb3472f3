// Lays its items out in rows, each at its preferred size, starting a new row
// when the next item would not fit; an item wider than a row gets the row's
// width. Rows start at the left edge or are centred.
#pragma once

#include <QLayout>
#include <QList>

namespace velmora {

class FlowLayout : public QLayout {
public:
    enum class Rows { leading, centred };
    FlowLayout(QWidget *parent, int spacing, Rows rows = Rows::leading);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem *itemAt(int i) const override { return items_.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &r) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in r (only when apply) and answers the height used.
    int place(const QRect &r, bool apply) const;

    QList<QLayoutItem *> items_;
    int gap_;
    Rows rows_;
};

} // namespace velmora
