/*
 * Paints the header's icon buttons and runs the tag-panel switch. HoverAction draws itself without
 * the base class's painting and works out background, colour and angle anew each time, so a change
 * to any of them needs only update(). RefreshButton reuses that painting and supplies the angle
 * through iconTurns(); clicks and the bound loading flag feed one turn counter, which an animation
 * follows. toggleAbTagsPanel works apart from the buttons, on a stored option and a flag in the
 * window stores.
 */
#include "desktop/peers/peer_header_tools.h"

#include "common/build_facts.h"
#include "common/widgets/svg_icon.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

namespace velmora {

namespace {

constexpr int kHoverRadius = 6;
constexpr int kTurnMs = 200;

} // namespace

HoverAction::HoverAction(PeerToolIcon icon, std::function<void()> onTap, const QString &tooltip, QWidget *parent,
                         Options options)
    : QToolButton(parent), icon_(icon), options_(std::move(options)) {
    setToolTip(tooltip);
    setAutoRaise(true);
    setIconSize(QSize(kIconSize, kIconSize));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    if (onTap) connect(this, &QToolButton::clicked, this, [onTap] { onTap(); });
    // Only a pointer to the flag is kept and highlighted() reads it at each paint, so the flag
    // must outlive the button.
    if (options_.hoverableWhenfalse) options_.hoverableWhenfalse->subscribe(this, [this](const bool &) { update(); });
}

void HoverAction::showIcon(PeerToolIcon icon) {
    icon_ = icon;
    update();
}

bool HoverAction::highlighted() const {
    return underMouse() || (options_.hoverableWhenfalse && !options_.hoverableWhenfalse->value());
}

QSize HoverAction::sizeHint() const {
    const QMargins &m = options_.padding;
    return {kIconSize + m.left() + m.right(), kIconSize + m.top() + m.bottom()};
}

void HoverAction::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (highlighted()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kHoverRadius, kHoverRadius);
        p.fillPath(path, palette().color(QPalette::AlternateBase));
    }
    const QColor colour = options_.colour.isValid() ? options_.colour : palette().color(options_.role);
    const QPixmap pm = svgPixmap(peerToolIcon(icon_), colour, kIconSize, devicePixelRatioF());
    const QMargins &m = options_.padding;
    const QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(m));
    const QSizeF size = pm.deviceIndependentSize();
    // Centres the icon in logical pixels. With the default padding of 4 the button is 26 by 26,
    // the area's centre is (13, 13) and an 18-pixel icon starts at (4, 4); a stretched button
    // keeps it centred.
    const QRectF target(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
    if (const double turns = iconTurns(); turns != 0) {
        p.translate(target.center());
        p.rotate(turns * 360.0);
        p.translate(-target.center());
    }
    p.drawPixmap(target, pm, QRectF(pm.rect()));
}

void HoverAction::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && options_.onTapDown) options_.onTapDown(event->globalPosition().toPoint());
    QToolButton::mousePressEvent(event);
}

// ------------------------------------------------------------- refresh

RefreshButton::RefreshButton(std::function<void()> onPress, const QString &tooltip, QWidget *parent)
    : HoverAction(PeerToolIcon::refresh, {}, tooltip, parent), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(kTurnMs);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        shownTurns_ = v.toDouble();
        update();
    });
    // Loading that still lasts asks for the next turn as each one ends.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // Stopping an animation midway does not emit finished, so the stop() in addTurn() cannot
        // ask for a further turn here.
        if (loading_) addTurn();
    });
    connect(this, &QToolButton::clicked, this, [this, onPress] {
        addTurn();
        if (onPress) onPress();
    });
}

bool RefreshButton::turning() const { return animation_->state() == QAbstractAnimation::Running; }

// Starts from the angle now shown, so a click in mid-turn causes no jump: at 0.4 of the first turn
// the goal becomes 2, and the remaining 1.6 turns still take 200 ms. The goal stays a whole
// number, so the icon comes to rest at its usual angle.
void RefreshButton::addTurn() {
    turns_ += 1;
    animation_->stop();
    animation_->setStartValue(shownTurns_);
    animation_->setEndValue(turns_);
    animation_->start();
}

// Only the change from false to true adds a turn. Going false leaves the animation running; its
// finished handler then finds loading_ false and adds nothing.
void RefreshButton::setLoading(bool loading) {
    const bool started = loading && !loading_;
    loading_ = loading;
    if (started) addTurn();
}

void RefreshButton::bindLoading(Rx<bool> &loading) {
    delete binding_;
    binding_ = new QObject(this);
    loading.subscribe(binding_, [this](const bool &on) { setLoading(on); });
    // Takes over the present value too, so a load already under way turns the icon and a false
    // flag clears what the old binding left.
    setLoading(loading.value());
}

// ------------------------------------------------------------- tag panel

QCoro::Task<void> toggleAbTagsPanel(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    const bool hidden = app.windowStores().peerBrowser.hideAbTagsPanel();
    const QString stored = !hidden ? QStringLiteral("Y") : isCustomClient(app) ? QStringLiteral("N") : QString();
    auto storing = app.core().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), stored);
    co_await storing;
    if (!guard) co_return;
    // Fetched and flipped only after the wait, so the panel changes once the option call has
    // completed.
    Rx<bool> &flag = guard->windowStores().peerBrowser.hideAbTagsPanel;
    flag.set(!flag());
}

} // namespace velmora
