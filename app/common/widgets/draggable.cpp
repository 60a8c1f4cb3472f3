/*
 * Places small panels over a page, lets the mouse drag them and keeps their positions in local UI
 * options. The handler on the drag area turns mouse moves into deltas, the floating item clamps
 * the moved position to its parent's size, and the position object holds the result and stores it
 * after a pause. The item only points to its position object, so that object must outlive it and
 * be loaded first, because the constructor lays the item out at once. A resize of the parent lays
 * it out again from the same position.
 */
#include "common/widgets/draggable.h"

#include "common/widgets/svg_icon.h"
#include "platform/async_util.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace velmora {

namespace {

const QByteArray kBack =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M15 5l-7 7 7 7" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
const QByteArray kHome =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="7" fill="none" stroke="currentColor" stroke-width="2.2"/></svg>)";
const QByteArray kRecent =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="6" y="6" width="12" height="12" rx="2" fill="none" stroke="currentColor" stroke-width="2.2"/></svg>)";
const QByteArray kHide =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 9l6 6 6-6" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

class RoundedBar : public QWidget {
public:
    RoundedBar(double radius, QWidget *parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A QColor built from a plain number ignores the alpha byte, so the see-through part has
        // to be set separately.
        QColor c(0xFF0071FF);
        c.setAlphaF(0.4);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double radius_;
};

QToolButton *barButton(const QByteArray &svg, const QString &name, double scale, std::function<void()> action) {
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(svgIcon(svg, Qt::white));
    // Rounded to whole pixels: at a scale of 1.3 the icon is 31.2, so 31 pixels wide.
    const int size = int(std::round(24 * scale));
    b->setIconSize(QSize(size, size));
    // A click on the bar leaves the keyboard with the page below.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    QObject::connect(b, &QToolButton::clicked, b, [action] {
        if (action) action();
    });
    return b;
}

} // namespace

DraggableKeyPosition::DraggableKeyPosition(QString key, UiServices services)
    : key_(std::move(key)), services_(std::move(services)) {}

QString DraggableKeyPosition::format(QPointF position) {
    auto number = [](double v) {
        QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
        // Whole numbers get ".0". Exponent forms, inf and nan are left alone, since the suffix
        // would make them unreadable as numbers.
        if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) &&
            !s.contains(QLatin1String("nan")))
            s += QStringLiteral(".0");
        return s;
    };
    return number(position.x()) + QLatin1Char(',') + number(position.y());
}

// The comma only separates the two numbers, so "10,20,30" splits into three parts and is refused.
// Blanks around a number are accepted.
std::optional<QPointF> DraggableKeyPosition::parse(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return QPointF(x, y);
}

void DraggableKeyPosition::load() {
    const QString stored = services_.getLocalUiOption ? services_.getLocalUiOption(key_) : QString();
    position_ = parse(stored).value_or(QPointF(kUnset, kUnset));
    // The callback keeps a pointer to this object, so the object must not be moved once the
    // debouncer exists.
    debouncerStore_ = std::make_unique<Debouncer>(services_.clock, 500, [this] { store(); });
}

void DraggableKeyPosition::update(QPointF position) {
    position_ = position;
    // Normally made by load(); a position changed before loading is still kept.
    if (!debouncerStore_) debouncerStore_ = std::make_unique<Debouncer>(services_.clock, 500, [this] { store(); });
    debouncerStore_->run();
}

// Writes the position held when the pause ends, not the one that started the wait, so the steps in
// the middle of a drag are not stored one by one.
void DraggableKeyPosition::store() {
    if (!services_.setLocalUiOption) return;
    runDetached(services_.setLocalUiOption(key_, format(position_)), QStringLiteral("key position: "));
}

// The far edges are checked before zero, so an item larger than the window ends at 0 with its top
// left corner in view: 200 wide in a window of 150 gives -50, then 0. Downwards 28 pixels stay
// free, so an item 45 high in a window of 600 gets y at most 527. An unset position comes out as
// 0,0.
void DraggableKeyPosition::tryAdjust(double w, double h, double scale, QSize windowSize) {
    double x = position_.x();
    if (x + w * scale > windowSize.width()) x = windowSize.width() - w * scale;
    double y = position_.y();
    const double usableHeight = windowSize.height() - 28;
    if (y + h * scale > usableHeight) y = usableHeight - h * scale;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // Only a real change is passed on, so laying out an item that already fits does not start
    // another write.
    if (QPointF(x, y) != position_) update(QPointF(x, y));
}

// Nothing is read here: the three positions stay unset until load() or an update.
DraggablePositions::DraggablePositions(const UiServices &services)
    : chat(QStringLiteral("draggablePositionChat"), services),
      mobile(QStringLiteral("draggablePositionMobile"), services),
      ios(QStringLiteral("draggablePositionIOS"), services) {}

void DraggablePositions::load() {
    chat.load();
    mobile.load();
    ios.load();
}

// ---------------------------------------------------------------- draggable

PanDragHandler::PanDragHandler(QWidget *area, PanUpdate onPanUpdate)
    : QObject(area), onPanUpdate_(std::move(onPanUpdate)) {
    area->installEventFilter(this);
    area->setCursor(Qt::SizeAllCursor);
}

bool PanDragHandler::eventFilter(QObject * /*watched*/, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton) return false;
        // Global coordinates, because the area moves along with the drag: measured inside the
        // area, the pointer would seem to stand still or jump back.
        last_ = e->globalPosition();
        return true;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        // Moves count only after a left press seen here and while that button is still held.
        if (!last_ || !(e->buttons() & Qt::LeftButton)) return false;
        const QPointF delta = e->globalPosition() - *last_;
        last_ = e->globalPosition();
        if (onPanUpdate_ && !delta.isNull()) onPanUpdate_(delta);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!last_) return false;
        last_.reset();
        return true;
    default:
        return false;
    }
}

Draggable::Draggable(Options options, QWidget *parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("draggable"));
    if (!options_.position) throw std::logic_error("Draggable without a position");
    if (options_.builder) {
        // The callback holds this item, and the builder runs inside the constructor, before
        // relayout() has given the item its geometry.
        view_ = options_.builder(this, [this](QPointF delta) { onPanUpdate(delta); });
        if (view_) {
            auto *l = new QVBoxLayout(this);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(view_);
        }
    }
    // The parent's size bounds the item, so its resizes are watched. There has to be a parent.
    parent->installEventFilter(this);
    relayout();
    show();
    raise();
}

QSize Draggable::windowSize() const { return parentWidget()->size(); }

void Draggable::relayout() {
    // The scale is 1 because width and height in the options are final sizes, already scaled by
    // whoever filled them in.
    if (options_.checkScreenSize) options_.position->tryAdjust(options_.width, options_.height, 1, windowSize());
    const QPointF p = options_.position->position();
    setGeometry(QRectF(p, QSizeF(options_.width, options_.height)).toRect());
}

bool Draggable::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize) relayout();
    // False lets the parent go on to handle its own resize.
    return false;
}

// Clamps on each step, whatever checkScreenSize says. An item 200 wide at x 790 in a window of
// 1000, moved by 30, stops at 800. The overshoot is forgotten: moving back by 20 gives 780 at
// once. The listener is told the clamped position, after the item has moved.
void Draggable::onPanUpdate(QPointF delta) {
    const QSize win = windowSize();
    const QPointF p = options_.position->position();
    double x = p.x() + delta.x();
    if (x + options_.width > win.width()) x = win.width() - options_.width;
    else if (x < 0) x = 0;
    double y = p.y() + delta.y();
    if (y + options_.height > win.height()) y = win.height() - options_.height;
    else if (y < 0) y = 0;
    options_.position->update(QPointF(x, y));
    setGeometry(QRectF(QPointF(x, y), QSizeF(options_.width, options_.height)).toRect());
    if (options_.onPositionChanged) options_.onPositionChanged(QPointF(x, y));
}

CustomAppBar::CustomAppBar(PanUpdate onPanUpdate, QWidget *content, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("customAppBar"));
    setFixedHeight(56);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (content) l->addWidget(content);
    new PanDragHandler(this, std::move(onPanUpdate));
}

DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition &position, Actions actions,
                                               QWidget *parent, double width, double height)
    : Draggable(
          [&] {
              // Options are built in a lambda called on the spot, because the base class needs
              // them before this constructor's body runs. At a scale of 2 the default bar is 400
              // by 90.
              Options o;
              o.position = &position;
              o.width = width * scale;
              o.height = height * scale;
              // Scale and actions are captured by value, since the builder stays in the options
              // after this constructor has returned.
              o.builder = [scale, actions](QWidget *, PanUpdate pan) -> QWidget * {
                  auto *bar = new RoundedBar(15 * scale);
                  bar->setObjectName(QStringLiteral("mobileActionsBar"));
                  new PanDragHandler(bar, pan);
                  auto *l = new QHBoxLayout(bar);
                  l->setContentsMargins(int(8 * scale), 0, int(8 * scale), 0);
                  l->addWidget(barButton(kBack, QStringLiteral("mobileBack"), scale, actions.onBackPressed));
                  l->addStretch(1);
                  l->addWidget(barButton(kHome, QStringLiteral("mobileHome"), scale, actions.onHomePressed));
                  l->addStretch(1);
                  l->addWidget(barButton(kRecent, QStringLiteral("mobileRecent"), scale, actions.onRecentPressed));
                  l->addStretch(1);
                  auto *divider = new QWidget;
                  divider->setFixedSize(1, int(20 * scale));
                  divider->setStyleSheet(QStringLiteral("background:rgba(255,255,255,150);"));
                  l->addWidget(divider);
                  l->addStretch(1);
                  l->addWidget(barButton(kHide, QStringLiteral("mobileHide"), scale, actions.onHidePressed));
                  return bar;
              };
              return o;
          }(),
          parent) {
    // Replaces the object name that the base constructor has set.
    setObjectName(QStringLiteral("draggableMobileActions"));
}

} // namespace velmora
