// The column widths of a pane and the header over its rows: the sortable
// titles "Name", "Modified" and "Size" with the dividers between them.
#pragma once

#include "models/file_records.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class DraggableDivider;

// The widths follow the window, not the pane: both panes of a window keep
// the same columns, and a wider window widens them in proportion.
class ColumnWidths {
public:
    double name = 0, modified = 0, size = 0;
    double minimum = 0;

    // The first call takes 0.115 of the window width per column and a
    // third of that as the minimum; later calls scale everything by the
    // window's growth.
    void followWindowWidth(double windowWidth);
    // Moves width from one column to its right-hand neighbour; a move that
    // would bring either to the minimum is ignored as a whole.
    enum class Divider { nameModified, modifiedSize };
    void drag(Divider divider, double dx);

private:
    std::optional<double> lastWindowWidth_;
};

class FileListHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 25;
    using Translate = std::function<QString(const QString &)>;

    FileListHeader(ColumnWidths &widths, const Translate &tr, QWidget *parent = nullptr);

    // Shows the arrow on the sort column only.
    void setSortOrder(SortBy sort, bool ascending);
    // Lays the titles out after the widths changed.
    void relayout();
    // The arrow a column shows now: none, or true when it points up (the
    // rows rise down the list: A to Z, oldest to newest, smallest to largest).
    std::optional<bool> arrowOf(SortBy column) const;

signals:
    void sortClicked(SortBy column);
    void widthsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Title;
    ColumnWidths &widths_;
    Title *name_, *modified_, *size_;
    DraggableDivider *nameDivider_, *modifiedDivider_;
};

} // namespace velmora
