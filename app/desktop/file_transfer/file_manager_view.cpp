/*
 * Builds one pane of a file-transfer session from a toolbar, a sortable header and a row list, and
 * wires them to one FileController. User input goes down to the controller (sort, open, rename,
 * selection), and its directoryChanged signal comes back up to refill the model, the header and
 * the toolbar. The search text is the exception: it goes straight to the model as a filter. Column
 * widths belong to the view, are handed to header and list, and follow the width of the top-level
 * window through an event filter. Menu and open tasks run detached, so they can outlast the call
 * that began them.
 */
#include "desktop/file_transfer/file_manager_view.h"
#include "common/widgets/overlay_dialog_manager.h"

#include "common/theme.h"
#include "common/widgets/palette_look.h"
#include "desktop/file_transfer/file_list_model.h"
#include "desktop/file_transfer/file_list_view.h"
#include "desktop/file_transfer/file_pane_toolbar.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/file_controller.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QEvent>
#include <QVBoxLayout>

namespace velmora {

FileManagerView::FileManagerView(FileController &controller, FFI &ffi, QWidget *parent, std::shared_ptr<UiClock> clock)
    : QWidget(parent), controller_(controller), ffi_(&ffi), clock_(std::move(clock)) {
    setObjectName(controller.isLocal() ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The toolbar gets *this while header_ and list_ are still unset, so its constructor must not
    // reach for them through the view.
    model_ = new FileListModel(this);
    toolbar_ = new FilePaneToolbar(*this, this);
    layout->addWidget(toolbar_);
    header_ = new FileListHeader(
        widths_, [this](const QString &key) { return tr(key); }, this);
    layout->addWidget(header_);
    list_ =
        new FileListView(*model_, controller_.selectedItems(), widths_, clock_, ffi.impl().getDoubleClickTime(), this);
    layout->addWidget(list_, 1);

    // The callback uses list_ and toolbar_, so it is registered after both exist.
    followPaletteDarkness(this, [this](bool dark) { applyLook(dark); });

    connect(header_, &FileListHeader::sortClicked, this, &FileManagerView::onHeaderClicked);
    connect(header_, &FileListHeader::widthsChanged, list_->viewport(), qOverload<>(&QWidget::update));
    connect(list_, &FileListView::entryOpened, this, &FileManagerView::openEntry);
    connect(list_, &FileListView::contextMenuRequested, this, [this](std::shared_ptr<Entry> entry, QPoint pos) {
        runDetached(showContextMenu(std::move(entry), pos), QStringLiteral("file context menu: "));
    });
    connect(&controller_, &FileController::directoryChanged, this, &FileManagerView::onDirectoryChanged);
    controller_.sortBy.subscribe(
        this, [this](SortBy) { header_->setSortOrder(controller_.sortBy(), controller_.sortAscending()); });
    searchText.subscribe(this, [this](const QString &text) { model_->setSearchText(text); });

    // Signals report later changes only, so header and model are filled once from what the
    // controller already holds.
    header_->setSortOrder(controller_.sortBy(), controller_.sortAscending());
    model_->setListing(controller_.directory().entries);
}

FileManagerView::~FileManagerView() = default;

void FileManagerView::applyLook(bool dark) {
    const ThemeLook &look = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
    FileRowColors colors;
    colors.card = look.details.card;
    // Grey: the look's text colour, faded.
    colors.text = withAlpha(look.palette.color(QPalette::WindowText), 0.7);
    list_->setColors(colors);
    toolbar_->applyLook(dark);
}

// Falls back to the untranslated key once the session is gone, so labels can still be asked for
// then.
QString FileManagerView::tr(const QString &key) const { return ffi_ ? dialogsOf(*ffi_).services().tr(key) : key; }

void FileManagerView::onSearchText(const QString &text) {
    // Clearing comes before filtering, so an entry that the new text hides cannot stay selected.
    // Calling searchText.set() directly would filter without clearing.
    controller_.selectedItems().clear();
    searchText.set(text);
}

void FileManagerView::onDirectoryChanged() {
    model_->setListing(controller_.directory().entries);
    header_->setSortOrder(controller_.sortBy(), controller_.sortAscending());
    toolbar_->onDirectoryChanged();
}

void FileManagerView::onHeaderClicked(SortBy column) {
    // Clicking the current sort column flips its direction, so ascending becomes descending;
    // clicking another column starts ascending.
    const bool ascending = column == controller_.sortBy() ? !controller_.sortAscending() : true;
    controller_.changeSortStyle(column, ascending);
    header_->setSortOrder(controller_.sortBy(), controller_.sortAscending());
}

void FileManagerView::openEntry(const std::shared_ptr<Entry> &entry) {
    // A file does not open; the controller then leaves everything as it was.
    runDetached(controller_.openDirectory(entry->path), QStringLiteral("open from the file list: "));
    controller_.selectedItems().clear();
}

bool FileManagerView::canRename(const Entry &entry) const {
    // The null test also protects the dereference of ffi_ in the next line.
    if (entry.isDrive() || !ffi_) return false;
    return versionCmp(ffi_->impl(), ffi_->ffiModel().pi.version, QStringLiteral("1.3.0")) >= 0;
}

QCoro::Task<void> FileManagerView::showContextMenu(std::shared_ptr<Entry> entry, QPoint globalPos) {
    if (!canRename(*entry)) co_return;
    // The view may be destroyed while the menu is open, so list_ is touched after the wait only if
    // this guard still holds. The entry is a shared_ptr taken by value, which keeps it alive for
    // that time.
    QPointer<FileManagerView> guard(this);
    const bool isLocal = controller_.isLocal();
    FileController *controller = &controller_;
    auto rename = MenuEntryButton::create(
        MenuEntryButton::text(tr(QStringLiteral("Rename"))),
        [controller, entry, isLocal] {
            runDetached(controller->renameAction(entry, isLocal), QStringLiteral("rename from the file list: "));
        },
        true);
    MenuConfig conf;
    conf.height = 20;
    const QList<QWidget *> items = buildMenuItems({rename}, list_, conf);
    list_->setMarkedEntry(entry);
    try {
        auto shown = showMenu(list_, items, QRect(globalPos, QSize(1, 1)));
        co_await shown;
    } catch (...) {
        // The mark is taken off on failure as well; otherwise the row would stay marked after the
        // menu had gone.
        if (guard) list_->setMarkedEntry(nullptr);
        throw;
    }
    if (guard) list_->setMarkedEntry(nullptr);
}

// ---- column widths follow the window ----

void FileManagerView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    QWidget *top = window();
    // The pane can be shown again inside another top-level window, so the filter moves along with
    // it. watchedWindow_ is a QPointer: an old window that was destroyed reads as null and needs
    // no removal.
    if (top != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = top;
        top->installEventFilter(this);
    }
    followWindowWidth();
}

bool FileManagerView::eventFilter(QObject *watched, QEvent *event) {
    // This only listens: the base class returns false, so the window still handles its own resize.
    if (watched == watchedWindow_ && event->type() == QEvent::Resize) followWindowWidth();
    return QWidget::eventFilter(watched, event);
}

void FileManagerView::followWindowWidth() {
    // The widths are computed first because the header layout and the repaint that follow depend
    // on them.
    widths_.followWindowWidth(window()->width());
    header_->relayout();
    list_->viewport()->update();
}

} // namespace velmora
