#include "desktop/peers/peer_header_tools.h"

#include "common/build_facts.h"
#include "common/common.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/app_instance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

namespace velmora {

namespace {

const QByteArray kRefreshIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82
 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z" fill="currentColor"/>
</svg>)";

const QByteArray kTagIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M21.41 11.58l-9-9C12.05 2.22 11.55 2 11 2H4c-1.1 0-2 .9-2 2v7c0 .55.22 1.05.59 1.42l9 9c.36.36.86.58 1.41.58.55
 0 1.05-.22 1.41-.59l7-7c.37-.36.59-.86.59-1.41 0-.55-.23-1.06-.59-1.42zM5.5 7C4.67 7 4 6.33 4 5.5S4.67 4 5.5 4 7 4.67 7
 5.5 6.33 7 5.5 7z" fill="currentColor"/></svg>)";

constexpr int kHoverRadius = 6;
constexpr int kTurnMs = 200;

} // namespace

HoverAction::HoverAction(const QByteArray &svg, QColor colour, std::function<void()> onTap, const QString &tooltip,
                         QWidget *parent, Options options)
    : QToolButton(parent), svg_(svg), colour_(colour) {
    init(std::move(onTap), tooltip, std::move(options));
}

HoverAction::HoverAction(const QIcon &icon, std::function<void()> onTap, const QString &tooltip, QWidget *parent,
                         Options options)
    : QToolButton(parent) {
    setIcon(icon);
    init(std::move(onTap), tooltip, std::move(options));
}

void HoverAction::init(std::function<void()> onTap, const QString &tooltip, Options options) {
    options_ = std::move(options);
    setToolTip(tooltip);
    setAutoRaise(true);
    setIconSize(QSize(kIconSize, kIconSize));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    if (onTap) connect(this, &QToolButton::clicked, this, [onTap] { onTap(); });
    if (options_.hoverableWhenfalse) options_.hoverableWhenfalse->subscribe(this, [this](const bool &) { update(); });
}

bool HoverAction::highlighted() const {
    return underMouse() || (options_.hoverableWhenfalse && !options_.hoverableWhenfalse->value());
}

QSize HoverAction::sizeHint() const {
    const QMargins &m = options_.padding;
    return {kIconSize + m.left() + m.right(), kIconSize + m.top() + m.bottom()};
}

QPixmap HoverAction::iconPixmap() const {
    const qreal dpr = devicePixelRatioF();
    if (svg_.isEmpty()) return icon().pixmap(iconSize(), dpr, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QColor colour = colour_.isValid() ? colour_ : palette().color(QPalette::WindowText);
    return svgPixmap(svg_, colour, kIconSize, dpr);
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
    const QPixmap pm = iconPixmap();
    const QMargins &m = options_.padding;
    const QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(m));
    const QSizeF size = pm.deviceIndependentSize();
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
    : HoverAction(kRefreshIcon, QColor(), {}, tooltip, parent), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(kTurnMs);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        shownTurns_ = v.toDouble();
        update();
    });
    // Loading that still lasts asks for the next turn as each one ends.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (loading_) addTurn();
    });
    connect(this, &QToolButton::clicked, this, [this, onPress] {
        addTurn();
        if (onPress) onPress();
    });
}

bool RefreshButton::turning() const { return animation_->state() == QAbstractAnimation::Running; }

void RefreshButton::addTurn() {
    turns_ += 1;
    animation_->stop();
    animation_->setStartValue(shownTurns_);
    animation_->setEndValue(turns_);
    animation_->start();
}

void RefreshButton::setLoading(bool loading) {
    const bool started = loading && !loading_;
    loading_ = loading;
    if (started) addTurn();
}

void RefreshButton::bindLoading(Rx<bool> &loading) {
    delete binding_;
    binding_ = new QObject(this);
    loading.subscribe(binding_, [this](const bool &on) { setLoading(on); });
    setLoading(loading.value());
}

// ------------------------------------------------------------- tag panel

const QByteArray &tagIconSvg() { return kTagIcon; }

QCoro::Task<void> toggleAbTagsPanel(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    const bool hidden = app.globalFFI().peerBrowser.hideAbTagsPanel();
    const QString stored = !hidden ? QStringLiteral("Y") : isCustomClient(app) ? QStringLiteral("N") : QString();
    auto storing = app.core().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), stored);
    co_await storing;
    if (!guard) co_return;
    Rx<bool> &flag = guard->globalFFI().peerBrowser.hideAbTagsPanel;
    flag.set(!flag());
}

} // namespace velmora
