/*
 * Walks the user through a list of steps by dimming the window around one control at a time and
 * placing a text panel beside it. The constructor picks the steps and builds the panel. The first
 * show, a resize and go() each queue focus(), which scrolls the control into view, measures it
 * into target_ and then refreshes text, panel and dim. highlight() clips target_ for the panel's
 * placement, the header and the painting, so the three agree. While go() waits for its
 * measurement, measuring_ keeps Back and Next disabled; finish() hands over to the owner's
 * callback once.
 */
#include "desktop/orvo/orvo_welcome.h"

#include "common/widgets/palette_look.h"
#include "desktop/widgets/orvo_theme.h"
#include "platform/async_util.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

constexpr QRgb kFrameBlue = 0xFF69ADFF;
constexpr QRgb kFilledButton = 0xFF3875DC;
constexpr int kDimAlpha = 173; // 68 %

QColor accentColour(bool dark) { return dark ? QColor(0xFF8FBAFF) : QColor(0xFF2464C6); }

// The font is taken by value, so the panel's own font keeps its size while each part derives from
// it.
QFont sizedFont(QFont f, int pixels, QFont::Weight weight = QFont::Normal) {
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// Text with a line height of its own; the plain text is what assistive
// technology reads.
void setSpacedText(QLabel *label, const QString &text, int lineHeightPercent) {
    // Escaping has to come before the line breaks are inserted; the other way round the inserted
    // break tags would be escaped too and show up as text.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    label->setText(QStringLiteral("<div style=\"line-height:%1%;\">%2</div>").arg(lineHeightPercent).arg(html));
    label->setAccessibleName(text);
}

// The step's scroll area answers the height of its text, so the panel is as
// tall as the step needs until the window caps it.
class StepArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Makes the panel's layout ask heightForWidth(); without it the layout would use the fixed
    // size hint and ignore how the text wraps.
    bool hasHeightForWidth() const override { return true; }
    // Takes the scroll bar and frame off the offered width and asks the content how tall it is at
    // the rest. An area 400 wide with a viewport of 385 keeps 15, so an offer of 300 measures the
    // text at 285. Before a layout has given usable widths, the style's scroll bar extent and the
    // frame stand in. The width never drops below 1.
    int heightForWidth(int width) const override {
        // What the area keeps beside its viewport: the scroll bar and frame.
        const int chrome = viewport()->width() > 0 && this->width() > viewport()->width()
                               ? this->width() - viewport()->width()
                               : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2 * frameWidth();
        return widget() ? widget()->heightForWidth(std::max(1, width - chrome)) + 2 * frameWidth() : 0;
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    // A small minimum lets the panel squeeze this area and scroll the text when the window caps
    // the panel's height.
    QSize minimumSizeHint() const override { return {40, 40}; }
};

// Moves a scroll bar to a value over 180 ms and answers when it is there
// (on a timer: the animation's own end is not something to wait on once it
// may go with the bar).
QCoro::Task<void> scrollTo(QScrollBar *bar, int value) {
    // The bar may be destroyed during the wait below, so after it only this guarded pointer is
    // used.
    QPointer<QScrollBar> target(bar);
    // Clamping first makes the comparison use a value the bar can reach. Content that needs no
    // scrolling has a range of 0 to 0, so the call returns without the 180 ms wait.
    value = std::clamp(value, bar->minimum(), bar->maximum());
    if (value == bar->value()) co_return;
    // The coroutine's frame owns the animation, which therefore lives through the wait and goes
    // when the coroutine ends.
    auto animation = std::make_unique<QVariantAnimation>();
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(animation.get(), &QVariantAnimation::valueChanged, bar, [target](const QVariant &v) {
        if (target) target->setValue(v.toInt());
    });
    animation->start();
    co_await QCoro::sleepFor(std::chrono::milliseconds(180));
    // The timer can fire before the animation's last tick, so the exact end value is set here; the
    // caller measures positions right afterwards.
    if (target) target->setValue(value);
}

// Brings the element into view in each scroll area it lies in, innermost
// first, its top 8 % down the visible part.
QCoro::Task<void> scrollIntoView(QWidget *element) {
    QPointer<QWidget> el(element);
    // The element is checked again on each round because a wait in the previous one may have
    // outlived it.
    for (QWidget *w = element->parentWidget(); w && el; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        // Only areas whose content holds the element count; scrolling another one would not move
        // it.
        if (!area || !area->widget() || !area->widget()->isAncestorOf(el)) continue;
        QPointer<QScrollArea> alive(area);
        // The position within the content does not depend on how far it is scrolled. With a
        // viewport of 500, an element 100 tall at 900 leaves a room of 400, so the bar goes to 900
        // - 32 = 868. An element taller than the viewport has no room and is aligned with its top.
        const int top = el->mapTo(area->widget(), QPoint()).y();
        const int room = area->viewport()->height() - el->height();
        co_await scrollTo(area->verticalScrollBar(), top - int(0.08 * std::max(0, room)));
        if (!alive) co_return;
        // Continues the climb from this area, so the next round looks for an outer area around it.
        w = area;
    }
}

} // namespace

// The order here is the order of the tour. A final true drops the step when its control is not
// visible; a false keeps it, shown centred without a frame if need be. Seven of the 14 steps are
// unconditional, so the tour is never empty. Two steps may share a target, as "repair" and "tabs"
// do.
const std::vector<OrvoWelcome::Step> &OrvoWelcome::memberSteps() {
    static const std::vector<Step> steps = {
        {"overview", "先看連線是否正常",
         "這裡顯示這台電腦與會員服務的連線狀態。\n資料沒有更新時，可按右上方「重新整理」或 Ctrl+R。", false},
        {"alias", "幫電腦取個好記的名字",
         "點鉛筆，改成「工作用」或「遊戲主機」。\n同一會員帳號會跨裝置同步；清空名稱並儲存，就能恢復原名。", true},
        {"lease", "一眼看懂還能用多久",
         "這裡直接顯示剩餘時間與到期日，剩 3 天內會轉橘色提醒。\n要看詳細資料，再到「我的訂單」。", true},
        {"connect", "選好電腦，按這裡連線",
         "卡片右上角直接寫出「可連線」「連線中」「已連線」等狀態，租約到期後就不能連線。\n"
         "正在連線時外框變藍，這台控制端連上後變綠。",
         true},
        {"repair", "連不上？先試「修正連線」",
         "選「修復」→「修正連線」。\n系統會補裝缺少的遠端程式，並更新連線 ID 和密碼。看到完成提示後，再按「連線」。",
         true},
        {"repair", "電腦完全沒反應時",
         "「修復」裡也有「硬體強制重開」。\n這會中斷連線，未儲存的工作可能遺失；再次確認後才會送出。", true},
        {"search", "電腦多，也能快速找到",
         "輸入自訂名稱、電腦編號或套餐搜尋，按 Ctrl+F 可直接開始輸入。\n"
         "用「全部／有效／無效」切換租約篩選，按鈕上的數字是符合的台數。",
         true},
        {"tabs", "每台電腦都有自己的分頁",
         "連線後，電腦會以自訂名稱（沒有時用編號）出現在上方分頁。\n"
         "點名稱切換桌面，點「首頁」回清單；視窗大小與位置不會跟著跳動，重開也會記住。",
         false},
        {"tabs", "視窗大小，由你決定",
         "拖曳邊框可調整大小；遠端按「全螢幕」放大，按「退出全螢幕」還原。\n"
         "遠端顯示選單的「最大等比例視窗」可讓外框貼合畫面。兩端比例不同時可能留邊。",
         false},
        {"member", "訂單與續費，這裡就能看",
         "「我的訂單」查看訂單與付款資料。\n「續費紀錄」查看申請與審核結果；要申請續費或預定套餐，可用下方會員入口。",
         false},
        {"portal", "電腦、手機都能開會員網站",
         "點「完整會員網站」，選電腦版開網頁。\n選手機版，拿手機掃 QR Code 即可。網頁首次使用需要另外登入。", true},
        {"account", "確認目前使用的帳號", "點這裡查看登入帳號，也可以登出。\n在共用電腦使用完畢，記得登出。", false},
        {"settings", "更新與程式設定在這裡",
         "先結束遠端連線與傳檔，再到「設定」→「一般」→「Mac Tarrow "
         "更新」，按「檢查並更新」。\n「關於」可查看目前版本。",
         false},
        {"help", "需要協助，隨時回來",
         "點「？」選擇「聯絡客服」，或重新開啟「使用教學」。\n現在可以開始使用你的電腦了。", false},
    };
    return steps;
}

// No step here depends on its control, so the visitor tour has all five steps whatever the view
// shows.
const std::vector<OrvoWelcome::Step> &OrvoWelcome::visitorSteps() {
    static const std::vector<Step> steps = {
        {"login", "先登入你的帳號", "輸入手機號碼或 Email，再輸入 ORVO 密碼，就能看到分配給你的電腦。", false},
        {"remember", "下次不用重新登入", "勾選「記住登入」，下次就不用重新登入。\n如果使用共用電腦，請不要勾選。",
         false},
        {"accountLinks", "註冊或找回密碼", "這兩個按鈕會另外開啟瀏覽器分頁。\n在網頁完成後，再回到這裡登入。", false},
        {"manual", "已有電腦 ID 和密碼？", "從這裡開啟手動連線。\n使用會員雲電腦時，登入後直接選電腦更方便。", false},
        {"help", "需要幫忙，就找問號",
         "「聯絡客服」會開啟客服頁面。\n「使用教學」可以隨時再看一次。登入後還有電腦功能導覽。", false},
    };
    return steps;
}

// The steps are chosen before the widgets are built because the progress range needs their number,
// and showStep() at the end needs both a first step and every label and button.
OrvoWelcome::OrvoWelcome(OrvoGuideTargets &targets, bool member, std::function<void()> close, QWidget *parent)
    : QWidget(parent), targets_(targets), member_(member), close_(std::move(close)) {
    setObjectName(QStringLiteral("OrvoWelcome"));
    // A step whose control is not on screen now is left out for this tour.
    for (const Step &step : member ? memberSteps() : visitorSteps()) {
        // Visibility is tested once, here. A control that disappears later keeps its step, and
        // focus() then shows it without a frame.
        QWidget *el = targets_[QString::fromUtf8(step.target)].element();
        if (!step.needsTarget || (el && el->isVisible())) steps_.push_back(step);
    }

    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("orvo-guide-panel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setFont(orvoFont(font()));
    auto *col = new QVBoxLayout(panel_);
    col->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    header_ = new QLabel(panel_);
    header_->setFont(sizedFont(panel_->font(), 16, QFont::DemiBold));
    counter_ = new QLabel(panel_);
    counter_->setFont(sizedFont(panel_->font(), 16));
    skip_ = new QPushButton(QStringLiteral("略過教學"), panel_);
    skip_->setObjectName(QStringLiteral("OrvoGuideSkip"));
    skip_->setFont(sizedFont(panel_->font(), 16));
    skip_->setMinimumHeight(48);
    skip_->setCursor(Qt::PointingHandCursor);
    connect(skip_, &QPushButton::clicked, this, &OrvoWelcome::finish);
    top->addWidget(header_, 1);
    top->addWidget(counter_);
    top->addWidget(skip_);
    col->addLayout(top);
    col->addSpacing(8);

    progress_ = new QProgressBar(panel_);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    // showStep() sets the value to the index plus one, so the first step already fills one part
    // and the last fills the bar.
    progress_->setRange(0, stepCount());
    col->addWidget(progress_);
    col->addSpacing(12);

    stepArea_ = new StepArea(panel_);
    stepArea_->setWidgetResizable(true);
    stepArea_->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the text's width constant; one that came and went would
    // change the wrapping and with it the height being measured.
    stepArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stepArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepArea_->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below takes ownership.
    auto *text = new QWidget;
    text->setObjectName(QStringLiteral("OrvoGuideStep"));
    // The step lies on the card itself.
    stepArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                            "#OrvoGuideStep { background: transparent; }"));
    auto *textCol = new QVBoxLayout(text);
    textCol->setContentsMargins(0, 0, 0, 0);
    textCol->setSpacing(12);
    title_ = new QLabel(text);
    title_->setObjectName(QStringLiteral("OrvoGuideTitle"));
    title_->setWordWrap(true);
    title_->setFont(sizedFont(panel_->font(), 26, QFont::Bold));
    body_ = new QLabel(text);
    body_->setObjectName(QStringLiteral("OrvoGuideBody"));
    body_->setWordWrap(true);
    body_->setFont(sizedFont(panel_->font(), 20));
    // Read out whenever the step changes.
    body_->setAccessibleDescription(QStringLiteral("live"));
    textCol->addWidget(title_);
    textCol->addWidget(body_);
    // Takes up spare height, so title and body stay at the top of a tall area.
    textCol->addStretch(1);
    stepArea_->setWidget(text);
    // The only stretching row of the panel: when height is short, the text gives way while the
    // header and the buttons keep their size.
    col->addWidget(stepArea_, 1);
    col->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    back_ = new QPushButton(QStringLiteral("上一步"), panel_);
    back_->setObjectName(QStringLiteral("OrvoGuideBack"));
    next_ = new QPushButton(panel_);
    next_->setObjectName(QStringLiteral("OrvoGuideNext"));
    for (QPushButton *b : {back_, next_}) {
        b->setFont(sizedFont(panel_->font(), 18));
        b->setMinimumHeight(48);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    connect(back_, &QPushButton::clicked, this, [this] {
        if (index_ > 0) go(index_ - 1);
    });
    // One button serves for both moving on and ending: past the last step there is no index to go
    // to, so it finishes the tour.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (index_ + 1 < stepCount()) go(index_ + 1);
        else finish();
    });
    col->addLayout(buttons);

    // The style sheets hold fixed colour values and so have to be rebuilt when the look turns dark
    // or light. The filled button keeps the same blue in both.
    followPaletteDarkness(this, [this](bool dark) {
        const QColor accent = accentColour(dark);
        QColor edge = accent;
        edge.setAlphaF(0.5);
        const QColor surface = palette().color(QPalette::Base);
        // The edge is half transparent and needs the name with alpha; the plain name used for the
        // surface would drop it.
        panel_->setStyleSheet(QStringLiteral("#orvo-guide-panel { background: %1; border: 1px solid %2; "
                                             "border-radius: 20px; }")
                                  .arg(surface.name(), edge.name(QColor::HexArgb)));
        header_->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
        skip_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                            "padding: 0 12px; }")
                                 .arg(accent.name()));
        back_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                                            "border-radius: 10px; padding: 0 18px; }"
                                            "QPushButton:disabled { color: rgba(128,128,128,160); "
                                            "border-color: rgba(128,128,128,120); }")
                                 .arg(accent.name()));
        next_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                            "border-radius: 10px; padding: 0 22px; }"
                                            "QPushButton:disabled { background: rgba(56,117,220,110); }")
                                 .arg(QColor(kFilledButton).name()));
        progress_->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(128,128,128,60); border: none; }"
                                                "QProgressBar::chunk { background: %1; }")
                                     .arg(accent.name()));
    });
    // measuring_ starts out true, so both step buttons are disabled until the first focus() has
    // finished.
    showStep();
}

OrvoWelcome::~OrvoWelcome() = default;

// Keeps the frame 8 px inside the tour's area. In an area of 800 x 600, a target at (0, 100) sized
// 200 x 50 becomes (8, 100) with 192 x 50. A target wholly outside gives none, just like an
// unmeasured one, and the panel is then centred.
std::optional<QRect> OrvoWelcome::highlight() const {
    if (!target_) return std::nullopt;
    const QRect r = target_->intersected(rect().adjusted(8, 8, -8, -8));
    if (r.isEmpty()) return std::nullopt;
    return r;
}

// Looks the control up afresh on each call instead of keeping a pointer, since views may be
// rebuilt during the tour.
QWidget *OrvoWelcome::targetElement() const {
    if (index_ < 0 || index_ >= stepCount()) return nullptr;
    return targets_[QString::fromUtf8(steps_[index_].target)].element();
}

// Rewrites the panel from index_, target_ and measuring_, so those must be set before the call. It
// runs twice per step: go() calls it with no target, which gives the general header, and focus()
// calls it again once the blue frame is known.
void OrvoWelcome::showStep() {
    const Step &step = steps_[index_];
    const bool last = index_ + 1 == stepCount();
    header_->setText(highlight() ? QStringLiteral("請看藍框處") : QStringLiteral("功能小提醒"));
    counter_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(stepCount()));
    progress_->setValue(index_ + 1);
    setSpacedText(title_, QString::fromUtf8(step.title), 125);
    setSpacedText(body_, QString::fromUtf8(step.body), 150);
    back_->setVisible(index_ > 0);
    next_->setText(last ? QStringLiteral("開始使用") : QStringLiteral("下一步"));
    back_->setEnabled(!measuring_);
    next_->setEnabled(!measuring_);
}

// Shows the new text at once, without a frame, and measures afterwards. Clearing target_ keeps the
// old control from being framed under the new text. The zero timer lets pending layout work run
// before focus(), and with this object as its context it lapses if the tour is destroyed first.
void OrvoWelcome::go(int index) {
    stepArea_->verticalScrollBar()->setValue(0);
    index_ = index;
    target_.reset();
    measuring_ = true;
    showStep();
    placePanel();
    update();
    QTimer::singleShot(0, this, [this] { runDetached(focus(), QStringLiteral("ORVO tour: ")); });
}

// Measures the current step's control. The scroll can take 180 ms per area, and a measurement
// started by a resize does not lock the buttons, so afterwards the tour may be gone, hidden or on
// another step. In those cases the result is dropped; a step change has queued its own run.
QCoro::Task<void> OrvoWelcome::focus() {
    QPointer<OrvoWelcome> self(this);
    if (!isVisible()) co_return;
    const int at = index_;
    if (QWidget *el = targetElement(); el && el->isVisible()) {
        co_await scrollIntoView(el);
        if (!self || !isVisible() || index_ != at) co_return;
    }
    // Looked up again because the control may have been replaced or hidden while scrolling.
    QWidget *el = targetElement();
    // The control need not be a child of the tour, so both origins are mapped to their common
    // window and subtracted: a control at (300, 200) under a tour at (0, 40) lands at (300, 160).
    // One in a different window has no such common origin and gets no frame.
    if (el && el->isVisible() && el->window() == window())
        target_ = QRect(el->mapTo(window(), QPoint()) - mapTo(window(), QPoint()), el->size());
    else target_.reset();
    // Unlocks before showStep(), which reads the flag for the buttons. The panel is placed after
    // that because its height depends on the new text.
    measuring_ = false;
    showStep();
    placePanel();
    update();
    emit focused();
}

void OrvoWelcome::scheduleFocus() {
    QTimer::singleShot(0, this, [self = QPointer<OrvoWelcome>(this)] {
        if (self && self->isVisible()) runDetached(self->focus(), QStringLiteral("ORVO tour: "));
    });
}

// The callback is moved out before it runs, so a second click finds nothing to call, and no member
// is touched after it, which lets it destroy the tour.
void OrvoWelcome::finish() {
    if (auto close = std::exchange(close_, {})) close();
}

// The margins come first because the measured height includes them. Their size follows the tour's
// width, not the panel's.
void OrvoWelcome::placePanel() {
    const int inner = width() >= 700 ? 22 : 14;
    panel_->layout()->setContentsMargins(inner, inner, inner, inner);
    // The step's text lies in the scroll area's own layout: the card's
    // layout learns of a new step only when told.
    stepArea_->widget()->layout()->invalidate();
    stepArea_->updateGeometry();
    panel_->layout()->invalidate();
    panel_->setGeometry(
        GuidePosition::place(size(), highlight(), [this](int w) { return panel_->layout()->totalHeightForWidth(w); }));
}

// Tries right of the highlight, then left, then below, then above, with 16 px of air. In 1000 x
// 700 with a highlight at (100, 100) sized 200 x 50, the panel is 460 wide and goes to x = 316; at
// a height of 300, y = 125 - 150 is raised to 16.
QRect OrvoWelcome::GuidePosition::place(QSize area, const std::optional<QRect> &highlight,
                                        const std::function<int(int)> &measure) {
    const int W = area.width(), H = area.height();
    const int maxWidth = std::min(std::max(W - 32, 0), 460);
    int maxHeight = std::max(H - 32, 0);
    // Edges as the exclusive right and bottom of the highlight.
    const int left = highlight ? highlight->x() : 0, top = highlight ? highlight->y() : 0;
    const int right = highlight ? highlight->x() + highlight->width() : 0;
    const int bottom = highlight ? highlight->y() + highlight->height() : 0;
    // With no room at either side the panel must fit above or below, so the larger gap limits its
    // height. In a height of 800 with the highlight from 300 to 360, that is max(268, 408) = 408.
    if (highlight && W - right < maxWidth + 32 && left < maxWidth + 32)
        maxHeight = std::min(maxHeight, std::max(top - 32, H - bottom - 32));
    // Readability wins over the gap: in a tight area the panel may cover part of the highlight.
    maxHeight = std::max(maxHeight, 180);
    const int w = maxWidth;
    const int h = std::min(measure(w), maxHeight);
    int x = (W - w) / 2, y = (H - h) / 2;
    if (highlight) {
        const int cx = (left + right) / 2, cy = (top + bottom) / 2;
        if (W - right >= w + 32) {
            x = right + 16;
            y = cy - h / 2;
        } else if (left >= w + 32) {
            x = left - w - 16;
            y = cy - h / 2;
        } else {
            x = cx - w / 2;
            y = H - bottom >= h + 32 ? bottom + 16 : top - h - 16;
        }
    }
    // The inner max keeps the upper bound from falling below 16, which std::clamp does not allow;
    // an oversized panel is pinned at the left and top margin.
    x = std::clamp(x, 16, std::max(16, W - w - 16));
    y = std::clamp(y, 16, std::max(16, H - h - 16));
    return {x, y, w, h};
}

void OrvoWelcome::Spotlight::paint(QPainter &p, const QRect &area, const std::optional<QRect> &highlight) {
    const QColor dim(0, 0, 0, kDimAlpha);
    if (!highlight) {
        p.fillRect(area, dim);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // The hole is 5 px larger than the control on each side. With the 8 px inset from highlight()
    // and half the 3 px pen, the frame still ends 1.5 px inside the area.
    const QRectF hole = QRectF(*highlight).adjusted(-5, -5, 5, 5);
    QPainterPath path;
    // Points in the hole lie in both shapes, and the odd-even rule leaves them unfilled, so the
    // control shows through undimmed.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(area);
    path.addRoundedRect(hole, 10, 10);
    p.fillPath(path, dim);
    p.setPen(QPen(QColor(kFrameBlue), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(hole, 10, 10);
}

void OrvoWelcome::paintEvent(QPaintEvent *) {
    QPainter p(this);
    Spotlight::paint(p, rect(), highlight());
}

void OrvoWelcome::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placePanel();
    // The page lays itself out for the new size first; then the target is
    // measured again.
    if (started_) scheduleFocus();
}

void OrvoWelcome::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A later show neither installs the filter again nor starts another measurement.
    if (started_) return;
    started_ = true;
    // The window's own size changes reach the tour through its dialog's area;
    // this also catches a window that moves the tour's area by a margin.
    watchedWindow_ = window();
    // If the tour is itself the window, its own resizeEvent() is enough.
    if (watchedWindow_ && watchedWindow_ != this) watchedWindow_->installEventFilter(this);
    placePanel();
    scheduleFocus();
}

// Only listens: the event goes on to the window as usual. A resize seen here and in resizeEvent()
// merely measures twice.
bool OrvoWelcome::eventFilter(QObject *watched, QEvent *event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Resize) scheduleFocus();
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
