/*
 * Asks the host to start its update and turns the outcome into either a changed subtitle or a
 * message box. A click goes to check, which marks the tile busy and starts run; run awaits the
 * askHost_ callable, records the failure text if there is one, and clears the busy mark. Both
 * constructors end in the one taking a callable, so the rest of the code never touches the app
 * itself. The widgets take their state from busy_ and message_ in redraw, which therefore has to
 * follow each change to either.
 */
#include "mac_tarrow_update_tile.h"

#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/method_channel.h"
#include "platform/platform_channel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace velmora {

namespace {

const QString kTitle = QStringLiteral("Mac Tarrow 更新");
const QString kDefaultSubtitle =
    QStringLiteral("請先結束遠端連線與傳檔。更新視窗會顯示檢查結果，有新版時可選擇下載、安裝並重新啟動。");
const QString kUnavailable = QStringLiteral("目前無法檢查更新，請稍後再試。");

// The second argument is used when the icon theme has no such icon, so a picture is still shown on
// platforms without themes.
QIcon updateIcon(const QWidget *w) {
    return QIcon::fromTheme(QStringLiteral("system-software-update"),
                            w->style()->standardIcon(QStyle::SP_BrowserReload));
}

// Takes the pointer by value so the coroutine frame owns it. A destroyed app and a missing channel
// both end in the throw, which run reports as kUnavailable.
QCoro::Task<void> askHostOf(QPointer<AppInstance> app) {
    QxPlatformChannel *channel = app ? app->platformChannel() : nullptr;
    if (!channel) throw std::runtime_error("no host channel");
    co_await channel->installTarrowUpdate();
}

} // namespace

MacTarrowUpdateTile::MacTarrowUpdateTile(bool compact, AppInstance &app, QWidget *parent)
    : MacTarrowUpdateTile(
          compact, [a = QPointer<AppInstance>(&app)] { return askHostOf(a); }, parent) {}

MacTarrowUpdateTile::MacTarrowUpdateTile(bool compact, AskHost askHost, QWidget *parent)
    : QWidget(parent), compact_(compact), askHost_(std::move(askHost)) {
    setObjectName(compact ? QStringLiteral("MacTarrowUpdateIcon") : QStringLiteral("MacTarrowUpdateRow"));
    auto *row = new QHBoxLayout(this);
    // Each branch creates only its own widgets; the other form's pointers stay null, and redraw
    // relies on that.
    if (compact) {
        row->setContentsMargins(0, 0, 0, 0);
        icon_ = new QToolButton(this);
        icon_->setObjectName(QStringLiteral("MacTarrowUpdateButton"));
        icon_->setIcon(updateIcon(this));
        icon_->setAutoRaise(true);
        icon_->setToolTip(QStringLiteral("檢查 Mac Tarrow 更新"));
        icon_->setAccessibleName(QStringLiteral("檢查 Mac Tarrow 更新"));
        connect(icon_, &QToolButton::clicked, this, &MacTarrowUpdateTile::check);
        row->addWidget(icon_);
    } else {
        row->setContentsMargins(0, 6, 0, 6);
        auto *icon = new QLabel(this);
        icon->setPixmap(updateIcon(this).pixmap(24, 24));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(kTitle, this));
        subtitle_ = new QLabel(this);
        subtitle_->setObjectName(QStringLiteral("MacTarrowUpdateSubtitle"));
        subtitle_->setWordWrap(true);
        QFont small = subtitle_->font();
        small.setPixelSize(12);
        subtitle_->setFont(small);
        texts->addWidget(subtitle_);
        row->addLayout(texts, 1);
        button_ = new QPushButton(this);
        button_->setObjectName(QStringLiteral("MacTarrowUpdateButton"));
        button_->setFlat(true);
        button_->setCursor(Qt::PointingHandCursor);
        connect(button_, &QPushButton::clicked, this, &MacTarrowUpdateTile::check);
        row->addWidget(button_, 0, Qt::AlignVCenter);
    }
    // Gives the button its first text and the subtitle its default, neither of which is set above.
    redraw();
}

void MacTarrowUpdateTile::check() {
    if (busy_) return;
    busy_ = true;
    message_.reset();
    redraw();
    runDetached(run(), QStringLiteral("Failed to ask the host to update: "));
}

// Catches every failure of the request itself. The result waits in a local because the tile may be
// destroyed during the await; no member may be touched before self is checked.
QCoro::Task<void> MacTarrowUpdateTile::run() {
    QPointer<MacTarrowUpdateTile> self(this);
    std::optional<QString> failure;
    try {
        co_await askHost_();
    } catch (const MethodCallError &e) {
        failure = e.message.isEmpty() ? kUnavailable : e.message;
    } catch (...) {
        failure = kUnavailable;
    }
    if (!self) co_return;
    message_ = failure;
    busy_ = false;
    redraw();
    // The compact form has no subtitle to carry the failure, so it opens a box. open() returns at
    // once, and the box deletes itself when closed.
    if (compact_ && message_) {
        auto *box = new QMessageBox(QMessageBox::NoIcon, kTitle, *message_, QMessageBox::NoButton, window());
        box->setObjectName(QStringLiteral("MacTarrowUpdateDialog"));
        box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void MacTarrowUpdateTile::redraw() {
    if (icon_) icon_->setEnabled(!busy_);
    if (button_) {
        button_->setText(busy_ ? QStringLiteral("開啟中…") : QStringLiteral("檢查並更新"));
        button_->setEnabled(!busy_);
    }
    if (subtitle_) subtitle_->setText(message_.value_or(kDefaultSubtitle));
}

} // namespace velmora
