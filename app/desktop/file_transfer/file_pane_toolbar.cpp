/*
 * Lays out a pane's toolbar in three rows (platform and title, navigation and location box, folder
 * actions and transfer button) and turns clicks into calls on the pane's FileController. The
 * button looks follow two pieces of shared state: the selection decides whether transfer and
 * delete can be pressed, and the view's location mode decides what the search button shows and
 * does. Icons are drawn in a fixed colour, so applyLook has to redraw them when the look changes.
 * Work that waits runs as a detached coroutine, and those that touch the toolbar, the selection or
 * the controller after a wait hold a QPointer to it.
 */
#include "desktop/file_transfer/file_pane_toolbar.h"

#include "common/theme.h"
#include "common/widgets/live_text.h"
#include "common/widgets/platform_image.h"
#include "common/widgets/spinner.h"
#include "desktop/file_transfer/file_dialogs.h"
#include "desktop/file_transfer/file_location_bar.h"
#include "desktop/file_transfer/file_manager_view.h"
#include "desktop/file_transfer/file_pane_icons.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/file_controller.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr QRgb kAccentBlue = 0xFF0071FF;
// The same blue with alpha 0xAA, 170 of 255 or about two thirds opaque. It has to be read with
// QColor::fromRgba, since the QColor(QRgb) constructor ignores alpha.
constexpr QRgb kFadedBlue = 0xAA0071FF;

QColor iconColorOf(const QWidget *w) { return w->palette().color(QPalette::WindowText); }

} // namespace

// Runs while the FileManagerView is itself still being constructed: its controller and session are
// set, its header and list are not.
FilePaneToolbar::FilePaneToolbar(FileManagerView &view, QWidget *parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("filePaneToolbar"));
    FileController &controller = view_.controller();
    const bool isLocal = controller.isLocal();
    // Without a session the look is a default one; if its accent is invalid, the box below falls
    // back to kAccentBlue.
    const LookDetails look = view_.ffi() ? view_.ffi()->instance().theme().currentLook().details : LookDetails{};
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(6);

    // Row 1: the side's platform and the pane's title.
    auto *titleRow = new QHBoxLayout;
    platformBox_ = new QStackedWidget(this);
    platformBox_->setObjectName(QStringLiteral("platformBox"));
    platformBox_->setFixedSize(50, 50);
    platformBox_->setAutoFillBackground(true);
    QPalette boxPalette = platformBox_->palette();
    boxPalette.setColor(QPalette::Window, look.accent.isValid() ? look.accent : QColor(kAccentBlue));
    platformBox_->setPalette(boxPalette);
    auto *spinnerBox = new QWidget(platformBox_);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(new Spinner(spinnerBox), 0, Qt::AlignCenter);
    // The first page added to a QStackedWidget becomes the current one, so the spinner shows until
    // loadPlatform() switches to the picture.
    platformBox_->addWidget(spinnerBox);
    platformImage_ = new QLabel(platformBox_);
    platformImage_->setAlignment(Qt::AlignCenter);
    platformBox_->addWidget(platformImage_);
    titleRow->addWidget(platformBox_);
    auto *title = new QLabel(this);
    liveText(title, [this, isLocal] {
        return view_.tr(isLocal ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer"));
    });
    title->setObjectName(QStringLiteral("paneTitle"));
    title->setTextFormat(Qt::PlainText);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    // Row 2: navigation and the location box.
    auto *navRow = new QHBoxLayout;
    SelectedItems *selection = &controller.selectedItems();
    FileController *pane = &controller;
    // The selection is emptied before leaving, so entries of the old folder cannot be sent or
    // deleted from the next one. The parent button does the same.
    navRow->addWidget(iconButton(QStringLiteral("Back"), int(PaneIcon::back), [selection, pane] {
        selection->clear();
        pane->goBack();
    }));
    navRow->addWidget(iconButton(QStringLiteral("Parent directory"), int(PaneIcon::parent), [selection, pane] {
        selection->clear();
        pane->goToParentDirectory();
    }));
    location_ = new FileLocationBar(view_, this);
    navRow->addWidget(location_, 1);
    search_ = iconButton(
        QStringLiteral("Search"), int(PaneIcon::search),
        [this] {
            switch (view_.location()) {
            case LocationStatus::bread:
                view_.location.set(LocationStatus::fileSearchBar);
                // The focus call is queued, so it runs once this click has been handled and
                // control is back in the event loop, not in the middle of the mode change.
                QMetaObject::invokeMethod(
                    location_,
                    [bar = QPointer<FileLocationBar>(location_)] {
                        if (bar) bar->field()->setFocus(Qt::OtherFocusReason);
                    },
                    Qt::QueuedConnection);
                break;
            // While a path is being typed the button does nothing, and searchTip() gives it no
            // tooltip to match.
            case LocationStatus::pathLocation:
                break;
            case LocationStatus::fileSearchBar:
                // Emptying the text first removes the filter, so the breadcrumb view does not come
                // back with rows still hidden.
                view_.onSearchText(QString());
                view_.location.set(LocationStatus::bread);
                break;
            }
        },
        [this] { return searchTip(); });
    navRow->addWidget(search_);
    navRow->addWidget(iconButton(QStringLiteral("Refresh File"), int(PaneIcon::refresh), [pane] {
        runDetached(pane->refresh(), QStringLiteral("refresh from the toolbar: "));
    }));
    column->addLayout(navRow);

    // Row 3: folder actions, and the transfer button on the side facing the other pane.
    auto *actionRow = new QHBoxLayout;
    QList<QToolButton *> actions;
    actions << iconButton(QStringLiteral("Home"), int(PaneIcon::home), [pane] { pane->goToHomeDirectory(); });
    actions << iconButton(QStringLiteral("Create Folder"), int(PaneIcon::newFolder),
                          [this] { runDetached(createFolder(), QStringLiteral("Failed to create a folder: ")); });
    delete_ = iconButton(QStringLiteral("Delete"), int(PaneIcon::remove), [pane, selection] {
        // The coroutine takes its pointers as parameters because those are copied into its frame.
        // Captures would live in the run object, which is gone when the click handler returns,
        // possibly while the removal is still waiting.
        auto run = [](FileController *pane, SelectedItems *selection) -> QCoro::Task<void> {
            QPointer<SelectedItems> guard(selection);
            auto removal = pane->removeAction(*selection);
            co_await removal;
            // Cleared after the removal has finished, since removeAction works from this same
            // selection object.
            if (guard) guard->clear();
        };
        runDetached(run(pane, selection), QStringLiteral("Failed to delete: "));
    });
    actions << delete_;
    more_ = iconButton(QStringLiteral("More"), int(PaneIcon::more), [this] {
        runDetached(openMoreMenu(belowOf(more_)), QStringLiteral("Failed to open the menu: "));
    });
    actions << more_;

    transfer_ = new QPushButton(this);
    liveText(transfer_,
             [this, isLocal] { return view_.tr(isLocal ? QStringLiteral("Send") : QStringLiteral("Receive")); });
    transfer_->setObjectName(QStringLiteral("transferButton"));
    transfer_->setIconSize(QSize(16, 16));
    // The arrow follows "Send" and leads "Receive".
    if (isLocal) transfer_->setLayoutDirection(Qt::RightToLeft);
    connect(transfer_, &QPushButton::clicked, this, [pane, selection] {
        // The target folder is read at the moment of the click, so files go to what the other pane
        // shows then.
        DirectoryData other = pane->otherSideDirectoryData();
        runDetached(pane->sendFiles(*selection, other), QStringLiteral("Failed to send: "));
        selection->clear();
    });

    // The two panes mirror each other: the local one ends with the transfer button, the remote one
    // begins with it.
    if (isLocal) {
        for (QToolButton *b : actions) actionRow->addWidget(b);
        actionRow->addStretch(1);
        actionRow->addWidget(transfer_);
    } else {
        actionRow->addWidget(transfer_);
        actionRow->addStretch(1);
        for (QToolButton *b : actions) actionRow->addWidget(b);
    }
    column->addLayout(actionRow);

    connect(selection, &SelectedItems::changed, this, &FilePaneToolbar::updateSelectionLook);
    view_.location.subscribe(this, [this](LocationStatus) { updateSearchButton(); });
    // An empty answer leaves the spinner up, so the question is asked again whenever the options
    // change, until a picture is shown.
    connect(&controller, &FileController::optionsChanged, this, [this] {
        if (!showsPlatform()) runDetached(loadPlatform(), QStringLiteral("Failed to read the platform: "));
    });
    // Signals have not fired yet, so the first look is set by hand. Both calls use buttons made
    // above and must stay after them.
    updateSearchButton();
    updateSelectionLook();
    runDetached(loadPlatform(), QStringLiteral("Failed to read the platform: "));
}

FilePaneToolbar::~FilePaneToolbar() = default;

// Makes a button and adds it to buttons_, which applyLook() and button() walk through. The
// untranslated key becomes the object name, so lookups do not depend on the language. icon is a
// PaneIcon passed as an int.
QToolButton *FilePaneToolbar::iconButton(const QString &key, int icon, std::function<void()> action,
                                         std::function<QString()> tip) {
    auto *b = new QToolButton(this);
    b->setObjectName(key);
    b->setAutoRaise(true);
    // Kept on the button so that applyLook() can draw the same icon again in a new colour.
    b->setProperty("paneIcon", icon);
    b->setIcon(paneIcon(PaneIcon(icon), iconColorOf(this)));
    b->setIconSize(QSize(20, 20));
    if (!tip) tip = [this, key] { return view_.tr(key); };
    liveText(b, std::move(tip), TextSlot::toolTip);
    // A click must not take the keyboard focus away from the row list or the location field.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_.append(b);
    return b;
}

// Finds a button by its untranslated key, such as "Refresh File"; null if there is none.
QToolButton *FilePaneToolbar::button(const QString &text) const {
    for (QToolButton *b : buttons_)
        if (b->objectName() == text) return b;
    return nullptr;
}

bool FilePaneToolbar::showsPlatform() const { return platformBox_->currentWidget() == platformImage_; }

QCoro::Task<void> FilePaneToolbar::loadPlatform() {
    QPointer<FilePaneToolbar> guard(this);
    QPointer<FFI> ffi = view_.ffi();
    if (!ffi) co_return;
    // The last argument is true for the remote pane and false for the local one.
    auto ask = ffi->impl().sessionGetPlatform(ffi->sessionId(), !view_.controller().isLocal());
    const QString platform = co_await ask;
    // The toolbar may have been destroyed during the wait, so the guard is tested before any
    // member is used.
    if (!guard || platform.isEmpty()) co_return;
    platformImage_->setPixmap(getPlatformImage(platform, 30, Qt::white));
    platformBox_->setCurrentWidget(platformImage_);
}

QString FilePaneToolbar::searchTip() const {
    switch (view_.location()) {
    case LocationStatus::bread:
        return view_.tr(QStringLiteral("Search"));
    case LocationStatus::pathLocation:
        return QString();
    default:
        return view_.tr(QStringLiteral("Clear"));
    }
}

// The search button is the one icon button whose picture changes with state: a magnifier while
// browsing, a cross in the other modes.
void FilePaneToolbar::updateSearchButton() {
    const bool browsing = view_.location() == LocationStatus::bread;
    search_->setIcon(paneIcon(browsing ? PaneIcon::search : PaneIcon::close, iconColorOf(this)));
    search_->setToolTip(searchTip());
}

// The look follows whether anything is selected; pressing needs a
// selection with more than drives.
void FilePaneToolbar::updateSelectionLook() {
    SelectedItems &selection = view_.controller().selectedItems();
    // The two tests differ when only drives are selected: empty is false, so the button is painted
    // in full blue, but valid is false, so it cannot be pressed.
    const bool empty = selection.items().isEmpty();
    const bool valid = selection.valid();
    const bool dark = dark_;
    const QColor fill = empty ? QColor::fromRgba(kFadedBlue) : QColor::fromRgba(kAccentBlue);
    const QColor text = empty ? (dark ? QColor(0x80, 0x80, 0x80) : QColor(0xE0, 0xE0, 0xE0)) : QColor(Qt::white);
    transfer_->setProperty("fillColor", fill);
    transfer_->setProperty("textColor", text);
    // HexArgb keeps the alpha, giving #aa0071ff for the faded blue. The default name format drops
    // it and would paint that fill opaque.
    const QString style = QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                         " padding: 4px 10px; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb));
    transfer_->setStyleSheet(style);
    // The icon is a picture and does not follow the style sheet's colour, so it is drawn again in
    // the text colour.
    transfer_->setIcon(paneIcon(view_.controller().isLocal() ? PaneIcon::arrowRight : PaneIcon::arrowLeft, text));
    transfer_->setEnabled(valid);
    delete_->setEnabled(valid);
}

void FilePaneToolbar::onDirectoryChanged() { location_->onDirectoryChanged(); }

void FilePaneToolbar::applyLook(bool dark) {
    dark_ = dark;
    const QColor color = iconColorOf(this);
    for (QToolButton *b : buttons_) b->setIcon(paneIcon(PaneIcon(b->property("paneIcon").toInt()), color));
    // Has to follow the loop: the loop gives the search button its stored magnifier, and this call
    // puts the cross back when a search or path mode is active.
    updateSearchButton();
    updateSelectionLook();
    location_->updateIcons();
}

QCoro::Task<void> FilePaneToolbar::openMoreMenu(QRect position) {
    QPointer<FilePaneToolbar> guard(this);
    FileController *pane = &view_.controller();
    // The menu callbacks can run after the toolbar or pane has gone, so they hold this guard and
    // do nothing once it is null.
    QPointer<FileController> paneGuard(pane);
    auto showHidden = MenuEntrySwitch::create(
        view_.tr(QStringLiteral("Show Hidden Files")),
        [paneGuard]() -> QCoro::Task<bool> { co_return paneGuard && paneGuard->options().showHidden; },
        [paneGuard](bool) -> QCoro::Task<void> {
            // The switch's new value is not used; the controller flips its own option, which the
            // getter above reads back.
            if (paneGuard) paneGuard->toggleShowHidden();
            co_return;
        },
        true);
    auto selectAll = MenuEntryButton::create(
        MenuEntryButton::text(view_.tr(QStringLiteral("Select All"))),
        [paneGuard] {
            if (paneGuard) paneGuard->selectedItems().selectAll(paneGuard->directory().entries);
        },
        true);
    auto unselectAll = MenuEntryButton::create(
        MenuEntryButton::text(view_.tr(QStringLiteral("Unselect All"))),
        [paneGuard] {
            if (paneGuard) paneGuard->selectedItems().clear();
        },
        true);
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    const QList<QWidget *> items = buildMenuItems({showHidden, selectAll, unselectAll}, this, conf);
    MenuAppearance appearance;
    appearance.elevation = 8;
    auto shown = showMenu(this, items, position, appearance, [guard](LocalPopupMenu *menu) {
        // moreMenu_ is a QPointer, so moreMenu() returns null again once the menu is destroyed.
        if (guard) guard->moreMenu_ = menu;
    });
    co_await shown;
}

QCoro::Task<void> FilePaneToolbar::createFolder() {
    QPointer<FileController> pane(&view_.controller());
    QPointer<FFI> ffi = view_.ffi();
    if (!ffi) co_return;
    // Read once before the dialog opens, so the dialog and the path join below work with the same
    // path style.
    const bool isWindows = pane->options().isWindows;
    RenameSubmit create = [pane, isWindows](QString name) -> QCoro::Task<std::optional<QString>> {
        if (!pane) co_return std::nullopt;
        // The folder path is read when the name is submitted, not when the dialog opens, so the
        // new folder lands in the folder the pane shows at that time.
        auto made = pane->createDir(PathUtil::join(pane->directory().path, name, isWindows));
        const std::optional<QString> error = co_await made;
        co_return error;
    };
    auto asked = askFolderName(dialogsOf(*ffi), isWindows, std::move(create));
    co_await asked;
}

} // namespace velmora
