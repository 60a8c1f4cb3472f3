/*
 * Keeps the column widths and lays out the header that shows them. A divider drag changes the
 * shared ColumnWidths, lays the header out again and then emits widthsChanged, so that others
 * drawing from the same widths can follow. A click on a title only emits sortClicked; the arrow
 * does not move until setSortOrder is called with the new order. The widths are zero until
 * followWindowWidth has run, and the header does not call it.
 */
#include "desktop/file_transfer/file_list_header.h"

#include "common/widgets/draggable_divider.h"
#include "common/widgets/live_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora {

void ColumnWidths::followWindowWidth(double windowWidth) {
    if (!lastWindowWidth_) {
        // A window 1000 wide gives three columns of 115 and a minimum of about 38.3.
        name = modified = size = windowWidth * 0.115;
        minimum = windowWidth * 0.115 / 3;
        lastWindowWidth_ = windowWidth;
        return;
    }
    if (windowWidth == *lastWindowWidth_ || *lastWindowWidth_ <= 0) return;
    // Scaling from the previous width rather than starting over keeps what the user dragged: from
    // 1000 to 1500 the ratio is 1.5, so a name column dragged to 150 becomes 225, and the minimum
    // grows along.
    const double ratio = windowWidth / *lastWindowWidth_;
    minimum *= ratio;
    name *= ratio;
    modified *= ratio;
    size *= ratio;
    lastWindowWidth_ = windowWidth;
}

void ColumnWidths::drag(Divider divider, double dx) {
    double &left = divider == Divider::nameModified ? name : modified;
    double &right = divider == Divider::nameModified ? modified : size;
    // Both sides are tested before either changes, so the sum of the two columns stays the same.
    // With both at 115 and a minimum of 38, a dx of 20 gives 135 and 95, while -80 would leave 35
    // on the left and moves nothing.
    if (left + dx <= minimum || right - dx <= minimum) return;
    left = std::max(left + dx, minimum);
    right = std::max(right - dx, minimum);
}

// A column title cut with an ellipsis, with the sort arrow when its column
// sorts the rows.
class FileListHeader::Title : public QWidget {
public:
    Title(SortBy column, std::function<QString()> text, FileListHeader *header)
        : QWidget(header), column_(column), header_(header) {
        setObjectName(QStringLiteral("fileHeader") + sortByText(column));
        setCursor(Qt::PointingHandCursor);
        // Run once now and handed to onRebuild to run again. It asks for the text anew each time,
        // so the title is not frozen at its first translation.
        auto name = [this, text = std::move(text)] {
            text_ = text();
            // Painted, so the name is told to screen readers as well.
            setAccessibleName(text_);
            update();
        };
        name();
        onRebuild(this, name);
    }
    SortBy column() const { return column_; }
    // None draws no arrow, true points up, false down. Writing it does not repaint; whoever sets
    // it calls update() as well.
    std::optional<bool> arrow;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The arrow's room is taken from the text before it is cut: a title 115 wide leaves 97 for
        // the text with an arrow (4 at the left, 14 at the right) and 111 without.
        const int arrowBox = arrow ? 14 : 0;
        const QRect textRect = rect().adjusted(4, 0, -arrowBox, 0);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
        if (!arrow) return;
        const QPointF c(width() - 8, height() / 2.0);
        QPainterPath tri;
        // Painter coordinates grow downwards, so the tip at -3 lies above the base and points up.
        if (*arrow) {
            tri.moveTo(c + QPointF(-4, 2));
            tri.lineTo(c + QPointF(4, 2));
            tri.lineTo(c + QPointF(0, -3));
        } else {
            tri.moveTo(c + QPointF(-4, -2));
            tri.lineTo(c + QPointF(4, -2));
            tri.lineTo(c + QPointF(0, 3));
        }
        tri.closeSubpath();
        p.fillPath(tri, palette().color(QPalette::WindowText));
    }
    // Taking the press makes the release come here too.
    void mousePressEvent(QMouseEvent *e) override { e->setAccepted(e->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // Releasing outside the title cancels the click, as with a button.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            emit header_->sortClicked(column_);
    }

private:
    SortBy column_;
    QString text_;
    FileListHeader *header_;
};

// The widths are held by reference and changed by drags, so they have to outlive the header.
FileListHeader::FileListHeader(ColumnWidths &widths, const Translate &tr, QWidget *parent)
    : QWidget(parent), widths_(widths) {
    setObjectName(QStringLiteral("fileListHeader"));
    setFixedHeight(kHeight);
    name_ = new Title(
        SortBy::name, [tr] { return tr(QStringLiteral("Name")); }, this);
    modified_ = new Title(
        SortBy::modified, [tr] { return tr(QStringLiteral("Modified")); }, this);
    size_ = new Title(
        SortBy::size, [tr] { return tr(QStringLiteral("Size")); }, this);
    auto dividerFor = [this](ColumnWidths::Divider which) {
        auto *d = new DraggableDivider(
            [this, which](double dx) {
                // The order matters: the widths change first, then the header follows, and
                // listeners of the signal find both already up to date.
                widths_.drag(which, dx);
                relayout();
                emit widthsChanged();
            },
            {}, 1, QMargins(1, 0, 1, 0), this);
        return d;
    };
    nameDivider_ = dividerFor(ColumnWidths::Divider::nameModified);
    nameDivider_->setObjectName(QStringLiteral("nameModifiedDivider"));
    modifiedDivider_ = dividerFor(ColumnWidths::Divider::modifiedSize);
    modifiedDivider_->setObjectName(QStringLiteral("modifiedSizeDivider"));
}

void FileListHeader::setSortOrder(SortBy sort, bool ascending) {
    // The arrow tells the order the rows are in, one meaning for every column:
    // up when they rise down the list (A to Z, oldest to newest, smallest to
    // largest). Sizes and times "ascending" put the largest and newest first.
    const bool risesDownTheList = (sort == SortBy::size || sort == SortBy::modified) ? !ascending : ascending;
    // Every title is written, so the column that sorted before loses its arrow. Sorting by size
    // with ascending true gives false here, a downward arrow, as the largest come first.
    for (Title *t : {name_, modified_, size_}) {
        t->arrow = t->column() == sort ? std::optional<bool>(risesDownTheList) : std::nullopt;
        t->update();
    }
}

std::optional<bool> FileListHeader::arrowOf(SortBy column) const {
    for (const Title *t : {name_, modified_, size_})
        if (t->column() == column) return t->arrow;
    return std::nullopt;
}

void FileListHeader::relayout() {
    const int h = height();
    const int dividerWidth = nameDivider_->sizeHint().width();
    int x = 0;
    // Widths are cut to whole pixels, and x advances by the same cut value, so neighbours meet
    // without gap or overlap: 115.7 makes a title 115 wide and puts the divider at 115.
    name_->setGeometry(x, 0, int(widths_.name), h);
    x += int(widths_.name);
    nameDivider_->setGeometry(x, 0, dividerWidth, h);
    x += dividerWidth;
    modified_->setGeometry(x, 0, int(widths_.modified), h);
    x += int(widths_.modified);
    modifiedDivider_->setGeometry(x, 0, dividerWidth, h);
    x += dividerWidth;
    // The size title takes the rest of the row, at least its own width.
    size_->setGeometry(x, 0, std::max(int(widths_.size), width() - x), h);
}

// Needed although the widths do not depend on the header, because the size title fills what is
// left of the row.
void FileListHeader::resizeEvent(QResizeEvent *) { relayout(); }

} // namespace velmora
