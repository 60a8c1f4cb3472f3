/*
 * Shows where a pane is and lets the user go elsewhere, led by the view's shared location mode: a
 * change of mode runs applyMode through a subscription, which swaps the crumb row for the text
 * field and fills the field. The crumbs are not edited in place; rebuildCrumbs replaces the whole
 * row from the controller's current directory. Clicks on crumbs, Enter in the field and the rows
 * of the root menu all end in the controller's openDirectory as detached tasks. After a change of
 * folder, onDirectoryChanged refreshes the box and starts a timer whose timeout glides the crumbs
 * to their end.
 */
#include "desktop/file_transfer/file_location_bar.h"
#include "common/widgets/overlay_dialog_manager.h"

#include "common/theme.h"
#include "common/widgets/live_text.h"
#include "desktop/file_transfer/file_manager_view.h"
#include "desktop/file_transfer/file_pane_icons.h"
#include "desktop/session_notices.h"
#include "desktop/widgets/popup_menu.h"
#include "models/file_controller.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QDebug>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace velmora {

namespace {

// The format is fixed because a QLabel otherwise guesses it, and a drive or folder whose name
// looks like HTML would be shown as formatted text instead of its real name.
QLabel *plainText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *iconLabel(const QPixmap &pixmap, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    return label;
}

// A menu row of an icon at 70 %, a gap of 10 and a text.
QWidget *iconRow(const QIcon &icon, const QString &text, QWidget *parent = nullptr) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QPixmap faded(20, 20);
    // A new pixmap has undefined pixels, so it is cleared before the faded icon is blended onto
    // it.
    faded.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter p(&faded);
        p.setOpacity(0.7);
        icon.paint(&p, faded.rect());
    }
    layout->addWidget(iconLabel(faded, row));
    layout->addWidget(plainText(text, row), 1);
    return row;
}

} // namespace

// Serves both the root menu's first row and the crumb of the Windows root. The caller translates
// the text, and owns the row when it passes no parent.
QWidget *buildWindowsThisPC(const QString &thisPcText, QWidget *parent) {
    QWidget *row = iconRow(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon), thisPcText, parent);
    row->setObjectName(QStringLiteral("windowsThisPC"));
    return row;
}

// Grows the path by one segment per round, so each item opens the folder up to and including
// itself: segments a, b and c open a, then a joined with b, then that joined with c. On Windows
// "/" is the level above the drives and gives a single item; its empty label is the mark by which
// rebuildCrumbs draws it as "This PC".
QList<BreadCrumbItem> getPathBreadCrumbItems(const QString &path, bool isWindows) {
    if (isWindows && path == QLatin1String("/")) return {{QString(), QStringLiteral("/")}};
    QList<BreadCrumbItem> out;
    QString joined;
    for (const QString &segment : PathUtil::split(path, isWindows)) {
        joined = PathUtil::join(joined, segment, isWindows);
        out.append({segment, joined});
    }
    return out;
}

// ---- the box ----

FileLocationBar::FileLocationBar(FileManagerView &view, QWidget *parent)
    : QWidget(parent), view_(view), scrollTimer_(view.clock().createTimer(true)) {
    setObjectName(QStringLiteral("locationBar"));
    setFixedHeight(32);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->setSpacing(0);

    crumbsBox_ = new QWidget(this);
    auto *crumbsLayout = new QHBoxLayout(crumbsBox_);
    crumbsLayout->setContentsMargins(0, 0, 0, 0);
    crumbsLayout->setSpacing(0);
    crumbsArea_ = new QScrollArea(crumbsBox_);
    crumbsArea_->setObjectName(QStringLiteral("breadcrumbs"));
    crumbsArea_->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the scroll position: the wheel, the animation and the
    // rebuild all work through the horizontal bar's value.
    crumbsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the size rebuildCrumbs gives it instead of being fitted to the viewport; what
    // is wider than the viewport becomes the bar's range.
    crumbsArea_->setWidgetResizable(false);
    crumbsArea_->viewport()->setAutoFillBackground(false);
    // Presses and wheel turns beside the buttons reach the viewport and not this widget's own
    // handlers, so eventFilter picks them up there.
    crumbsArea_->viewport()->installEventFilter(this);
    crumbsLayout->addWidget(crumbsArea_, 1);
    rootButton_ = new QToolButton(crumbsBox_);
    rootButton_->setObjectName(QStringLiteral("rootMenuButton"));
    rootButton_->setAutoRaise(true);
    rootButton_->setIconSize(QSize(20, 20));
    rootButton_->setFixedSize(27, 27);
    connect(rootButton_, &QToolButton::clicked, this,
            [this] { runDetached(openRootMenu(), QStringLiteral("Failed to open the root menu: ")); });
    crumbsLayout->addWidget(rootButton_);
    layout->addWidget(crumbsBox_, 1);

    fieldBox_ = new QWidget(this);
    auto *fieldLayout = new QHBoxLayout(fieldBox_);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->setSpacing(6);
    fieldIcon_ = new QLabel(fieldBox_);
    fieldIcon_->setObjectName(QStringLiteral("locationFieldIcon"));
    fieldLayout->addWidget(fieldIcon_);
    field_ = new QLineEdit(fieldBox_);
    field_->setObjectName(QStringLiteral("locationField"));
    field_->setFrame(false);
    field_->installEventFilter(this);
    fieldLayout->addWidget(field_, 1);
    layout->addWidget(fieldBox_, 1);

    // textEdited comes from the user's editing only, not from setText, so applyMode can fill the
    // field without starting a search.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (view_.location() == LocationStatus::fileSearchBar) view_.onSearchText(text);
    });
    // The field's text is taken as a path in both modes.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        runDetached(view_.controller().openDirectory(field_->text()), QStringLiteral("open from the location bar: "));
    });

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(200);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { crumbsArea_->horizontalScrollBar()->setValue(v.toInt()); });
    // The end is read when the timer fires, not when it is started, so it belongs to the row shown
    // by then. With the bar at 40 and a maximum of 300, the row glides from 40 to 300 in 200 ms.
    // The animation is stopped first, as a run from an earlier folder may still be going, and
    // nothing moves while the crumbs are hidden.
    scrollTimer_->onTimeout = [this] {
        if (!crumbsArea_->isVisible()) return;
        QScrollBar *bar = crumbsArea_->horizontalScrollBar();
        scrollAnimation_->stop();
        scrollAnimation_->setStartValue(bar->value());
        scrollAnimation_->setEndValue(bar->maximum());
        scrollAnimation_->start();
    };

    view_.location.subscribe(this, [this](LocationStatus) { applyMode(); });
    // The crumbs are made from the directory: made again in the new words,
    // scrolled where they were.
    onRebuild(this, [this] {
        // Setting a new row puts the bar back to 0, so the position is read before the rebuild.
        const int at = crumbsArea_->horizontalScrollBar()->value();
        rebuildCrumbs();
        // The bar clamps the value, so a row that became shorter simply rests at its new maximum.
        crumbsArea_->horizontalScrollBar()->setValue(at);
    });
    rebuildCrumbs();
    applyMode();
}

FileLocationBar::~FileLocationBar() = default;

// The card colour is read from the theme at each paint, so a new look needs no more than a
// repaint. Without a session the palette's base colour is used.
void FileLocationBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor card = palette().color(QPalette::Base);
    if (FFI *ffi = view_.ffi()) card = ffi->instance().theme().currentLook().details.card;
    p.setBrush(card);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// Taps that no item takes switch between breadcrumbs and path.
void FileLocationBar::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    toggleMode();
}

// Breadcrumbs turn into the path field; both the path field and the search field turn back into
// breadcrumbs.
void FileLocationBar::toggleMode() {
    // The search text stays: the rows stay filtered until "Clear".
    view_.location.set(view_.location() == LocationStatus::bread ? LocationStatus::pathLocation
                                                                 : LocationStatus::bread);
    if (view_.location() == LocationStatus::pathLocation) focusFieldNextTurn();
}

// The one field serves two modes, so its text is set anew on entering each: the folder's path or
// the view's search text. In breadcrumb mode it is hidden and keeps what it had.
void FileLocationBar::applyMode() {
    const LocationStatus mode = view_.location();
    crumbsBox_->setVisible(mode == LocationStatus::bread);
    fieldBox_->setVisible(mode != LocationStatus::bread);
    if (mode == LocationStatus::pathLocation) field_->setText(view_.controller().directory().path);
    else if (mode == LocationStatus::fileSearchBar) field_->setText(view_.searchText());
    field_->setCursorPosition(int(field_->text().size()));
    updateIcons();
}

// Icons are pixmaps drawn in the text colour of this moment, so a change of palette needs this
// call. The crumbs are rebuilt as well, because their chevrons are such pixmaps too.
void FileLocationBar::updateIcons() {
    const QColor color = palette().color(QPalette::WindowText);
    rootButton_->setIcon(paneIcon(PaneIcon::dropDown, color));
    const bool search = view_.location() == LocationStatus::fileSearchBar;
    fieldIcon_->setPixmap(paneIcon(search ? PaneIcon::search : PaneIcon::folder, color).pixmap(18, 18));
    rebuildCrumbs();
}

// The focus is asked for in a later turn of the event loop, once the click that changed the mode
// has been handled. The mode is checked again then, since the field is hidden if the box has gone
// back to breadcrumbs.
void FileLocationBar::focusFieldNextTurn() {
    QPointer<FileLocationBar> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->view_.location() != LocationStatus::bread) self->field_->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// Leaving the path field brings the breadcrumbs back, while the search field stays open without
// the focus. The argument is not used: the field's own hasFocus decides for both directions.
void FileLocationBar::onLocationFocusChanged(bool) {
    qDebug().noquote() << QStringLiteral("focus changed on local");
    if (!field_->hasFocus() && view_.location() != LocationStatus::fileSearchBar)
        view_.location.set(LocationStatus::bread);
}

// Focus events are only observed and still reach the field, whereas wheel turns and presses on the
// crumbs' viewport are consumed by returning true, so the scroll area does not act on them a
// second time.
bool FileLocationBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        onLocationFocusChanged(event->type() == QEvent::FocusIn);
    } else if (watched == crumbsArea_->viewport() && event->type() == QEvent::Wheel) {
        // The row moves sideways by a quarter of the wheel's vertical distance.
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Touchpads may report pixels, plain wheels only angles. One notch down is -120 and adds
        // 30 to the bar, towards the end of the path; the integer division drops deltas smaller
        // than 4.
        const int dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() : wheel->pixelDelta().y();
        QScrollBar *bar = crumbsArea_->horizontalScrollBar();
        bar->setValue(bar->value() - dy / 4);
        return true;
    } else if (watched == crumbsArea_->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A tap beside the items is a tap on the box.
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton) toggleMode();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- breadcrumbs ----

QList<QWidget *> FileLocationBar::crumbItems() const {
    QList<QWidget *> out;
    if (!crumbsRow_) return out;
    // The object name tells the buttons from the chevrons between them, and the search stays among
    // direct children, so nothing nested in a button is returned.
    for (QWidget *w : crumbsRow_->findChildren<QWidget *>(QStringLiteral("breadcrumbItem"), Qt::FindDirectChildrenOnly))
        out.append(w);
    return out;
}

// A path of three segments gives three buttons and two chevrons, one before each button but the
// first.
void FileLocationBar::rebuildCrumbs() {
    const FileController &controller = view_.controller();
    const bool isWindows = controller.options().isWindows;
    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const QList<BreadCrumbItem> items = getPathBreadCrumbItems(controller.directory().path, isWindows);
    const QColor textColor = palette().color(QPalette::WindowText);
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0) {
            QLabel *arrow = iconLabel(paneIcon(PaneIcon::chevronRight, textColor).pixmap(14, 14), row);
            layout->addWidget(arrow);
        }
        auto *item = new QPushButton(row);
        item->setObjectName(QStringLiteral("breadcrumbItem"));
        item->setFlat(true);
        item->setCursor(Qt::PointingHandCursor);
        // A click on a crumb leaves the keyboard focus where it is.
        item->setFocusPolicy(Qt::NoFocus);
        // A QPushButton's size hint covers its own text and icon, not a layout put inside it, so
        // the width must come from the inner layout or the item would be cut off.
        if (items[i].label.isEmpty()) {
            auto *inner = new QHBoxLayout(item);
            inner->setContentsMargins(4, 0, 4, 0);
            inner->addWidget(buildWindowsThisPC(view_.tr(QStringLiteral("This PC")), item));
            item->setMinimumWidth(inner->sizeHint().width());
            // Set on both kinds of item, as the words of this one are not the button's own text.
            item->setProperty("label", view_.tr(QStringLiteral("This PC")));
        } else {
            // QPushButton shows its text as it is, markup included.
            item->setText(items[i].label);
            item->setProperty("label", items[i].label);
        }
        // Copied for the click handler, since the list of items ends with this call.
        const QString path = items[i].path;
        connect(item, &QPushButton::clicked, this, [this, path] {
            runDetached(view_.controller().openDirectory(path), QStringLiteral("open from the breadcrumbs: "));
        });
        layout->addWidget(item);
    }
    row->adjustSize();
    // The area does not size the row, so it gets its full width here, and at least the viewport's
    // height: a row needing 24 in a viewport of 28 becomes 28 high.
    row->resize(row->sizeHint().width(), std::max(crumbsArea_->viewport()->height(), row->sizeHint().height()));
    crumbsArea_->setWidget(row); // frees the previous row
    // Must follow at once, as the old pointer now refers to a deleted row.
    crumbsRow_ = row;
}

// The path field follows the folder, but a search text is left alone because it is no path. The
// scroll is asked for after the rebuild, so it is meant for the new row.
void FileLocationBar::onDirectoryChanged() {
    if (view_.location() == LocationStatus::pathLocation) {
        field_->setText(view_.controller().directory().path);
        field_->setCursorPosition(int(field_->text().size()));
    }
    rebuildCrumbs();
    breadCrumbScrollToEnd();
}

// Only starts the wait; the glide takes another 200 ms, so the crumbs rest at their end about 400
// ms after the call.
void FileLocationBar::breadCrumbScrollToEnd() { scrollTimer_->start(200); }

// ---- root menu ----

QCoro::Task<void> FileLocationBar::openRootMenu() {
    // The box can be destroyed while this task waits for the drives or the menu, so the guard is
    // tested before the box is used again.
    QPointer<FileLocationBar> guard(this);
    FileController &controller = view_.controller();
    const bool isWindows = controller.options().isWindows;
    const bool isLocal = controller.isLocal();
    const QString thisPc = view_.tr(QStringLiteral("This PC"));
    FileController *pane = &controller;
    auto openPath = [pane](QString path) {
        return [pane, path] { runDetached(pane->openDirectory(path), QStringLiteral("open from the root menu: ")); };
    };

    std::vector<std::shared_ptr<MenuEntryBase>> entries;
    // The root looks different on the two kinds of system, but either row opens "/".
    MenuEntryButton::ChildBuilder rootChild =
        isWindows
            ? MenuEntryButton::ChildBuilder([thisPc](const MenuTextStyle &) { return buildWindowsThisPC(thisPc); })
            : MenuEntryButton::text(QStringLiteral("/"));
    entries.push_back(MenuEntryButton::create(rootChild, openPath(QStringLiteral("/")), true));
    entries.push_back(MenuEntryDivider::create());

    if (isWindows) {
        QPointer<FFI> ffi = view_.ffi();
        QString waitingTag;
        // Only a remote pane shows the waiting box. For a local one the tag stays empty, which
        // also skips the dismissal below.
        if (!isLocal && ffi) waitingTag = dialogsOf(*ffi).showLoading(QStringLiteral("Waiting"));
        // Stays empty when the read throws; the menu then still opens, with the root row but no
        // drives.
        std::optional<FileDirectory> drives;
        try {
            auto read =
                controller.fileFetcher().fetchDirectory(QStringLiteral("/"), isLocal, controller.options().showHidden);
            drives = co_await read;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("buildBread fetchDirectory err=") + QString::fromUtf8(e.what());
        }
        // Dismissed whatever the outcome, even when the pane went meanwhile.
        if (!waitingTag.isEmpty() && ffi) dialogsOf(*ffi).dismissByTag(waitingTag);
        if (!guard) co_return;
        if (drives) {
            const QIcon drive = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
            for (const auto &entry : drives->entries) {
                // The backslash added below makes a drive named C: open as its root; to Windows a
                // bare C: means the current folder on that drive.
                const QString name = entry->name;
                entries.push_back(
                    MenuEntryButton::create([drive, name](const MenuTextStyle &) { return iconRow(drive, name); },
                                            openPath(name + QStringLiteral("\\")), true));
            }
            entries.push_back(MenuEntryDivider::create());
        }
    }

    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    conf.boxWidth = width();
    const QList<QWidget *> items = buildMenuItems(entries, this, conf);
    MenuAppearance appearance;
    appearance.elevation = 4;
    appearance.minWidth = width();
    appearance.maxWidth = width();
    // The anchor is a strip of no height, one pixel below the box and as wide as it. Equal minimum
    // and maximum widths hold the menu to that same width.
    const QPoint bottomLeft = mapToGlobal(QPoint(0, height() + 1));
    // rootMenu_ is a QPointer, so it clears itself once the menu is deleted and rootMenu() then
    // returns null.
    auto shown = showMenu(this, items, QRect(bottomLeft, QSize(width(), 0)), appearance, [guard](LocalPopupMenu *menu) {
        if (guard) guard->rootMenu_ = menu;
    });
    co_await shown;
}

} // namespace velmora
