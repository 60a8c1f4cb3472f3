// One pane of a file-transfer session: the toolbar and location bar over
// the header and the rows of the pane's current folder. The view keeps
// what only the screen needs (location mode, search text, column widths);
// everything else it reads from and asks of its FileController.
#pragma once

#include "desktop/file_transfer/file_list_header.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace velmora {

class FFI;
class FileController;
class FileListModel;
class FileListView;
class FilePaneToolbar;
struct Entry;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

class FileManagerView : public QWidget {
    Q_OBJECT
public:
    FileManagerView(FileController &controller, FFI &ffi, QWidget *parent = nullptr,
                    std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~FileManagerView() override;

    FileController &controller() const { return controller_; }
    // The session, or null once it is gone.
    FFI *ffi() const { return ffi_; }
    QString tr(const QString &key) const;
    UiClock &clock() const { return *clock_; }

    Rx<LocationStatus> location{LocationStatus::bread};
    // Narrows the rows; setting it clears the selection first.
    Rx<QString> searchText;
    void onSearchText(const QString &text);

    const ColumnWidths &columnWidths() const { return widths_; }
    FileListHeader *header() const { return header_; }
    FileListView *list() const { return list_; }
    FilePaneToolbar *toolbar() const { return toolbar_; }

    // The context menu's rule: a non-drive of a peer at 1.3.0 or newer.
    bool canRename(const Entry &entry) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyLook(bool dark);
    void onDirectoryChanged();
    void followWindowWidth();
    void onHeaderClicked(SortBy column);
    void openEntry(const std::shared_ptr<Entry> &entry);
    QCoro::Task<void> showContextMenu(std::shared_ptr<Entry> entry, QPoint globalPos);

    FileController &controller_;
    QPointer<FFI> ffi_;
    std::shared_ptr<UiClock> clock_;
    ColumnWidths widths_;
    FileListModel *model_;
    FilePaneToolbar *toolbar_;
    FileListHeader *header_;
    FileListView *list_;
    QPointer<QWidget> watchedWindow_;
};

} // namespace velmora
