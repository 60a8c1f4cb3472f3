/*
 * Builds two overlay dialogs, one that runs a remedy on a computer and one that leads to the
 * member web site. The repair dialog keeps its state in flags outside the widgets: a click or an
 * arriving result changes the flags, then asks the dialog manager for a rebuild, and build() picks
 * the page from them. A remedy runs as a detached coroutine that holds the dialog object, so its
 * result can arrive after the window has closed and is then dropped. The member site dialog has
 * one piece of state, the chosen segment, shared by its builder and its click handlers.
 */
#include "desktop/orvo/orvo_services.h"

#include "common/qr_image.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/widgets/orvo_theme.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace velmora {
namespace {

using nlohmann::ordered_json;

// The icons are drawn in currentColor and carry no colour of their own; the caller passes one when
// it renders them, so the same shape serves light and dark looks.
const QByteArray kPowerSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M13 3h-2v10h2V3zm4.83 2.17l-1.42 1.42A6.92 6.92 0 0 1 19 12a7 7 0 1 1-11.42-5.42L6.17 5.17A8.93 8.93 0 0 0 3 12a9 9 0 0 0 18 0c0-2.74-1.23-5.18-3.17-6.83z"/></svg>)");
const QByteArray kWrenchSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M22.7 19l-9.1-9.1c.9-2.3.4-5-1.5-6.9-2-2-5-2.4-7.4-1.3L9 6 6 9 1.6 4.7C.4 7.1.9 10.1 2.9 12.1c1.9 1.9 4.6 2.4 6.9 1.5l9.1 9.1c.4.4 1 .4 1.4 0l2.3-2.3c.5-.4.5-1.1.1-1.4z"/></svg>)");
const QByteArray kChevronSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z"/></svg>)");
const QByteArray kWarningSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"/></svg>)");
const QByteArray kComputerSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 18c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2H4c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2H0v2h24v-2h-4zM4 6h16v10H4V6z"/></svg>)");
const QByteArray kPhoneSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M17 1H7c-1.1 0-2 .9-2 2v18c0 1.1.9 2 2 2h10c1.1 0 2-.9 2-2V3c0-1.1-.9-2-2-2zm0 18H7V5h10v14z"/></svg>)");
const QByteArray kBrowserSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm6.93 6h-2.95a15.65 15.65 0 0 0-1.38-3.56A8.03 8.03 0 0 1 18.93 8zM12 4.04c.83 1.2 1.48 2.53 1.91 3.96h-3.82c.43-1.43 1.08-2.76 1.91-3.96zM4.26 14a8.2 8.2 0 0 1 0-4h3.38a16.5 16.5 0 0 0 0 4H4.26zm.81 2h2.95c.32 1.25.78 2.45 1.38 3.56A7.99 7.99 0 0 1 5.07 16zm2.95-8H5.07a7.99 7.99 0 0 1 4.33-3.56A15.65 15.65 0 0 0 8.02 8zM12 19.96c-.83-1.2-1.48-2.53-1.91-3.96h3.82c-.43 1.43-1.08 2.76-1.91 3.96zM14.34 14H9.66a14.7 14.7 0 0 1 0-4h4.68a14.7 14.7 0 0 1 0 4zm.25 5.56c.6-1.11 1.06-2.31 1.38-3.56h2.95a8.03 8.03 0 0 1-4.33 3.56zM16.36 14a16.5 16.5 0 0 0 0-4h3.38a8.2 8.2 0 0 1 0 4h-3.38z"/></svg>)");
const QByteArray kOpenWindowSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 19H5V5h7V3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3h-7z"/></svg>)");

// Both dialogs cap their content at this width and give it a minimum of 360 - 48 = 312, so pages
// with little text do not make the dialog shrink when it is rebuilt.
constexpr int kDialogWidth = 360;

QLabel *iconLabel(const QByteArray &svg, const QColor &colour, int size, QWidget *parent) {
    auto *icon = new QLabel(parent);
    icon->setPixmap(svgPixmap(svg, colour, size, parent ? parent->devicePixelRatioF() : 1.0));
    icon->setFixedSize(size, size);
    return icon;
}

// Plain text is forced because QLabel otherwise guesses the format, and some of these texts arrive
// at run time: a message containing markup must show as typed.
QLabel *wrapped(const QString &text, QWidget *parent, Qt::Alignment align = Qt::AlignLeft) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(align);
    return label;
}

// A row of a remedy list: icon, title over subtitle, chevron.
QPushButton *remedyRow(const QByteArray &svg, const QString &title, const QString &subtitle, const char *name,
                       std::function<void()> onPressed) {
    // Created without a parent; adding the row to the page's layout hands it to the content
    // widget, which then owns it.
    auto *row = new QPushButton;
    row->setObjectName(QString::fromLatin1(name));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleName(title);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"
                                      "QPushButton:hover { background: rgba(128,128,128,30); border-radius: 8px; }"));
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 10, 8, 10);
    line->setSpacing(12);
    line->addWidget(iconLabel(svg, orvoTheme(QApplication::palette()).primary, 22, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new QLabel(title, row);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    texts->addWidget(heading);
    auto *sub = new QLabel(subtitle, row);
    QFont small = sub->font();
    small.setPixelSize(12);
    sub->setFont(small);
    sub->setStyleSheet(QStringLiteral("color: rgba(128,128,128,230);"));
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    line->addWidget(iconLabel(kChevronSvg, text, 18, row));
    // The labels cover most of the button. Letting mouse events pass through them keeps clicks,
    // hover and the hand cursor working over the whole row.
    for (QLabel *label : row->findChildren<QLabel *>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A QPushButton sizes itself from its own text and icon, both empty here, and not from a
    // layout placed inside it. Without this minimum the row would be squeezed and its two lines of
    // text cut off.
    const int height = line->sizeHint().height();
    row->setMinimumHeight(height);
    QObject::connect(row, &QPushButton::clicked, row, [onPressed] {
        if (onPressed) onPressed();
    });
    return row;
}

} // namespace

// The row is read from row_, since the parameter has already been moved from. A field that is
// missing or of another type leaves the default: an id sent as the string "17" gives computerId_
// 0, and a numeric number gives an empty title prefix.
OrvoRepairDialog::OrvoRepairDialog(OrvoController &controller, ordered_json row)
    : controller_(&controller), row_(std::move(row)) {
    auto id = row_.find("computerId");
    if (id != row_.end() && id->is_number_integer()) computerId_ = id->get<qint64>();
    auto number = row_.find("number");
    if (number != row_.end() && number->is_string()) number_ = QString::fromStdString(number->get<std::string>());
}

std::shared_ptr<OrvoRepairDialog> OrvoRepairDialog::show(OverlayDialogManager &dialogs, OrvoController &controller,
                                                         ordered_json row) {
    auto dialog = std::make_shared<OrvoRepairDialog>(controller, std::move(row));
    // The manager calls the builder for the first display and again for each rebuild, so it must
    // create fresh widgets from the current flags. It holds the dialog by shared pointer, which
    // keeps the state alive between builds.
    OverlayDialogManager::Builder<bool> builder = [dialog](std::function<void()> rebuild,
                                                           OverlayDialogManager::Close<bool> close, QWidget *) {
        dialog->rebuild_ = std::move(rebuild);
        return dialog->build([dialog, close] {
            // Set before the manager is told to close, so a result that arrives while the window
            // is going away already finds the dialog closed.
            dialog->closed_ = true;
            close(std::nullopt);
        });
    };
    // The coroutine takes what it needs as parameters and captures nothing: parameters are kept in
    // the coroutine's frame, while captures would vanish with the lambda object when this function
    // returns.
    auto shown = [](OverlayDialogManager *dialogs, OverlayDialogManager::Builder<bool> builder,
                    std::shared_ptr<OrvoRepairDialog> dialog) -> QCoro::Task<void> {
        auto open = dialogs->show<bool>(std::move(builder), {.tag = QStringLiteral("orvo-repair")});
        co_await open;
        // However it went: a result that arrives later changes nothing.
        dialog->closed_ = true;
    };
    runDetached(shown(&dialogs, std::move(builder), dialog), QStringLiteral("ORVO repair dialog: "));
    return dialog;
}

// Does nothing before the first build, when there is no rebuild callback yet, and nothing after
// closing. Callers must set their flags first, because the rebuild reads them.
void OrvoRepairDialog::changed() {
    if (shown() && rebuild_) rebuild_();
}

// Builds one of three pages: the remedy list while nothing is started or being confirmed, the
// restart warning while confirming, and progress or result once started. Nothing resets started_,
// so the last page has no way back to the others.
QWidget *OrvoRepairDialog::build(std::function<void()> close) {
    const OrvoTheme theme = orvoTheme(QApplication::palette());
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("OrvoRepairDialog"));
    content->setMinimumWidth(kDialogWidth - 48);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    // The button handlers hold the dialog weakly. They belong to widgets that a rebuild replaces,
    // and a late call finds an empty pointer and does nothing.
    std::weak_ptr<OrvoRepairDialog> weak = weak_from_this();
    // Turns a member function such as repair() into a button callback that runs only if the dialog
    // still exists.
    auto later = [weak](void (OrvoRepairDialog::*step)()) {
        return [weak, step] {
            if (auto self = weak.lock()) ((*self).*step)();
        };
    };
    std::vector<QWidget *> actions;
    auto *closeButton = makeOrvoButton(QStringLiteral("關閉"), "orvoRepairClose", OrvoButtonRole::text, close);
    // Closing is blocked here while a remedy runs; the cancel handler below applies the same rule
    // to Escape. Both become available again when finish() clears busy_ and rebuilds.
    closeButton->setEnabled(!busy_);

    // The two remedies differ in their first click: the restart row only switches to the warning
    // page, while the repair row starts work at once.
    if (!started_ && !confirming_) {
        col->addWidget(remedyRow(kPowerSvg, QStringLiteral("硬體強制重開"),
                                 QStringLiteral("電腦無回應時，透過硬體重新啟動"), "orvoRepairRestart", [weak] {
                                     if (auto self = weak.lock()) {
                                         self->confirming_ = true;
                                         self->changed();
                                     }
                                 }));
        auto *divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,80);"));
        col->addWidget(divider);
        col->addWidget(remedyRow(kWrenchSvg, QStringLiteral("修正連線"),
                                 QStringLiteral("檢查遠端程式，修正並同步連線資料"), "orvoRepairFix",
                                 later(&OrvoRepairDialog::repair)));
        actions = {closeButton};
    } else if (!started_) {
        auto *warning = new QWidget(content);
        auto *line = new QHBoxLayout(warning);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        line->addWidget(iconLabel(kWarningSvg, theme.error, 28, warning), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(wrapped(QStringLiteral("硬體強制重開會立即中斷連線，未儲存的工作可能遺失。"), warning));
        auto *question = wrapped(QStringLiteral("確定要強制重新啟動這台電腦嗎？"), warning);
        QFont bold = question->font();
        bold.setBold(true);
        question->setFont(bold);
        texts->addWidget(question);
        line->addLayout(texts, 1);
        col->addWidget(warning);
        auto *back = makeOrvoButton(QStringLiteral("返回"), "orvoRepairBack", OrvoButtonRole::text, [weak] {
            if (auto self = weak.lock()) {
                self->confirming_ = false;
                self->changed();
            }
        });
        auto *confirm = makeOrvoButton(QStringLiteral("確認強制重開"), "orvoRepairConfirm", OrvoButtonRole::raised,
                                       later(&OrvoRepairDialog::restart));
        // The restart is the dangerous choice: filled in the error colour.
        // The dark look's error colour is a light one: dark text reads on it.
        const QColor ink = theme.error.lightness() > 150 ? QColor(0xFF1B1B1F) : QColor(Qt::white);
        // The numbers follow the argument order and not the order in the text: %1 is the error
        // colour for the background, %2 the ink for the label.
        confirm->setStyleSheet(QStringLiteral("QPushButton { color: %2; background: %1; border: none; "
                                              "border-radius: 8px; padding: 8px 16px; }")
                                   .arg(theme.error.name(), ink.name()));
        actions = {back, closeButton, confirm};
    } else {
        if (busy_) {
            auto *bar = new QProgressBar(content);
            bar->setObjectName(QStringLiteral("orvoRepairProgress"));
            // An equal minimum and maximum of zero makes the bar show endless movement, as the
            // remedies report text and no percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedHeight(4);
            col->addWidget(bar);
        }
        // A restart has no message of its own until it ends, so a fixed text stands in while it is
        // busy. A repair fills message_ from the start and updates it as it goes.
        const QString text = busy_ && !repairMode_ ? QStringLiteral("正在送出硬體重開指令…") : message_;
        auto *message = wrapped(text, content);
        message->setObjectName(QStringLiteral("orvoRepairMessage"));
        message->setAccessibleDescription(QStringLiteral("live"));
        if (failed_) message->setStyleSheet(QStringLiteral("color: %1;").arg(theme.error.name()));
        col->addWidget(message);
        // Shown only after a failed restart. The command may have reached the machine even though
        // the reply was lost, so the user is told to look at the computer before sending another.
        if (failed_ && !busy_ && !repairMode_) {
            auto *check = wrapped(QStringLiteral("請先確認設備狀態，避免重複送出強制重開指令。"), content);
            check->setObjectName(QStringLiteral("orvoRepairCheckFirst"));
            col->addWidget(check);
        }
        actions = {closeButton};
    }

    CustomAlertDialog::Options o;
    o.title = CustomAlertDialog::titleLabel(number_ + QStringLiteral(" · 修復"));
    o.content = content;
    o.actions = std::move(actions);
    o.maxContentWidth = kDialogWidth;
    // Escape closes only while nothing runs.
    o.onCancel = [weak, close] {
        if (auto self = weak.lock(); self && !self->busy_) close();
    };
    return new CustomAlertDialog(std::move(o));
}

// Both remedies end here. For a restart, done is the notice returned by the controller; for a
// repair it is a fixed text. busy_ must be cleared before changed(), or the rebuilt page would
// still show the bar and a disabled close button.
void OrvoRepairDialog::finish(std::exception_ptr error, const QString &unclear, const QString &done) {
    if (error) {
        failed_ = true;
        const auto err = orvoErrorIn(error);
        message_ = err ? err->message() : unclear;
    } else {
        message_ = done;
    }
    busy_ = false;
    changed();
}

void OrvoRepairDialog::restart() {
    // One dialog sends at most one command: started_ stays set after a failure too, so trying
    // again takes a new dialog. confirming_ is not checked here; the question is asked by the page
    // whose button calls this.
    if (busy_ || started_ || !controller_) return;
    busy_ = true;
    // Both flags are set before the rebuild and before the request goes out, so the confirm button
    // is already replaced by the progress page when the coroutine starts.
    started_ = true;
    changed();
    // The shared pointer parameter keeps the dialog object alive until the request ends, even when
    // its window has closed meanwhile.
    auto run = [](std::shared_ptr<OrvoRepairDialog> self) -> QCoro::Task<void> {
        std::exception_ptr error;
        QString notice;
        try {
            // The controller is watched through a QPointer, which turns null when it is destroyed.
            // Throwing sends this case down the same path as a failed request.
            if (!self->controller_) throw std::runtime_error("the portal is gone");
            auto sent = self->controller_->reboot(self->computerId_);
            notice = co_await sent;
        } catch (...) {
            // The exception is stored so that success and failure both reach the single finish()
            // call below, after the closed check.
            error = std::current_exception();
        }
        if (self->shown())
            self->finish(error, QStringLiteral("指令結果未確認，請先確認設備狀態，勿立即重送。"), notice);
    };
    runDetached(run(shared_from_this()), QStringLiteral("ORVO restart: "));
}

void OrvoRepairDialog::repair() {
    if (busy_ || started_ || !controller_) return;
    repairMode_ = true;
    busy_ = true;
    started_ = true;
    // Set before changed(), because in repair mode the page shows message_ as it stands and would
    // otherwise open with an empty line.
    message_ = QStringLiteral("正在檢查這台電腦…");
    changed();
    auto run = [](std::shared_ptr<OrvoRepairDialog> self) -> QCoro::Task<void> {
        std::weak_ptr<OrvoRepairDialog> weak = self;
        std::exception_ptr error;
        try {
            if (!self->controller_) throw std::runtime_error("the portal is gone");
            // The progress callback holds the dialog weakly, so it does not prolong its life
            // wherever the controller keeps it. Reports for a closed dialog are ignored, and a
            // repeated text is skipped to avoid a needless rebuild.
            auto repaired = self->controller_->repairConnection(self->computerId_, [weak](const QString &text) {
                auto dialog = weak.lock();
                if (!dialog || !dialog->shown() || dialog->message_ == text) return;
                dialog->message_ = text;
                dialog->changed();
            });
            co_await repaired;
        } catch (...) {
            error = std::current_exception();
        }
        if (self->shown())
            self->finish(error, QStringLiteral("修正結果尚未確認，請稍後重新開啟查詢。"),
                         QStringLiteral("連線資料已更新，請關閉此視窗後按「連線」。"));
    };
    runDetached(run(shared_from_this()), QStringLiteral("ORVO repair: "));
}

void OrvoMemberPortal::show(OverlayDialogManager &dialogs, QString phoneEntry, std::function<void()> openDesktop) {
    // The choice lives on the heap because it must outlast each build: the builder and the click
    // handlers share it, and a rebuild reads it again. False means the desktop segment, which is
    // shown first.
    auto phone = std::make_shared<bool>(false);
    OverlayDialogManager::Builder<bool> builder =
        [phone, phoneEntry, openDesktop](std::function<void()> rebuild, OverlayDialogManager::Close<bool> close,
                                         QWidget *) -> QWidget * {
        const OrvoTheme theme = orvoTheme(QApplication::palette());
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("OrvoMemberPortal"));
        content->setMinimumWidth(kDialogWidth - 48);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);

        // Two segments, exactly one selected.
        auto *segments = new QWidget(content);
        auto *segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(0);
        // A button group is exclusive by default, so clicking the segment that is already checked
        // cannot uncheck it.
        auto *group = new QButtonGroup(segments);
        const struct {
            const char *name;
            QString text;
            const QByteArray *svg;
            bool isPhone;
        } choices[] = {{"orvoPortalDesktop", QStringLiteral("電腦版"), &kComputerSvg, false},
                       {"orvoPortalPhone", QStringLiteral("手機版"), &kPhoneSvg, true}};
        for (const auto &c : choices) {
            auto *segment = new QPushButton(c.text, segments);
            segment->setObjectName(QString::fromLatin1(c.name));
            segment->setCheckable(true);
            segment->setChecked(*phone == c.isPhone);
            const bool selected = *phone == c.isPhone;
            segment->setIcon(svgIcon(*c.svg, selected ? theme.onPrimary : theme.primary));
            segment->setStyleSheet(
                selected ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %2; "
                                          "padding: 6px 12px; }")
                               .arg(theme.onPrimary.name(), theme.primary.name())
                         : QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                                          "padding: 6px 12px; }")
                               .arg(theme.primary.name()));
            group->addButton(segment);
            segmentRow->addWidget(segment, 1);
            // Copied out because the handler runs long after the loop, when the choices array no
            // longer exists.
            const bool isPhone = c.isPhone;
            QObject::connect(segment, &QPushButton::clicked, segment, [phone, isPhone, rebuild] {
                // Clicking the current segment changes nothing. Otherwise the flag is switched
                // first and the rebuild then draws the other page, with the segment colours
                // swapped.
                if (*phone == isPhone) return;
                *phone = isPhone;
                rebuild();
            });
        }
        col->addWidget(segments);

        if (!*phone) {
            col->addWidget(iconLabel(kBrowserSvg, theme.primary, 40, content), 0, Qt::AlignHCenter);
            auto *text = wrapped(QStringLiteral("在瀏覽器查看完整會員服務。\n首次使用請在網頁登入。"), content,
                                 Qt::AlignHCenter);
            text->setObjectName(QStringLiteral("orvoPortalDesktopText"));
            col->addWidget(text);
            auto *open = makeOrvoButton(QStringLiteral("開啟電腦版"), "orvoPortalOpen", OrvoButtonRole::raised,
                                        [close, openDesktop] {
                                            // The dialog goes before the browser comes up.
                                            close(std::nullopt);
                                            if (openDesktop) openDesktop();
                                        });
            open->setIcon(svgIcon(kOpenWindowSvg, theme.raisedText));
            col->addWidget(open, 0, Qt::AlignHCenter);
        } else {
            auto *code = new QLabel(content);
            code->setObjectName(QStringLiteral("orvoPortalQr"));
            code->setFixedSize(190, 190);
            // The code is requested at the label's own side of 190, so it fills the label without
            // being cropped.
            code->setPixmap(qrSquare(phoneEntry, 190));
            code->setAccessibleName(QStringLiteral("手機版入口 QR Code：") + phoneEntry);
            col->addWidget(code, 0, Qt::AlignHCenter);
            col->addWidget(wrapped(QStringLiteral("使用手機相機或 LINE 掃碼開啟"), content, Qt::AlignHCenter));
            // The address is also given as selectable text, for copying when the code cannot be
            // scanned.
            auto *link = wrapped(phoneEntry, content, Qt::AlignHCenter);
            link->setObjectName(QStringLiteral("orvoPortalLink"));
            link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            col->addWidget(link);
        }

        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(QStringLiteral("完整會員網站"));
        o.content = content;
        o.actions = {makeOrvoButton(QStringLiteral("關閉"), "orvoPortalClose", OrvoButtonRole::text,
                                    [close] { close(std::nullopt); })};
        o.maxContentWidth = kDialogWidth;
        // Nothing runs in this dialog, so cancelling closes it without the busy check that the
        // repair dialog needs.
        o.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(
        dialogs.show<bool>(std::move(builder),
                           {.tag = QStringLiteral("orvo-member-site"), .backDismiss = true, .clickMaskDismiss = true}),
        QStringLiteral("ORVO member site: "));
}

} // namespace velmora
