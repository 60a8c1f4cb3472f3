// The rows of one pane: painted by a delegate over the list model (no
// widget per row), selected by clicks with the modifiers held and by typing
// the start of a name, opened by a double-click against the core's
// double-click time, with a tooltip per cell after half a second.
#pragma once

#include "desktop/file_transfer/file_list_header.h"
#include "models/file_records.h"
#include "platform/clock.h"

#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class FileListModel;
class ListSearchActionListener;
class SelectedItems;

struct FileRowColors {
    QColor card;                          // rows not selected
    QColor text;                          // their texts
    QColor selected = QColor(0xFF2C8CFF); // fill and context-menu outline
};

class FileListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;

    FileListView(FileListModel &model, SelectedItems &selection, const ColumnWidths &widths,
                 std::shared_ptr<UiClock> clock, int doubleClickMs, QWidget *parent = nullptr);
    ~FileListView() override;

    FileListModel &listModel() const { return model_; }
    SelectedItems &selection() const { return selection_; }
    const ColumnWidths &widths() const { return widths_; }
    const FileRowColors &colors() const { return colors_; }
    void setColors(FileRowColors colors);

    // The row outlined while its context menu is open.
    void setMarkedEntry(std::shared_ptr<Entry> entry);
    const std::shared_ptr<Entry> &markedEntry() const { return marked_; }

    // The three cells of a row: name, modified, size.
    std::array<QRect, 3> cellRects(const QRect &row) const;
    // The full text of the cell under a viewport point, empty when none.
    QString cellTextAt(const QPoint &viewportPos) const;

    // Type-ahead: the first entry of the whole folder whose lower-cased name
    // starts with the text, or the next one after the selection.
    void searchEntry(const QString &text);
    void nextEntry(const QString &text);
    void jumpToEntry(const std::shared_ptr<Entry> &entry);
    const ListSearchActionListener &typeAhead() const { return *typeAhead_; }

signals:
    // A double-click on a row.
    void entryOpened(std::shared_ptr<Entry> entry);
    // A secondary press on a row, at its global position.
    void contextMenuRequested(std::shared_ptr<Entry> entry, QPoint globalPos);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;

private:
    void press(QMouseEvent *event);
    bool checkDoubleClick(const std::shared_ptr<Entry> &entry);
    void onSelectedChanged(const std::shared_ptr<Entry> &entry, Qt::KeyboardModifiers modifiers);

    FileListModel &model_;
    SelectedItems &selection_;
    const ColumnWidths &widths_;
    std::shared_ptr<UiClock> clock_;
    int doubleClickMs_;
    qint64 lastClickTime_;
    std::shared_ptr<Entry> lastClicked_;
    std::shared_ptr<Entry> marked_;
    // Where a primary press on a row of this computer's pane began: moved
    // far enough, it drags the selected items out as files.
    std::optional<QPoint> dragStart_;
    FileRowColors colors_;
    ListSearchActionListener *typeAhead_;
};

// Paints one row: icon and name, modified time and size in their columns.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FileRowDelegate(FileListView &view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    FileListView &view_;
    QIcon folder_, file_, drive_;
};

} // namespace velmora
