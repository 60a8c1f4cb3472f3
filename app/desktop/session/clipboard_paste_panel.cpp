/*
 * Turns values of the paste progress source into panel state, and that state into labels, a bar
 * and timers. Values enter through receive(), which drops repeats and hidden pastes, restarts the
 * two timeouts and keeps a ticker running, from which tick() derives the rate. Handlers change the
 * state first and then call repaint(), which brings the widgets in line with it and emits
 * changed(). clear() returns the panel to showing nothing but leaves dismissed_ to its callers,
 * because that mark has to outlast the paste it hides.
 */
#include "desktop/session/clipboard_paste_panel.h"

#include "common/small_functions.h"
#include "desktop/session/transfer_icons.h"
#include "desktop/widgets/transfer_done_countdown.h"
#include "models/transfer_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// One tick per second, so a byte difference divided by a tick difference is already bytes per
// second.
constexpr int kTickMs = 1000;
// Both timeouts count from the last progress: after 4 seconds the panel says the peer has paused,
// after 30 it disappears.
constexpr int kStaleMs = 4000;
constexpr int kHideMs = 30000;
// The rate is the mean over this many seconds at most.
constexpr int kRateWindow = 3;
constexpr int kWidth = 340;
constexpr int kCollapsedWidth = 240;

// The parent owns the label. An elided line turns wrapping off, as setElided() cuts its text to
// one line; the other lines wrap and may grow in height.
QLabel *line(QWidget *parent, QLayout *layout, const char *name, bool elide = false) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // File names come from the clipboard and the peer: never rich text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(!elide);
    layout->addWidget(l);
    return l;
}

// One line, cut with an ellipsis to the label's width.
void setElided(QLabel *label, const QString &text, int width) {
    // The tooltip keeps the full text, and title(), summary() and currentFileLine() read it back
    // from there, since text() may hold the shortened form.
    label->setToolTip(text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

} // namespace

ClipboardPastePanel::ClipboardPastePanel(PasteProgressRx &progress, RouteLabel route, std::shared_ptr<UiClock> clock,
                                         QWidget *parent)
    : QWidget(parent), progress_(progress), route_(std::move(route)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("clipboardPastePanel"));
    // A child widget paints no background by default; without this, whatever lies beneath the
    // panel would show through.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto *header = new QHBoxLayout;
    column->addLayout(header);
    title_ = line(this, header, "pasteTitle", true);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    header->addStretch();
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("pasteToggle"));
    toggle_->setAutoRaise(true);
    // The view keeps the keyboard: Tab goes to the peer, never to the panel.
    toggle_->setFocusPolicy(Qt::NoFocus);
    header->addWidget(toggle_);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("pasteClose"));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    header->addWidget(close_);

    body_ = new QWidget(this);
    auto *body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_);
    summary_ = line(body_, body, "pasteSummary", true);
    currentFile_ = line(body_, body, "pasteCurrentFile", true);
    location_ = line(body_, body, "pasteLocation");
    location_->setText(QStringLiteral("儲存位置：你在遠端貼上的資料夾"));
    bar_ = new QProgressBar(body_);
    bar_->setObjectName(QStringLiteral("pasteBar"));
    bar_->setTextVisible(false);
    // Thousandths rather than percent, so the bar moves in finer steps than the number below it.
    bar_->setRange(0, 1000);
    body->addWidget(bar_);
    percent_ = line(body_, body, "pastePercent");
    status_ = line(body_, body, "pasteStatus");
    staleHint_ = line(body_, body, "pasteStaleHint");
    staleHint_->setText(QStringLiteral("請查看遠端的複製視窗，確認是否需要處理檔案衝突。"));
    cancelHint_ = line(body_, body, "pasteCancelHint");
    cancelHint_->setText(QStringLiteral("要取消請在遠端的複製視窗按取消"));
    // An empty holder: repaint() puts the countdown in here once the paste has finished.
    countdownSlot_ = new QWidget(body_);
    auto *slot = new QVBoxLayout(countdownSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    body->addWidget(countdownSlot_);

    connect(toggle_, &QToolButton::clicked, this, [this] {
        collapsed_ = !collapsed_;
        repaint();
    });
    connect(close_, &QToolButton::clicked, this, [this] { hidePaste(); });
    // Subscribing comes after the widgets are built, because receive() ends in repaint(), which
    // uses them. The direct call then picks up a paste that was already running when the panel was
    // made.
    progress_.subscribe(this, [this](const std::optional<ClipboardPasteProgress> &v) { receive(v); });
    receive(progress_.value());
}

ClipboardPastePanel::~ClipboardPastePanel() {
    // Nothing of a timer may fire into a panel on its way out.
    ticker_.reset();
    staleTimer_.reset();
    hideTimer_.reset();
}

void ClipboardPastePanel::receive(const std::optional<ClipboardPasteProgress> &value) {
    if (!value) {
        clear();
        dismissed_.reset();
        repaint();
        return;
    }
    // Further values of a paste the user hid are dropped here; another generation passes and lifts
    // the mark below.
    if (dismissed_ && value->generation == *dismissed_) return;
    const bool newGeneration = !last_ || last_->generation != value->generation;
    // A repeat with the same byte count returns before the timers restart, so only real progress
    // postpones the stale hint and the hiding.
    if (!newGeneration && last_->copied == value->copied) return;
    if (newGeneration) {
        clear();
        dismissed_.reset();
    } else if (stale_) {
        // The peer reads again: the rate starts over from here.
        samples_.clear();
        rate_ = 0;
    }
    // The base that the next tick measures from: with 1000 bytes at tick 0 and 3000 at tick 1, the
    // rate is 2000 bytes per second.
    if (samples_.isEmpty()) samples_.append({ticker_ ? ticks_ : 0, value->copied});
    if (staleTimer_) staleTimer_->stop();
    if (hideTimer_) hideTimer_->stop();
    stale_ = false;
    last_ = value;
    if (value->finished()) {
        // A finished paste opens the body again, since the countdown sits there. Both timeouts are
        // already stopped, so it does not vanish through them.
        collapsed_ = false;
        ticker_.reset();
    } else {
        // The ticker survives from one value to the next. Restarting it each time would keep it
        // from firing while values arrive faster than once a second.
        if (!ticker_) {
            ticks_ = 0;
            ticker_ = clock_->createTimer(false);
            ticker_->onTimeout = [this] { tick(); };
            ticker_->start(kTickMs);
        }
        staleTimer_ = clock_->createTimer(true);
        staleTimer_->onTimeout = [this] {
            stale_ = true;
            repaint();
        };
        staleTimer_->start(kStaleMs);
        hideTimer_ = clock_->createTimer(true);
        // Unlike hidePaste(), this sets no dismissed_, so the same paste appears again if its byte
        // count moves later.
        hideTimer_->onTimeout = [this] {
            clear();
            repaint();
        };
        hideTimer_->start(kHideMs);
    }
    repaint();
}

// A palette change can arrive while the constructor is still running, before the toggle exists;
// the null check covers that.
void ClipboardPastePanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The header's toggle takes the ink of the new look.
    if (event->type() == QEvent::PaletteChange && toggle_) showToggleIcon();
}

void ClipboardPastePanel::showToggleIcon() { toggle_->setIcon(collapsed_ ? expandIcon(*this) : collapseIcon(*this)); }

void ClipboardPastePanel::tick() {
    if (!last_) return;
    const int t = ++ticks_;
    while (!samples_.isEmpty() && samples_.first().first < t - kRateWindow) samples_.removeFirst();
    samples_.append({t, last_->copied});
    const auto &first = samples_.first();
    // At tick 5 the samples of ticks 2 to 5 remain: 200 bytes at tick 2 and 800 at tick 5 give 600
    // / 3 = 200. A lone sample spans no time and gives 0, as does a stale paste.
    rate_ = t > first.first && !stale_ ? double(last_->copied - first.second) / double(t - first.first) : 0;
    repaint();
}

void ClipboardPastePanel::hidePaste() {
    // The generation must be noted before clear() drops last_.
    if (last_) dismissed_ = last_->generation;
    clear();
    repaint();
}

void ClipboardPastePanel::clear() {
    ticker_.reset();
    staleTimer_.reset();
    hideTimer_.reset();
    ticks_ = 0;
    samples_.clear();
    rate_ = 0;
    last_.reset();
    keepOpen_ = false;
    collapsed_ = false;
    stale_ = false;
    if (countdown_) {
        // hidePaste() is also a callback of the countdown, so this can run inside the countdown's
        // own code; deletion therefore waits for the event loop, and hide() takes it off the
        // screen until then.
        countdown_->deleteLater();
        countdown_->hide();
        countdown_ = nullptr;
    }
}

int ClipboardPastePanel::percent() const {
    if (!last_ || last_->total <= 0) return 0;
    // Integer division rounds down: 199 of 200 bytes is 99, so 100 appears only once all bytes are
    // copied.
    return int((last_->copied * 100) / last_->total);
}

QString ClipboardPastePanel::title() const { return last_ ? title_->toolTip() : QString(); }
QString ClipboardPastePanel::summary() const { return last_ && !collapsed_ ? summary_->toolTip() : QString(); }
QString ClipboardPastePanel::currentFileLine() const {
    // isVisibleTo() asks whether the line would show if the panel did, so the answer does not
    // depend on the window being on screen.
    return last_ && !collapsed_ && currentFile_->isVisibleTo(this) ? currentFile_->toolTip() : QString();
}
QString ClipboardPastePanel::percentLine() const { return last_ && !collapsed_ ? percent_->text() : QString(); }
QString ClipboardPastePanel::statusLine() const {
    return last_ && !collapsed_ && status_->isVisibleTo(this) ? status_->text() : QString();
}

// Brings the widgets in line with the state and may run at any time; with no paste it only hides
// the panel and reports the change.
void ClipboardPastePanel::repaint() {
    setVisible(last_.has_value());
    if (!last_) {
        emit changed();
        return;
    }
    const ClipboardPasteProgress &p = *last_;
    const bool finished = p.finished();
    const int width = collapsed_ ? kCollapsedWidth : kWidth;
    setFixedWidth(width);
    // Takes off the left and right margins of 12 each: 340 leaves 316, and the title gets 256 of
    // that beside the header buttons.
    const int inner = width - 24;

    QString title = finished ? QStringLiteral("貼上完成")
                    : stale_ ? QStringLiteral("遠端暫停讀取")
                             : QStringLiteral("正在貼上到遠端");
    // The percent line is hidden with the body, so a shrunk panel carries the number in its title.
    if (collapsed_ && !finished) title += QStringLiteral(" · ") + QString::number(percent()) + QLatin1Char('%');
    setElided(title_, title, inner - 60);
    toggle_->setVisible(!finished);
    showToggleIcon();
    toggle_->setToolTip(collapsed_ ? QStringLiteral("展開") : QStringLiteral("收起"));
    close_->setToolTip(finished ? QStringLiteral("關閉") : QStringLiteral("隱藏進度"));

    body_->setVisible(!collapsed_);
    QStringList parts;
    // Three files of which two are named a and b read "3 個檔案 · a、b 等"; a single file shows just
    // its name.
    if (p.fileCount > 1) parts << QString::number(p.fileCount) + QStringLiteral(" 個檔案");
    if (p.fileCount <= 1) {
        if (!p.fileName.isEmpty()) parts << p.fileName;
    } else if (!p.names.isEmpty()) {
        parts << p.names.join(QStringLiteral("、")) +
                     (p.names.size() < p.fileCount ? QStringLiteral(" 等") : QString());
    }
    setElided(summary_, parts.join(QStringLiteral(" · ")), inner);
    const bool showCurrent = p.fileCount > 1 && !p.fileName.isEmpty() && !finished;
    currentFile_->setVisible(showCurrent);
    if (showCurrent) setElided(currentFile_, QStringLiteral("目前檔案：") + p.fileName, inner);
    bar_->setValue(int(double(p.copied) / double(p.total) * 1000));
    percent_->setText(QString::number(percent()) + QStringLiteral("% · ") + readableFileSize(double(p.copied)) +
                      QStringLiteral(" / ") + readableFileSize(double(p.total)));
    status_->setVisible(!finished && !stale_);
    if (!finished && !stale_)
        status_->setText(TransferTexts::transferStatus(route_ ? route_() : std::nullopt, p.total - p.copied, rate_));
    staleHint_->setVisible(stale_);
    cancelHint_->setVisible(!finished);
    // Made once per finished paste, as later repaints find it set. Its first callback records
    // keepOpen_, which stays until clear(); the second hides the paste.
    if (finished && !countdown_) {
        countdown_ = new TransferDoneCountdown(
            !keepOpen_, false, [this] { keepOpen_ = true; }, [this] { hidePaste(); }, clock_, countdownSlot_);
        countdownSlot_->layout()->addWidget(countdown_);
    }
    if (countdown_) countdown_->setActive(!keepOpen_);
    countdownSlot_->setVisible(finished);
    // Rows may have appeared or gone, so the height is settled before listeners of changed() look
    // at the panel.
    adjustSize();
    emit changed();
}

} // namespace velmora
