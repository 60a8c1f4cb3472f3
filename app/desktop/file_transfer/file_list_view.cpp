/*
 * Shows a pane's rows and turns mouse and keys into selection, opening, menus and drags. The
 * selection lives in the shared SelectedItems instead of Qt's selection model: clicks and
 * type-ahead change it, its changed signal repaints the viewport, and the delegate reads it back
 * while painting. Painting and tooltips both take their cells from cellRects, so they agree on
 * where a column lies. Opening an entry and showing a menu are only signalled to the outside.
 */
#include "desktop/file_transfer/file_list_view.h"

#include "common/widgets/list_search.h"
#include "desktop/file_transfer/file_list_model.h"
#include "desktop/widgets/delayed_tooltip.h"
#include "models/file_controller.h"
#include "utils/window_services.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {

constexpr int kGap = 2;
constexpr int kIconSize = 16;
constexpr int kTooltipDelayMs = 500;

} // namespace

// ---- the view ----

FileListView::FileListView(FileListModel &model, SelectedItems &selection, const ColumnWidths &widths,
                           std::shared_ptr<UiClock> clock, int doubleClickMs, QWidget *parent)
    : QListView(parent), model_(model), selection_(selection), widths_(widths), clock_(std::move(clock)),
      doubleClickMs_(doubleClickMs),
      // At least a second before any real click, so the first click is never a double-click.
      lastClickTime_(clock_->nowMs() - doubleClickMs - 1000) {
    setObjectName(QStringLiteral("fileList"));
    setModel(&model_);
    setItemDelegate(new FileRowDelegate(*this));
    setUniformItemSizes(true);
    // Qt's own selection is off, or it would run beside SelectedItems and the two could disagree.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    colors_.card = palette().color(QPalette::Base);
    colors_.text = palette().color(QPalette::PlaceholderText);
    // A repeated search goes to nextEntry and a fresh one to searchEntry; the listener shares the
    // view's clock, so both judge time alike.
    typeAhead_ = new ListSearchActionListener(
        this, clock_, [this](QString text) { nextEntry(text); }, [this](QString text) { searchEntry(text); });
    new DelayedTooltip(
        viewport(), kTooltipDelayMs, [this](const QPoint &at) { return cellTextAt(at); }, clock_);
    // The viewport is the receiver because the rows are painted on it; updating the outer view
    // would not redraw them.
    connect(&selection_, &SelectedItems::changed, viewport(), qOverload<>(&QWidget::update));
}

FileListView::~FileListView() = default;

void FileListView::setColors(FileRowColors colors) {
    colors_ = colors;
    viewport()->update();
}

void FileListView::setMarkedEntry(std::shared_ptr<Entry> entry) {
    marked_ = std::move(entry);
    viewport()->update();
}

// QRect::right() is the last pixel inside, hence the + 1. In a row 400 wide with both columns at
// 115, name starts at 0, modified at 117 and size at 234, which leaves 166 for the size. A row too
// narrow gives a size cell of width 0, not a negative one.
std::array<QRect, 3> FileListView::cellRects(const QRect &row) const {
    const int nameW = int(widths_.name), modifiedW = int(widths_.modified);
    QRect name(row.left(), row.top(), nameW, row.height());
    QRect modified(name.right() + 1 + kGap, row.top(), modifiedW, row.height());
    const int sizeLeft = modified.right() + 1 + kGap;
    QRect size(sizeLeft, row.top(), std::max(0, row.right() + 1 - sizeLeft), row.height());
    return {name, modified, size};
}

// A point in the gap between two cells, or below the last row, has no text.
QString FileListView::cellTextAt(const QPoint &viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid()) return {};
    const Entry &entry = *model_.entryAt(index.row());
    const auto cells = cellRects(visualRect(index));
    if (cells[0].contains(viewportPos)) return entry.name;
    if (cells[1].contains(viewportPos)) return modifiedCellText(entry);
    if (cells[2].contains(viewportPos)) return sizeCellText(entry);
    return {};
}

// ---- clicks ----

void FileListView::mousePressEvent(QMouseEvent *event) { press(event); }

// The second press of a quick pair comes as a double-click event; the
// pane's own test against the core's time decides what it is.
void FileListView::mouseDoubleClickEvent(QMouseEvent *event) { press(event); }

void FileListView::mouseReleaseEvent(QMouseEvent *event) {
    // Forgets the press, so that a later move cannot start a drag from it.
    dragStart_.reset();
    event->accept();
}

void FileListView::press(QMouseEvent *event) {
    event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const std::shared_ptr<Entry> entry = model_.entryAt(index.row());
    if (event->button() == Qt::LeftButton) {
        // The second press of a pair opens the entry and leaves the selection as the first press
        // set it.
        if (checkDoubleClick(entry)) {
            emit entryOpened(entry);
        } else {
            onSelectedChanged(entry, event->modifiers());
            // Remembered after the selection has changed, so the drag carries the new selection.
            // Only items of this computer have paths that a file link can name, so a remote pane
            // never arms a drag.
            if (selection_.isLocal()) dragStart_ = event->position().toPoint();
        }
        viewport()->update();
    } else if (event->button() == Qt::RightButton) {
        // The menu gets the clicked entry as an argument; the selection is not touched here.
        emit contextMenuRequested(entry, event->globalPosition().toPoint());
    }
}

// With a limit of 500 ms, presses on one entry at 1000 and 1300 make a double-click, while 1000
// and 1500 do not. Entries are compared by pointer, so a press on another row, or on a row from
// newly made entries, starts a new pair.
bool FileListView::checkDoubleClick(const std::shared_ptr<Entry> &entry) {
    const qint64 now = clock_->nowMs();
    const bool isDouble = entry == lastClicked_ && now - lastClickTime_ < doubleClickMs_;
    if (!isDouble) lastClicked_ = entry;
    lastClickTime_ = now;
    return isDouble;
}

void FileListView::onSelectedChanged(const std::shared_ptr<Entry> &entry, Qt::KeyboardModifiers modifiers) {
    // Tested before Shift, so Ctrl and Shift together toggle the one entry.
    if (modifiers & Qt::ControlModifier) {
        if (selection_.items().contains(entry)) selection_.remove(entry);
        else selection_.add(entry);
        return;
    }
    if (modifiers & Qt::ShiftModifier) {
        // The span over the rows shown, from the selected rows still in view
        // and the clicked one.
        QList<int> rows;
        // Rows are collected before the clear below, which would otherwise lose the old end of the
        // span. Selected entries hidden by the search have no row and drop out.
        for (const auto &selected : selection_.items())
            if (const int row = model_.rowOf(selected); row >= 0) rows.append(row);
        if (const int row = model_.rowOf(entry); row >= 0) rows.append(row);
        selection_.clear();
        if (rows.isEmpty()) return;
        const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
        // Fills every row between the outermost ones: with rows 2 and 5 selected, a click on 9
        // selects 2 to 9, and a click on 3 selects 2 to 5.
        for (int row = *lo; row <= *hi; ++row) selection_.add(model_.entryAt(row));
        return;
    }
    selection_.clear();
    selection_.add(entry);
}

// ---- type-ahead ----

// Keys act on the rows only through the characters they carry (taken by the
// type-ahead before this); arrows, Home or Ctrl+A neither move nor select.
void FileListView::keyPressEvent(QKeyEvent *event) { event->ignore(); }

namespace {

// Only the names are lowered, so text has to be in lower case to match. Answers a position in the
// given list, or -1.
int firstStartingWith(const QList<std::shared_ptr<Entry>> &entries, const QString &text, int from) {
    for (int i = std::max(0, from); i < entries.size(); ++i)
        if (entries.at(i)->name.toLower().startsWith(text)) return i;
    return -1;
}

} // namespace

void FileListView::searchEntry(const QString &text) {
    qDebug().noquote() << QStringLiteral("searching for ") + text;
    // Cleared before the search, so a text that matches nothing leaves nothing selected.
    selection_.clear();
    const auto &entries = model_.listing();
    if (const int i = firstStartingWith(entries, text, 0); i >= 0) jumpToEntry(entries.at(i));
}

void FileListView::nextEntry(const QString &text) {
    qDebug().noquote() << QStringLiteral("searching next for ") + text;
    const auto &entries = model_.listing();
    int from = 0;
    // Goes on after the first selected entry. With a1, a2, b1, a3 and a2 selected, "a" finds a3;
    // the next call finds nothing behind it, starts again from the head and finds a1. With nothing
    // selected it starts at 0, and a selected entry that is no longer listed ends the search.
    if (!selection_.items().isEmpty()) {
        const int selected = int(entries.indexOf(selection_.items().first()));
        if (selected < 0) return;
        from = selected + 1;
    }
    int found = firstStartingWith(entries, text, from);
    if (found < 0) {
        qDebug().noquote() << QStringLiteral("restart search from head");
        found = firstStartingWith(entries, text, 0);
    }
    if (found < 0) selection_.clear();
    else jumpToEntry(entries.at(found));
}

void FileListView::jumpToEntry(const std::shared_ptr<Entry> &entry) {
    const int position = int(model_.listing().indexOf(entry));
    if (position < 0) {
        qDebug().noquote() << QStringLiteral("entry is not valid: ") + (entry ? entry->path : QString());
        selection_.clear();
        return;
    }
    selection_.clear();
    QScrollBar *bar = verticalScrollBar();
    // The bar counts pixels because of ScrollPerPixel, and all rows have one height, so the offset
    // is a plain product. Near the end of the list the clamp stops it at the last full page.
    bar->setValue(std::clamp(position * kRowHeight, bar->minimum(), bar->maximum()));
    // Being the only selected entry, it is also where nextEntry goes on from.
    selection_.add(entry);
    qDebug().noquote() << QStringLiteral("focused on ") + entry->name;
}

// ---- focus and tooltips ----

// Typing goes to the pane under the pointer.
void FileListView::enterEvent(QEnterEvent *event) {
    setFocus(Qt::MouseFocusReason);
    QListView::enterEvent(event);
}

// A drag over the rows selects nothing; the cells' tooltips follow the pointer.
// The selected items of this computer leave as file links, which the
// peer's pane takes as a drop of files (and the desktop as a drag of them).
void FileListView::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    if (!dragStart_ || !(event->buttons() & Qt::LeftButton)) return;
    // Small movements during a click stay a click; only the platform's drag distance starts a
    // drag.
    if ((event->position().toPoint() - *dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
    // Reset before exec, which runs its own event loop until the drop, so further moves cannot
    // start a second drag from the same press.
    dragStart_.reset();
    QList<QUrl> urls;
    for (const auto &entry : selection_.items())
        if (!entry->isDrive()) urls << QUrl::fromLocalFile(entry->path);
    // Happens when only drives are selected, since those are left out.
    if (urls.isEmpty()) return;
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // Offers copying only, so a target cannot ask for the files to be moved away.
    drag->exec(Qt::CopyAction);
}

// ---- painting ----

FileRowDelegate::FileRowDelegate(FileListView &view)
    : QStyledItemDelegate(&view), view_(view), folder_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      file_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)),
      drive_(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon)) {}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    // The height has to be the same constant that jumpToEntry multiplies by, and equal for every
    // row as setUniformItemSizes promises.
    return {1, FileListView::kRowHeight};
}

void FileRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto &entry = view_.listModel().entryAt(index.row());
    const FileRowColors &colors = view_.colors();
    // Asked of the shared selection, since the option's selected state is never set while Qt's
    // selection is off.
    const bool selected = view_.selection().items().contains(entry);
    const QRect row = option.rect;
    p->save();
    p->fillRect(row, selected ? colors.selected : colors.card);
    if (entry == view_.markedEntry()) {
        p->setPen(QPen(colors.selected, 1));
        // A pen one pixel wide draws the right and bottom lines just outside the rectangle, so it
        // is shrunk by one to keep the outline inside the row.
        p->drawRect(row.adjusted(0, 0, -1, -1));
    }
    const QColor nameColor = selected ? QColor(Qt::white) : colors.text;
    const QColor otherColor = selected ? QColor(255, 255, 255, 200) : colors.text;
    const auto cells = view_.cellRects(row);

    // Name: icon, then the name on one line.
    const QRect iconRect(cells[0].left() + 4, row.top() + (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    if (entry->isDrive()) {
        p->setOpacity(0.7);
        drive_.paint(p, iconRect);
        // Set back at once, or the texts of a drive's row would be faded too.
        p->setOpacity(1);
    } else {
        (entry->entryType < 4 ? folder_ : file_).paint(p, iconRect);
    }
    // The icon takes pixels 4 to 20 of the cell, and the name starts at 26. In a column of 115
    // that leaves 87 for the name after the 2 at the right.
    const QRect nameRect = cells[0].adjusted(kIconSize + 10, 0, -2, 0);
    p->setPen(nameColor);
    p->setFont(option.font);
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                option.fontMetrics.elidedText(nonBreaking(entry->name), Qt::ElideRight, nameRect.width()));

    p->setPen(otherColor);
    p->drawText(cells[1].adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                option.fontMetrics.elidedText(modifiedCellText(*entry), Qt::ElideRight, cells[1].width() - 4));
    QFont small = option.font;
    // A font set in pixels reports a point size of -1, so it is scaled in pixels instead: 10 pt
    // becomes 9 pt, 13 px becomes 11 px, and never less than 8 px.
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.9);
    else small.setPixelSize(std::max(8, int(small.pixelSize() * 0.9)));
    p->setFont(small);
    // Measured with the smaller font it is drawn in; the option's metrics belong to the larger one
    // and would cut the text too early.
    p->drawText(cells[2].adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(small).elidedText(sizeCellText(*entry), Qt::ElideRight, cells[2].width() - 4));
    p->restore();
}

} // namespace velmora
