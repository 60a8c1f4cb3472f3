/*
 * Shows a QR ticket with a countdown, or the expiry text or a busy bar in its place. The owner
 * pushes state in through update(), which restarts the one-second timer when the ticket differs;
 * each tick and each update end in rebuild(), which derives what is visible from the stored inputs
 * and the clock. The two buttons only call the owner's callbacks, and a new code appears when the
 * owner sends new inputs.
 */
#include "desktop/orvo/orvo_inline_qr_panel.h"

#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/widgets/orvo_theme.h"

#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {
namespace {

const QByteArray kRefreshSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M17.65 6.35A7.95 7.95 0 0 0 12 4a8 8 0 1 0 7.73 10h-2.08A6 6 0 1 1 12 6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z"/></svg>)";

constexpr int kMargin = 22;
constexpr int kLargest = 220;

// The code scaled to whole pixels per module on its white square.
QPixmap codePixmap(const QImage &modules) {
    // The image may use 220 - 44 = 176 px. A code 25 modules wide gets scale 176 / 25 = 7, so 175
    // px and, with margins, a side of 219. Whole factors keep every module the same size; a code
    // wider than 176 modules still gets scale 1 and then exceeds 220.
    const int inner = kLargest - 2 * kMargin;
    const int scale = std::max(1, inner / std::max(1, modules.width()));
    const int side = modules.width() * scale + 2 * kMargin;
    QPixmap out(side, side);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(QRect(kMargin, kMargin, modules.width() * scale, modules.height() * scale), modules);
    return out;
}

} // namespace

OrvoInlineQrPanel::OrvoInlineQrPanel(std::shared_ptr<UiClock> clock, std::function<void()> onRestart,
                                     std::function<void()> onBack, QWidget *parent)
    : QWidget(parent), clock_(std::move(clock)), onRestart_(std::move(onRestart)), onBack_(std::move(onBack)) {
    setObjectName(QStringLiteral("OrvoInlineQrPanel"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    expired_ = new QLabel(QStringLiteral("QR 碼已過期，請重新取碼。"), this);
    expired_->setAlignment(Qt::AlignCenter);
    expired_->setWordWrap(true);
    col->addWidget(expired_);

    auto *busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 6);
    spinner_ = busy;
    col->addWidget(spinner_, 0, Qt::AlignHCenter);

    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("OrvoQrCode"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setAccessibleName(QStringLiteral("請用 LINE 或手機相機掃描此 QR 碼"));
    code_->setAccessibleDescription(QStringLiteral("image"));
    col->addWidget(code_, 0, Qt::AlignHCenter);

    timeBox_ = new QWidget(this);
    auto *timeCol = new QVBoxLayout(timeBox_);
    timeCol->setContentsMargins(0, 0, 0, 0);
    timeCol->setSpacing(2);
    remainingLabel_ = new QLabel(QStringLiteral("掃碼剩餘時間"), timeBox_);
    remainingLabel_->setAlignment(Qt::AlignCenter);
    remaining_ = new QLabel(timeBox_);
    remaining_->setAlignment(Qt::AlignCenter);
    QFont tf = remaining_->font();
    tf.setBold(true);
    tf.setPixelSize(22);
    tf.setStyleHint(QFont::Monospace); // even figures: the countdown does not jiggle
    remaining_->setFont(tf);
    timeCol->addWidget(remainingLabel_);
    timeCol->addWidget(remaining_);
    col->addWidget(timeBox_);

    instruction_ =
        new QLabel(QStringLiteral("用 LINE 或手機相機掃描這個畫面，在手機核對帳號後按「登入這台電腦」。"), this);
    instruction_->setWordWrap(true);
    instruction_->setAlignment(Qt::AlignCenter);
    col->addWidget(instruction_);

    restart_ = new QPushButton(this);
    restart_->setObjectName(QStringLiteral("OrvoQrRestart"));
    styleOrvoButton(restart_, OrvoButtonRole::outlined);
    restart_->setMinimumHeight(40);
    followPaletteDarkness(restart_, [this](bool dark) {
        restart_->setIcon(svgIcon(kRefreshSvg, dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC)));
    });
    connect(restart_, &QPushButton::clicked, this, [this] {
        if (onRestart_) onRestart_();
    });
    col->addWidget(restart_);
    back_ = new QPushButton(QStringLiteral("返回帳密登入"), this);
    back_->setObjectName(QStringLiteral("OrvoQrBack"));
    styleOrvoButton(back_, OrvoButtonRole::text);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    col->addWidget(back_, 0, Qt::AlignHCenter);
    // Inputs are still empty here, so only the restart and back buttons are left visible.
    rebuild();
}

OrvoInlineQrPanel::~OrvoInlineQrPanel() = default;

// This name hides QWidget::update(), so a plain repaint request on this type has to name the base
// class.
void OrvoInlineQrPanel::update(Inputs inputs) {
    const auto url = [](const std::optional<OrvoQrTicket> &t) { return t ? t->phoneUrl : QUrl(); };
    const auto expiry = [](const std::optional<OrvoQrTicket> &t) { return t ? t->expiresAt : QDateTime(); };
    // A missing ticket counts as an empty address and a null time, so a ticket arriving or going
    // away is a change too. Repeated updates with the same ticket leave the running timer alone.
    const bool ticketChanged =
        url(inputs.ticket) != url(inputs_.ticket) || expiry(inputs.ticket) != expiry(inputs_.ticket);
    inputs_ = std::move(inputs);
    // Must follow the assignment above, because watch() reads the stored ticket.
    if (ticketChanged) watch();
    rebuild();
}

bool OrvoInlineQrPanel::watching() const { return timer_ && timer_->isActive(); }

void OrvoInlineQrPanel::watch() {
    // Dropping the old timer first also ends the countdown when there is no new ticket.
    timer_.reset();
    if (!inputs_.ticket) return;
    timer_ = clock_->createTimer(false);
    timer_->onTimeout = [this] {
        rebuild();
        // The rebuild above has already put up the expiry text. The timer is stopped but not
        // destroyed here, since this function belongs to it.
        if (secondsLeft() <= 0 && timer_) timer_->stop();
    };
    timer_->start(1000);
}

int OrvoInlineQrPanel::secondsLeft() const {
    if (!inputs_.ticket) return 0;
    const qint64 ms = inputs_.ticket->expiresAt.toMSecsSinceEpoch() - clock_->epochMs();
    // Rounds up: 1 ms and 1000 ms both give 1, 1001 ms gives 2, so the code stays visible until
    // the expiry is really reached.
    const qint64 whole = ms <= 0 ? 0 : (ms + 999) / 1000;
    // An expiry further away than 15 minutes is shown as 15:00.
    return int(std::clamp<qint64>(whole, 0, 900));
}

void OrvoInlineQrPanel::rebuild() {
    const int left = secondsLeft();
    const bool showing = inputs_.ticket && left >= 1;
    // Expiry text, busy bar and code exclude one another; with neither a ticket nor work in
    // progress, none of them shows.
    expired_->setVisible(!showing && inputs_.ticket);
    spinner_->setVisible(!showing && !inputs_.ticket && inputs_.busy);
    code_->setVisible(showing);
    timeBox_->setVisible(showing);
    instruction_->setVisible(showing);
    if (showing) {
        const QString url = inputs_.ticket->phoneUrl.toString(QUrl::FullyEncoded);
        // rebuild() runs every second, so the code is drawn again only when its address changes.
        if (url != shownUrl_) {
            shownUrl_ = url;
            const QImage modules = orvoQrImage(url);
            code_->setPixmap(modules.isNull() ? QPixmap() : codePixmap(modules));
        }
        const int minutes = left / 60, seconds = left % 60;
        // Both parts are padded to two digits: 65 seconds left reads 01:05.
        remaining_->setText(
            QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0')));
        const QString spoken = QStringLiteral("掃碼剩餘時間：") + QString::number(minutes) + QStringLiteral(" 分 ") +
                               QString::number(seconds) + QStringLiteral(" 秒");
        remaining_->setAccessibleName(spoken);
        timeBox_->setAccessibleName(spoken);
    }
    const bool ticketOrBusy = inputs_.ticket || inputs_.busy;
    restart_->setText(ticketOrBusy               ? QStringLiteral("重新取碼")
                      : inputs_.canRetryExchange ? QStringLiteral("重試換碼")
                                                 : QStringLiteral("重新開始"));
    // Blocked only while the first code is being fetched; with a ticket present, expired or not, a
    // new code can be asked for even when busy.
    restart_->setEnabled(!(!inputs_.ticket && inputs_.busy));
}

} // namespace velmora
