/*
 * Composes a plain text report about the application, window and computer, and puts it on the
 * clipboard when the user clicks the button. The click starts copy(), a coroutine that notes the
 * window's figures, waits for the reader's facts and hands both to tarrowSupportReport. Facts that
 * could not be read become placeholder lines, so a failing reader still leads to a report. The
 * widget's state is busy_ and message_; after changing them copy() calls showState(), which brings
 * the button, spinner and message label in line.
 */
#include "desktop/settings/tarrow_support_info.h"

#include "common/widgets/spinner.h"
#include "common/widgets/svg_icon.h"
#include "platform/async_util.h"

#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velmora {
namespace {

const QString kMissing = QStringLiteral("未取得");
constexpr qsizetype kMaxValueLength = 300;

const QByteArray kCopyIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M16 1H4a2 2 0 0 0-2 2v14h2V3h12zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm0 16H8V7h11z"/></svg>)";

// Keeps each value on one line of the report: control characters, line breaks included, become
// spaces before trimming. A tab, "Fedora" and a newline come out as "Fedora"; a value of blanks
// alone counts as missing. The length cut comes last, so trimmed blanks do not use up the limit.
QString cleaned(const std::optional<QString> &value) {
    if (!value) return kMissing;
    QString text = *value;
    for (QChar &c : text)
        if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char(' ');
    text = text.trimmed();
    if (text.isEmpty()) return kMissing;
    return text.left(kMaxValueLength);
}

// Tells an absent name from a present one; an entry with blank text is returned as it is and only
// cleaned() turns it into the placeholder.
std::optional<QString> fact(const SupportFacts &facts, const QString &name) {
    const auto it = facts.find(name);
    if (it == facts.end()) return std::nullopt;
    return *it;
}

std::optional<QString> memoryText(const SupportFacts &facts) {
    const auto bytes = fact(facts, kFactMemoryBytes);
    if (!bytes) return std::nullopt;
    bool ok = false;
    const qulonglong value = bytes->trimmed().toULongLong(&ok);
    if (!ok || value == 0) return std::nullopt;
    return QString::number(double(value) / 1048576.0 / 1024.0, 'f', 1) + QStringLiteral(" GiB");
}

} // namespace

QString tarrowSupportReport(bool dark, const QString &buildDate, const SupportFacts &facts, QSize physicalSize,
                            const QString &versionLabel, double devicePixelRatio) {
    // Counts entries without looking at their texts, so a blank fact still counts towards
    // completeness. copy() uses the same test to pick its message; keep the two alike, or the
    // message and the report's last line will disagree.
    const bool complete = facts.size() >= kSupportFactCount;
    const std::pair<QString, std::optional<QString>> lines[] = {
        {QStringLiteral("應用程式"), QStringLiteral("BriselTarrow（Linux 控制端）")},
        {QStringLiteral("版本"), versionLabel},
        {QStringLiteral("原生建置日期"), buildDate},
        {QStringLiteral("介面建置識別"), QStringLiteral("未提供")},
        {QStringLiteral("作業系統"), fact(facts, kFactOsName)},
        {QStringLiteral("核心版本"), fact(facts, kFactKernelRelease)},
        {QStringLiteral("機型"), fact(facts, kFactProductName)},
        {QStringLiteral("系統架構"), fact(facts, kFactMachine)},
        {QStringLiteral("CPU"), fact(facts, kFactCpuModel)},
        {QStringLiteral("邏輯處理器數量"), QString::number(QThread::idealThreadCount())},
        {QStringLiteral("實體記憶體"), memoryText(facts)},
        {QStringLiteral("目前視窗像素"), QStringLiteral("%1 × %2")
                                             .arg(qRound(double(physicalSize.width())))
                                             .arg(qRound(double(physicalSize.height())))},
        {QStringLiteral("目前視窗縮放"), QString::number(qRound(devicePixelRatio * 100)) + QStringLiteral("%")},
        {QStringLiteral("介面主題"), dark ? QStringLiteral("深色") : QStringLiteral("淺色")},
        {QStringLiteral("系統語系"), QLocale::system().name()},
        {QStringLiteral("產生時間（UTC）"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("系統資訊讀取"),
         complete ? QStringLiteral("完成") : QStringLiteral("部分資訊無法讀取；其餘資訊仍可使用")},
    };
    QStringList out;
    // Every value passes through cleaned(), the fixed ones too, so a new line added to the table
    // needs no check of its own for missing or multi-line text.
    for (const auto &[name, value] : lines) out << name + QStringLiteral("：") + cleaned(value);
    return QStringLiteral("Brisel 基本診斷資訊\n") + out.join('\n') +
           QStringLiteral("\n僅含本機基本資訊，不含帳號、密碼、憑證、IP 或連線紀錄；不會自動上傳。");
}

TarrowSupportInfo::TarrowSupportInfo(const UiServices &services, QString versionLabel, QString buildDate,
                                     SupportFieldReader reader, QWidget *parent)
    : QWidget(parent), services_(services), versionLabel_(std::move(versionLabel)), buildDate_(std::move(buildDate)),
      reader_(std::move(reader)) {
    setObjectName(QStringLiteral("TarrowSupportInfo"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("問題排查"), this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    col->addWidget(title);
    auto *text = new QLabel(
        QStringLiteral("複製本版本、作業系統與硬體基本資訊。不含帳號、密碼或連線憑證，也不會自動上傳。"), this);
    text->setWordWrap(true);
    col->addWidget(text);
    auto *row = new QHBoxLayout;
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("CopySupportInfoButton"));
    button_->setIcon(svgIcon(kCopyIcon, palette().color(QPalette::ButtonText)));
    button_->setStyleSheet(QStringLiteral("QPushButton{border:1px solid palette(mid);border-radius:6px;"
                                          "padding:6px 14px;background:transparent;}"));
    spinner_ = new Spinner(this);
    spinner_->setFixedSize(16, 16);
    row->addWidget(spinner_);
    row->addWidget(button_);
    row->addStretch(1);
    col->addLayout(row);
    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("SupportInfoMessage"));
    messageLabel_->setWordWrap(true);
    col->addWidget(messageLabel_);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (!busy_) runDetached(copy(), QStringLiteral("Failed to copy the support report: "));
    });
    showState();
}

QString TarrowSupportInfo::message() const { return message_.value_or(QString()); }

void TarrowSupportInfo::showState() {
    button_->setEnabled(!busy_);
    button_->setText(busy_ ? QStringLiteral("正在整理資訊…") : QStringLiteral("複製診斷資訊"));
    spinner_->setVisible(busy_);
    const QString shown = message();
    // Assistive technology is notified only when the text changes. copy() clears the message
    // first, so the same result after a second copy passes through an empty text and is announced
    // again.
    if (messageLabel_->text() != shown) {
        messageLabel_->setText(shown);
        messageLabel_->setAccessibleName(shown);
        QAccessibleEvent changed(messageLabel_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    messageLabel_->setVisible(message_.has_value());
}

QCoro::Task<void> TarrowSupportInfo::copy() {
    // The widget may be destroyed while the reader is awaited, for instance when the page is
    // rebuilt. The coroutine goes on regardless, so self must be tested before any member is
    // touched again.
    QPointer<TarrowSupportInfo> self(this);
    QWidget *top = window();
    // Window size, scale and theme are taken before the wait, so the report describes the window
    // as it was at the click. A width of 1280 at a ratio of 1.5 is recorded as 1920 pixels.
    const double dpr = top->devicePixelRatioF();
    const QSize physical(qRound(top->width() * dpr), qRound(top->height() * dpr));
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    busy_ = true;
    message_.reset();
    showState();
    SupportFacts facts;
    try {
        if (reader_) facts = co_await reader_();
    } catch (const std::exception &) {
        // A reader that throws counts as one that found nothing: the report is still copied, with
        // placeholders and the message for partial information.
        facts.clear();
    }
    if (!self) co_return;
    try {
        const QString report = tarrowSupportReport(dark, buildDate_, facts, physical, versionLabel_, dpr);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(report);
        // QClipboard::setText returns no result, so the text is read back to learn whether it
        // arrived. The exception is caught just below and becomes the failure message.
        if (clipboard->text() != report) throw std::runtime_error("the clipboard did not take the report");
        message_ = facts.size() >= kSupportFactCount ? QStringLiteral("已複製，可直接貼給客服協助排查")
                                                     : QStringLiteral("已複製，可貼給客服（部分系統資訊無法讀取）");
    } catch (const std::exception &) {
        message_ = QStringLiteral("複製失敗，請重試");
    }
    // Reached after success and failure alike, so the button always becomes usable again before
    // copyFinished is emitted. If the widget is gone, the earlier return skips the signal.
    busy_ = false;
    showState();
    emit copyFinished();
}

} // namespace velmora
