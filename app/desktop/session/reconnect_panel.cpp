/*
 * Covers the session view while a lost connection is being restored and shows how that is going.
 * The constructor builds every widget once except the support code button; after that follow()
 * runs on each change of the ReconnectStatus and sets texts and visibility from it. The buttons do
 * not touch the panel: they call the status, whose change signal leads back to follow(). Only the
 * close button goes elsewhere, to the action given by the owner.
 */
#include "desktop/session/reconnect_panel.h"

#include "common/theme.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/widgets/flow_layout.h"
#include "desktop/widgets/orvo_support_code.h"
#include "models/reconnect_status.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velmora {
namespace {

constexpr int kMaxContentWidth = 440;
constexpr int kIconSize = 36;

// A cloud with a line through it, outlined.
const QByteArray kCloudOff =
    QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
                      "stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>"
                      "<path d='M7 18h10.5a3.5 3.5 0 0 0 .9-6.88A6 6 0 0 0 8.2 8.3'/>"
                      "<path d='M5.6 10.2A4 4 0 0 0 7 18'/><path d='M3 3l18 18'/></svg>");

// A turning arc, as long as it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent) {
        setFixedSize(kIconSize, kIconSize);
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 50 ms make a full turn in 600 ms.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent *) override { timer_.start(); }
    void hideEvent(QHideEvent *) override { timer_.stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 3.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise, hence the factor 16 and the
        // minus that makes the arc turn clockwise. The rectangle is drawn in by 3 pixels so that
        // the 3.5 pixel pen is not cut off at the edge.
        p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

enum class ButtonLook { outlined, filled, text };

// The panel's texts are its own, shown as they are (not translation keys).
QPushButton *panelButton(QWidget *parent, const QString &name, const QString &label, ButtonLook look) {
    auto *b = new QPushButton(label, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);
    const QString shape = QStringLiteral("border-radius:8px;padding:7px 18px;font-size:14px;");
    switch (look) {
    case ButtonLook::filled:
        followPaletteDarkness(b, [b, shape](bool) {
            // The border has the colour of the fill and is there for its size: with it this button
            // is as high as an outlined one beside it.
            b->setStyleSheet(QStringLiteral("QPushButton{background:#0071FF;color:white;border:1px solid #0071FF;") +
                             shape + QStringLiteral("}QPushButton:hover{background:#1A80FF;}"));
        });
        break;
    case ButtonLook::outlined:
        followPaletteDarkness(b, [b, shape](bool dark) {
            b->setStyleSheet(dark ? QStringLiteral("QPushButton{background:#24252B;color:rgba(255,255,255,178);"
                                                   "border:1px solid rgba(255,255,255,31);") +
                                        shape + QStringLiteral("}QPushButton:hover{background:#2D2E35;}")
                                  : QStringLiteral("QPushButton{background:#EFEFF2;color:rgba(0,0,0,222);"
                                                   "border:1px solid #E2E2E6;") +
                                        shape + QStringLiteral("}QPushButton:hover{background:#E0E0E0;}"));
        });
        break;
    case ButtonLook::text:
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;color:#0071FF;") + shape + QStringLiteral("}"));
        break;
    }
    return b;
}

QLabel *centredLabel(QWidget *parent, const QString &name) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Messages and codes come from the core and the member service: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString ReconnectPanel::waitedText(int elapsedSeconds) {
    // Whole minutes and the seconds left over: 125 gives 2 and 5, and 59 gives 0 and 59. Minutes
    // are not carried into hours, so 3700 gives 61 and 40.
    return QStringLiteral("已等待 ") + QString::number(elapsedSeconds / 60) + QStringLiteral(" 分 ") +
           QString::number(elapsedSeconds % 60) + QStringLiteral(" 秒");
}

ReconnectPanel::ReconnectPanel(ReconnectStatus &status, std::function<void()> closeAction, QWidget *parent)
    : QWidget(parent), status_(&status), closeAction_(std::move(closeAction)) {
    setObjectName(QStringLiteral("reconnectPanel"));
    // Clicks that the panel does not use stop here instead of going on to the parent widget, the
    // view underneath.
    setAttribute(Qt::WA_NoMousePropagation);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area and its page must be see-through, or they would cover the background that
    // paintEvent draws.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    auto *centring = new QVBoxLayout(page);
    centring->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget(page);
    // Kept for resizeEvent, which sets its width; the stretches around it keep it in the middle.
    column_ = column;
    // A definite width, so that wrapped lines get the height they need.
    auto *across = new QHBoxLayout;
    across->addStretch(1);
    across->addWidget(column);
    across->addStretch(1);
    centring->addStretch(1);
    centring->addLayout(across);
    centring->addStretch(1);
    scroll->setWidget(page);

    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The spinner and the crossed-out cloud have the same size and share one place: follow() shows
    // one and hides the other, so the text below does not jump.
    spinner_ = new Spinner(column);
    spinner_->setObjectName(QStringLiteral("reconnectSpinner"));
    v->addWidget(spinner_, 0, Qt::AlignHCenter);
    cloudOff_ = new QLabel(column);
    cloudOff_->setObjectName(QStringLiteral("reconnectCloudOff"));
    cloudOff_->setFixedSize(kIconSize, kIconSize);
    v->addWidget(cloudOff_, 0, Qt::AlignHCenter);
    v->addSpacing(20);

    title_ = centredLabel(column, QStringLiteral("reconnectTitle"));
    QFont big = title_->font();
    big.setPixelSize(22);
    big.setWeight(QFont::Normal);
    title_->setFont(big);
    v->addWidget(title_);

    // A fixed place in the column for the support code, so that follow() can replace the button
    // inside it without disturbing the order of the rows.
    codeSlot_ = new QWidget(column);
    auto *codeRow = new QHBoxLayout(codeSlot_);
    codeRow->setContentsMargins(0, 4, 0, 0);
    v->addWidget(codeSlot_);

    v->addSpacing(12);
    clock_ = centredLabel(column, QStringLiteral("reconnectClock"));
    v->addWidget(clock_);
    message_ = centredLabel(column, QStringLiteral("reconnectMessage"));
    message_->setContentsMargins(0, 12, 0, 0);
    v->addWidget(message_);
    v->addSpacing(20);

    auto *buttons = new QWidget(column);
    auto *row = new FlowLayout(buttons, 8, FlowLayout::Rows::centred);
    // Builds a click handler from a member function of the status. The status is checked at the
    // time of the click, since it may be gone before the panel is.
    auto act = [this](void (ReconnectStatus::*step)()) {
        return [this, step] {
            if (status_) (status_.data()->*step)();
        };
    };
    stop_ = panelButton(buttons, QStringLiteral("reconnectStop"), QStringLiteral("停止重連"), ButtonLook::outlined);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (status_) status_->stop();
    });
    keepWaiting_ =
        panelButton(buttons, QStringLiteral("reconnectKeepWaiting"), QStringLiteral("繼續等待"), ButtonLook::outlined);
    connect(keepWaiting_, &QPushButton::clicked, this, act(&ReconnectStatus::resume));
    retry_ = panelButton(buttons, QStringLiteral("reconnectRetry"), QStringLiteral("重新連線"), ButtonLook::filled);
    // Retry and keep waiting both resume the status; they differ in wording, look and in when
    // follow() shows them.
    connect(retry_, &QPushButton::clicked, this, act(&ReconnectStatus::resume));
    close_ = panelButton(buttons, QStringLiteral("reconnectClose"), QStringLiteral("關閉"), ButtonLook::text);
    // After the click is done: closing takes the page and this panel away.
    connect(close_, &QPushButton::clicked, this, [this] {
        // The queued call is tied to this panel, so Qt drops it if the panel is destroyed before
        // it runs.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (closeAction_) closeAction_();
            },
            Qt::QueuedConnection);
    });
    for (QPushButton *b : {stop_, keepWaiting_, retry_, close_}) row->addWidget(b);
    v->addWidget(buttons);

    followPaletteDarkness(this, [this](bool) {
        // The pixmap is drawn in a fixed colour, so it has to be made again when the palette
        // changes, or it could fade into the background.
        cloudOff_->setPixmap(
            svgPixmap(kCloudOff, palette().color(QPalette::WindowText), kIconSize, devicePixelRatioF()));
        update();
    });
    connect(&status, &ReconnectStatus::changed, this, [this] { follow(); });
    // The signal reports only later changes, so the present state is taken over by hand once
    // everything follow() touches exists.
    follow();
}

ReconnectPanel::~ReconnectPanel() = default;

void ReconnectPanel::follow() {
    // A missing or inactive status hides the whole panel; the widgets keep their old contents,
    // which are set anew before it is shown again.
    if (!status_ || !status_->active()) {
        hide();
        return;
    }
    // The window's look, not the black of the view the panel lies on.
    if (window() != this && palette() != window()->palette()) setPalette(window()->palette());
    const ReconnectStatus &s = *status_;
    spinner_->setVisible(s.isAuto());
    cloudOff_->setVisible(!s.isAuto());
    title_->setText(s.title());
    const std::optional<QString> &code = s.supportCode();
    // The button is rebuilt only when the code appears, changes or goes away. Other changes, such
    // as the waiting time, leave it in place, so a click or focus on it is not lost.
    if (!code || !code_ || code_->code() != *code) {
        delete code_;
        code_ = nullptr;
        if (code) {
            code_ = new SupportCodeButton(*code, codeSlot_);
            static_cast<QHBoxLayout *>(codeSlot_->layout())->addWidget(code_, 0, Qt::AlignHCenter);
        }
    }
    codeSlot_->setVisible(code.has_value());
    clock_->setText(waitedText(s.elapsedSeconds()));
    message_->setText(s.message());
    message_->setVisible(!s.message().isEmpty());
    stop_->setVisible(s.isAuto());
    // While reconnecting runs by itself only stop is offered. Once it is no longer automatic retry
    // appears, and keep waiting joins it only if the status gave up. The close button is left
    // alone here and stays available throughout.
    keepWaiting_->setVisible(!s.isAuto() && s.gaveUp());
    retry_->setVisible(!s.isAuto());
    show();
    // Raised on every change, so that a sibling widget put on top in the meantime does not cover
    // the panel.
    raise();
}

void ReconnectPanel::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // 48 is the left and right page margin of 24 each. A panel 400 wide gives a column of 352, one
    // 1000 wide stops at 440, and one 100 wide keeps 120 and scrolls.
    column_->setFixedWidth(std::clamp(width() - 48, 120, kMaxContentWidth));
}

void ReconnectPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Nearly opaque: the frozen picture stays faintly visible behind.
    const QPalette &look = window() != this ? window()->palette() : palette();
    p.fillRect(rect(), withAlpha(look.color(QPalette::Window), 0.97));
}

} // namespace velmora
