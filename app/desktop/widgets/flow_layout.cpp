/*
 * Wraps layout items into rows. The function place does the work for both measuring and
 * positioning: heightForWidth runs it without applying, setGeometry runs it with applying, so the
 * height reported and the rows drawn follow the same rules. Items that report themselves empty,
 * such as hidden widgets, take no space.
 */
#include "desktop/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace velmora {

FlowLayout::FlowLayout(QWidget *parent, int spacing, Rows rows) : QLayout(parent), gap_(spacing), rows_(rows) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and the base class cannot delete them because it does not know this
// list.
FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect &r) {
    QLayout::setGeometry(r);
    place(r, true);
}

QSize FlowLayout::sizeHint() const {
    // As wide as all items in one row: a dialog grows up to its own limit
    // before the items wrap.
    int width = 0, height = 0;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        width += (width ? gap_ : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

QSize FlowLayout::minimumSize() const {
    QSize s;
    for (QLayoutItem *item : items_)
        if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
    return s;
}

int FlowLayout::place(const QRect &r, bool apply) const {
    const int rowLimit = std::max(1, r.width());
    QList<QList<QLayoutItem *>> rows{{}};
    int rowWidth = 0;
    auto widthOf = [rowLimit](QLayoutItem *item) { return std::min(item->sizeHint().width(), rowLimit); };
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        const int w = widthOf(item);
        // With a limit of 100, a gap of 10 and three items 40 wide, the second fits (40 + 10 + 40
        // = 90) and the third starts a new row (90 + 10 + 40 = 140).
        if (!rows.last().isEmpty() && rowWidth + gap_ + w > rowLimit) {
            rows.append(QList<QLayoutItem *>());
            rowWidth = 0;
        }
        rowWidth += (rows.last().isEmpty() ? 0 : gap_) + w;
        rows.last().append(item);
    }
    int y = r.y();
    for (const auto &row : rows) {
        if (row.isEmpty()) continue;
        int width = 0, height = 0;
        for (QLayoutItem *item : row) {
            width += widthOf(item);
            height = std::max(height, item->sizeHint().height());
        }
        width += gap_ * int(row.size() - 1);
        int x = r.x();
        if (rows_ == Rows::centred) x += std::max(0, (r.width() - width) / 2);
        for (QLayoutItem *item : row) {
            const QSize s(widthOf(item), item->sizeHint().height());
            if (apply) item->setGeometry(QRect(QPoint(x, y + (height - s.height()) / 2), s));
            x += s.width() + gap_;
        }
        y += height + gap_;
    }
    // The gap after the last row does not count: two rows 20 high with a gap of 10 advance y by 60
    // and give 50.
    return y - r.y() - (y > r.y() ? gap_ : 0);
}

} // namespace velmora
