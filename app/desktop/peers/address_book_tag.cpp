/*
 * Draws one tag chip and turns presses on it into either the caller's tap action or a menu that
 * edits the tag in the address-book model. The watched list drives the selected look: the chip
 * never flips it itself, so a tap shows only once the list changes. A press records the menu's
 * place and may start the long-press timer; the release or the timer then decides what the press
 * meant. Menu actions work on copies of the name and a guarded app pointer, because they can
 * outlast the chip.
 */
#include "desktop/peers/address_book_tag.h"

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/session/adjustment_dialogs.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/window_helpers.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

namespace velmora {

namespace {

// Compared exactly and kept untranslated, so the checks below work in every language; a chip with
// this name has no dot and no menu.
const QString kUntagged = QStringLiteral("Untagged");

} // namespace

// name_ is declared before selected_, so it already holds the moved-in name when the list is
// searched; the parameter is empty by then.
AddressBookTag::AddressBookTag(AppInstance &app, QString name, Rx<QStringList> &tags, std::function<void()> onTap,
                               QWidget *parent)
    : QWidget(parent), app_(&app), name_(std::move(name)), onTap_(std::move(onTap)),
      selected_(tags.value().contains(name_)) {
    setObjectName(QStringLiteral("addressBookTag"));
    setCursor(Qt::PointingHandCursor);
    // Horizontally the size hint is the upper limit: a layout may squeeze the chip down to
    // minimumSizeHint() but not stretch it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    tags.subscribe(this, [this](const QStringList &now) {
        const bool selected = now.contains(name_);
        // Repaints only on a real change: when the list goes from {a} to {a, b}, the chip of b
        // repaints and that of a does not.
        if (selected == selected_) return;
        selected_ = selected;
        update();
    });
}

AddressBookTag::AddressBookTag(AppInstance &app, QString name, Rx<QStringList> &tags, std::function<void()> onTap,
                               bool showActionMenu, QWidget *parent)
    : AddressBookTag(app, std::move(name), tags, std::move(onTap), parent) {
    showActionMenu_ = showActionMenu;
    // Without a menu longPress_ stays null, so the press handler starts it only under offersMenu()
    // and the release handler checks it first.
    if (!offersMenu()) return;
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(longPress_, &QTimer::timeout, this, [this] {
        // The press became a long press: its release is no click.
        pressed_ = false;
        runDetached(openMenu(), QStringLiteral("tag menu: "));
    });
}

bool AddressBookTag::offersMenu() const { return showActionMenu_ && name_ != kUntagged; }

QCoro::Task<void> AddressBookTag::openMenu() {
    if (!app_ || !offersMenu()) co_return;
    QPointer<AppInstance> app = app_;
    const QString name = name_;
    // Captures copies instead of this, since the dialog may still be open after the chip has been
    // destroyed.
    auto rename = [app, name] {
        if (!app) return;
        const UiServices services = globalDialogManager(*app).services();
        RenameDialogOptions options;
        options.validator = [app, name, services](const QString &typed) -> std::optional<QString> {
            if (!app) return std::nullopt;
            return tagRenameError(services, app->windowStores().abModel.currentAbTags(), name, typed.trimmed());
        };
        renameDialog(
            *app, name,
            [app, name](QString newName) -> QCoro::Task<void> {
                if (!app || newName == name) co_return;
                auto renaming = app->windowStores().abModel.renameTag(name, newName);
                co_await renaming;
            },
            options);
    };
    auto recolor = [app, name] {
        // The lambda captures nothing and takes its values as parameters: a coroutine keeps
        // parameters in its own frame, while captures would vanish with the lambda object at the
        // first suspension.
        auto run = [](QPointer<AppInstance> app, QString name) -> QCoro::Task<void> {
            if (!app) co_return;
            const QRgb start = app->windowStores().abModel.getCurrentAbTagColor(name);
            auto choosing = tagColorDialog(*app, start);
            const std::optional<QRgb> chosen = co_await choosing;
            // The app may have gone while the dialog was open, so it is checked again; no chosen
            // colour, or the same one, leaves the model untouched.
            if (!app || !chosen || *chosen == start) co_return;
            auto setting = app->windowStores().abModel.setTagColor(name, *chosen);
            co_await setting;
        };
        runDetached(run(app, name), QStringLiteral("tag colour: "));
    };
    auto remove = [app, name] {
        if (app) runDetached(app->windowStores().abModel.deleteTag(name), QStringLiteral("delete tag: "));
    };
    const UiServices services = globalDialogManager(*app_).services();
    std::vector<std::shared_ptr<MenuEntryBase>> entries{
        MenuEntryButton::create(MenuEntryButton::text(services.tr(QStringLiteral("Rename"))), rename, true),
        MenuEntryButton::create(MenuEntryButton::text(services.tr(QStringLiteral("Change Color"))), recolor, true),
        MenuEntryButton::create(MenuEntryButton::text(services.tr(QStringLiteral("Delete"))), remove, true)};
    auto shown = showEntriesMenu(this, std::move(entries), menuPos_);
    co_await shown;
}

QString AddressBookTag::label() const {
    if (name_ != kUntagged || !app_) return name_;
    return globalDialogManager(*app_).services().tr(kUntagged);
}

bool AddressBookTag::hasDot() const { return name_ != kUntagged; }

// With a dot this is 2 * (4 + 6) + 8 + 4 = 32 pixels, without one 20.
int AddressBookTag::fixedWidth() const { return 2 * (kMargin + kInsetX) + (hasDot() ? kDot + kDotGap : 0); }

// With a font height of 16 and a label 50 wide, a dotted chip asks for 82 by 28.
QSize AddressBookTag::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int content = std::max(metrics.height(), hasDot() ? kDot : 0);
    return {fixedWidth() + metrics.horizontalAdvance(label()), content + 2 * (kMargin + kInsetY)};
}

QSize AddressBookTag::minimumSizeHint() const {
    // Room for the dot and an ellipsis: a long name is cut, not the dialog widened.
    return {fixedWidth() + fontMetrics().horizontalAdvance(QStringLiteral("…")), sizeHint().height()};
}

void AddressBookTag::paintEvent(QPaintEvent *) {
    if (!app_) return;
    // Looked up at each paint, so a new colour shows at the next repaint without being stored
    // here.
    const QColor tagColor = QColor::fromRgba(app_->windowStores().abModel.getCurrentAbTagColor(name_));
    // The look's background colour as this widget's palette carries it, so
    // that fill and text always come from the same look.
    const QColor fill = selected_ ? tagColor : palette().color(QPalette::Base);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(chip, kRadius, kRadius);
    const QRectF content = chip.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    double x = content.left();
    if (hasDot()) {
        // White when selected, because a dot in the tag's colour would disappear into the fill.
        painter.setBrush(selected_ ? QColor(Qt::white) : tagColor);
        painter.drawEllipse(QRectF(x, content.center().y() - kDot / 2.0, kDot, kDot));
        x += kDot + kDotGap;
    }
    // At a width of 82 the content spans 10 to 72 and the text starts at 22, leaving exactly the
    // 50 measured for the label. A chip narrower than its fixed parts gets width zero, not a
    // negative one.
    const QRectF textRect(x, content.top(), std::max(0.0, content.right() - x), content.height());
    painter.setPen(selected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    // Cut only what does not fit the width measured for the whole label
    // (eliding compares fractional widths and would cut a label that fits).
    const QString full = label();
    const int room = int(textRect.width());
    const QString text =
        fontMetrics().horizontalAdvance(full) <= room ? full : fontMetrics().elidedText(full, Qt::ElideRight, room);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void AddressBookTag::mousePressEvent(QMouseEvent *event) {
    // Both flags are set anew, so pressing a second button cancels the click of the first.
    pressed_ = event->button() == Qt::LeftButton;
    rightPressed_ = event->button() == Qt::RightButton;
    if (offersMenu()) {
        menuPos_ = event->globalPosition().toPoint();
        if (pressed_) longPress_->start();
    }
    event->accept();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event) {
    const bool inside = rect().contains(event->position().toPoint());
    const bool click = pressed_ && event->button() == Qt::LeftButton && inside;
    const bool secondary = rightPressed_ && event->button() == Qt::RightButton && inside;
    // State is reset and the event accepted before the callbacks run. One release has one button,
    // so click and secondary exclude each other, and no member is read once onTap_ returns.
    pressed_ = rightPressed_ = false;
    if (longPress_) longPress_->stop();
    event->accept();
    if (click && onTap_) onTap_();
    if (secondary && offersMenu()) runDetached(openMenu(), QStringLiteral("tag menu: "));
}

} // namespace velmora
