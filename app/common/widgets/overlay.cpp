/*
 * Provides widgets that float over or wrap a page, and smaller controls. A drag runs from
 * PanDragHandler, which turns mouse moves into steps, to Draggable::onPanUpdate, which limits them
 * to the window and passes the result to a DraggableKeyPosition, which stores it through a
 * debouncer. BlockableOverlay lays a layer over its content that follows a shared state, and
 * RefreshWrapper swaps its view for a newly built one. Type-ahead search on lists and a password
 * strength estimate stand on their own. A position should be loaded before a Draggable uses it,
 * since load() overwrites what was there.
 */
#include "common/widgets/overlay.h"

#include "common/widgets/live_text.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace velmora {

// ---------------------------------------------------------------- positions

DraggableKeyPosition::DraggableKeyPosition(QString key, UiServices services)
    : key_(std::move(key)), services_(std::move(services)) {}

// Writes each number in the shortest form that reads back as the same double and adds ".0" to
// whole ones: (12, 7.5) becomes "12.0,7.5". Numbers with an exponent, inf and nan get no suffix,
// which would make them unreadable. QString::number uses a dot in any locale, so the comma can
// only be the separator.
QString DraggableKeyPosition::format(QPointF position) {
    auto number = [](double v) {
        QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
        if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) &&
            !s.contains(QLatin1String("nan")))
            s += QStringLiteral(".0");
        return s;
    };
    return number(position.x()) + QLatin1Char(',') + number(position.y());
}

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
    // A missing getter, an empty option and an unreadable one all end as kUnset on both axes.
    position_ = parse(stored).value_or(QPointF(kUnset, kUnset));
    // The callback holds this, so the object must stay at its address for as long as the debouncer
    // can call it.
    debouncerStore_ = std::make_unique<Debouncer>(services_.clock, 500, [this] { store(); });
}

// The new position is visible to readers at once, while saving goes through the debouncer. store()
// reads position_ when it runs, so it writes the latest place and not the one that was current
// when it was asked for.
void DraggableKeyPosition::update(QPointF position) {
    position_ = position;
    // Normally made by load(); a position changed before loading is still kept.
    if (!debouncerStore_) debouncerStore_ = std::make_unique<Debouncer>(services_.clock, 500, [this] { store(); });
    debouncerStore_->run();
}

void DraggableKeyPosition::store() {
    // Without a setter the position is kept in memory alone.
    if (!services_.setLocalUiOption) return;
    runDetached(services_.setLocalUiOption(key_, format(position_)), QStringLiteral("key position: "));
}

// Pulls the object back inside the window, whose lowest 28 pixels are kept free. In a window of
// 800 x 600, an object of 300 x 80 at (700, 550) with scale 1 moves to x = 800 - 300 = 500 and y =
// 572 - 80 = 492. The tests against 0 come last, so an object larger than the window ends at the
// left or top edge. An unchanged position is not passed to update(), which avoids a needless save.
void DraggableKeyPosition::tryAdjust(double w, double h, double scale, QSize windowSize) {
    double x = position_.x();
    if (x + w * scale > windowSize.width()) x = windowSize.width() - w * scale;
    double y = position_.y();
    const double usableHeight = windowSize.height() - 28;
    if (y + h * scale > usableHeight) y = usableHeight - h * scale;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (QPointF(x, y) != position_) update(QPointF(x, y));
}

// The strings are the option names the positions are stored under; after renaming one, the place
// saved under the old name is no longer found.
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
    // The handler is a child of area, so it is deleted with it and callers need not keep the
    // pointer.
    area->installEventFilter(this);
    area->setCursor(Qt::SizeAllCursor);
}

bool PanDragHandler::eventFilter(QObject * /*watched*/, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton) return false;
        // Global coordinates are needed because the area may move along with the drag; positions
        // relative to it would shift under the cursor and falsify the steps.
        last_ = e->globalPosition();
        return true;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        // A move counts only after a left press on this area and while that button is still down,
        // so plain hovering is passed on.
        if (!last_ || !(e->buttons() & Qt::LeftButton)) return false;
        const QPointF delta = e->globalPosition() - *last_;
        // The origin moves along, so each delta covers just the step since the last event. A zero
        // step is not reported but is still consumed.
        last_ = e->globalPosition();
        if (onPanUpdate_ && !delta.isNull()) onPanUpdate_(delta);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // The release of any button ends the drag; one without a drag is left to the widget.
        if (!last_) return false;
        last_.reset();
        return true;
    default:
        return false;
    }
}

// parent must not be null: its size limits the position and its resize events are watched. The
// position is used through a pointer and not owned, so it has to outlive this widget. The view
// from builder fills the widget and receives a callback that feeds its drag steps into
// onPanUpdate.
Draggable::Draggable(Options options, QWidget *parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("draggable"));
    if (!options_.position) throw std::logic_error("Draggable without a position");
    if (options_.builder) {
        view_ = options_.builder(this, [this](QPointF delta) { onPanUpdate(delta); });
        if (view_) {
            auto *l = new QVBoxLayout(this);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(view_);
        }
    }
    parent->installEventFilter(this);
    relayout();
    // A child added to a parent that is already visible stays hidden until it is shown; raise()
    // then puts it above its siblings.
    show();
    raise();
}

QSize Draggable::windowSize() const { return parentWidget()->size(); }

void Draggable::relayout() {
    // tryAdjust may call update(), so making the window smaller can also change the stored
    // position. The scale is 1 because width and height in the options are the final size.
    if (options_.checkScreenSize) options_.position->tryAdjust(options_.width, options_.height, 1, windowSize());
    const QPointF p = options_.position->position();
    setGeometry(QRectF(p, QSizeF(options_.width, options_.height)).toRect());
}

// Returns false so that the parent still handles its own resize.
bool Draggable::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize) relayout();
    return false;
}

// Adds the step to the position and stops at the window's edges. With a window 800 wide and an
// object 300 wide at x = 480, a step of 50 gives 530, which would end at 830, so x becomes 500.
// The overshoot is not remembered: moving the mouse back moves the object at once. The full window
// height is used here, while tryAdjust keeps 28 pixels free.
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
    // The handler filters events of the bar itself; its parent is the bar, which therefore owns
    // it.
    new PanDragHandler(this, std::move(onPanUpdate));
}

namespace {

const QByteArray kBack =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M15 5l-7 7 7 7" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
const QByteArray kHome =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="7" fill="none" stroke="currentColor" stroke-width="2.2"/></svg>)";
const QByteArray kRecent =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="6" y="6" width="12" height="12" rx="2" fill="none" stroke="currentColor" stroke-width="2.2"/></svg>)";
const QByteArray kHide =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 9l6 6 6-6" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
const QByteArray kRefresh =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M19 12a7 7 0 1 1-2.05-4.95" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/><path d="M19 4v4.5h-4.5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
const QByteArray kPlus =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 5v14M5 12h14" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>)";

class RoundedBar : public QWidget {
public:
    RoundedBar(double radius, QWidget *parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c(0xFF0071FF);
        // The alpha belongs to the brush colour alone, so the buttons on the bar are not made
        // translucent with it.
        c.setAlphaF(0.4);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double radius_;
};

// The button is made without a parent and gets one when the caller adds it to a layout. The icon
// side is 24 times the scale, rounded: 1.5 gives 36.
QToolButton *barButton(const QByteArray &svg, const QString &name, double scale, std::function<void()> action) {
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(svgIcon(svg, Qt::white));
    const int size = int(std::round(24 * scale));
    b->setIconSize(QSize(size, size));
    // A press on the bar must not take the keyboard focus away from the widget that has it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    QObject::connect(b, &QToolButton::clicked, b, [action] {
        if (action) action();
    });
    return b;
}

} // namespace

DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition &position, Actions actions,
                                               QWidget *parent, double width, double height)
    : Draggable(
          [&] {
              // The options are filled by a lambda called on the spot, because the base class
              // needs them before this constructor's body runs. The builder inside is kept in the
              // options, so it copies scale and actions instead of referring to the parameters. At
              // scale 1.5 the corners get a radius of 22.5, the side margins 12 and the divider a
              // height of 30.
              Options o;
              o.position = &position;
              o.width = width * scale;
              o.height = height * scale;
              o.builder = [scale, actions](QWidget *, PanUpdate pan) -> QWidget * {
                  auto *bar = new RoundedBar(15 * scale);
                  bar->setObjectName(QStringLiteral("mobileActionsBar"));
                  // Only events sent to the bar itself start a drag; the tool buttons take their
                  // own presses and stay clickable.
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
    setObjectName(QStringLiteral("draggableMobileActions"));
}

// ---------------------------------------------------------------- blockable overlay

void BlockableOverlayState::setMiddleBlocked(bool blocked) {
    // The signal is sent on real changes only, so listeners can set the same value again without
    // causing a loop.
    if (blocked == middleBlocked_) return;
    middleBlocked_ = blocked;
    emit middleBlockedChanged(blocked);
}

void BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener, QObject *context) {
    // Qt ends the connection when its context object is destroyed, so a listener that uses a
    // widget should pass that widget. Without a context the listener stays for the life of this
    // state.
    connect(this, &BlockableOverlayState::middleBlockedChanged, context ? context : this,
            [listener = std::move(listener)](bool b) { listener(b); });
}

void BlockableOverlayState::applyFfi(OverlayDialogManager &dialogManager,
                                     std::function<void(BlockableOverlayState &)> bindChat) {
    // shared_from_this() requires that a shared_ptr already owns this state; called on a state
    // without one, it throws.
    dialogManager.setOverlayState(shared_from_this());
    if (bindChat) bindChat(*this);
    // Captures a plain this: the function is a member of the same object, and a shared_ptr in it
    // would keep the state alive forever.
    onClick_ = [this] { setMiddleBlocked(false); };
}

namespace {

// Catches pointer presses over the page while the overlay is blocked. The
// press lifts the block, and the rest of that click (its release) is still
// kept from the page.
class BlockingLayer : public QWidget {
public:
    BlockingLayer(std::shared_ptr<BlockableOverlayState> state, QWidget *parent)
        : QWidget(parent), state_(std::move(state)) {
        setObjectName(QStringLiteral("blockingLayer"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // Passing this as the context ends the listener with the layer, which
        // BlockableOverlay::setState relies on when it deletes the old one.
        state_->addMiddleBlockedListener([this](bool) { follow(); }, this);
        follow();
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        e->accept();
        // Must be set before click(). Lifting the block calls follow() through the listener, and
        // without pressed_ the layer would hide in the middle of the click and miss the release.
        pressed_ = true;
        state_->click();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        e->accept();
        pressed_ = false;
        // If the press lifted the block, this is where the layer hides; if the state is still
        // blocked, it stays.
        follow();
    }
    // Qt sends the second press of a double click as this event, and the default handler would
    // treat it as a new press. Accepting it keeps it from the parent as well.
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }

private:
    // Visible while blocked, and beyond that until the running click has ended.
    void follow() { setVisible(state_->middleBlocked() || pressed_); }

    std::shared_ptr<BlockableOverlayState> state_;
    bool pressed_ = false;
};

} // namespace

// content must not be null. setParent() hides a widget, so it has to be shown again, and the
// blocking layer is raised to lie above it.
BlockableOverlay::BlockableOverlay(QWidget *content, std::shared_ptr<BlockableOverlayState> state, QWidget *parent)
    : QWidget(parent), content_(content), state_(std::move(state)) {
    setObjectName(QStringLiteral("blockableOverlay"));
    content_->setParent(this);
    content_->show();
    blocker_ = new BlockingLayer(state_, this);
    blocker_->raise();
    state_->setOverlay(this);
}

void BlockableOverlay::setState(std::shared_ptr<BlockableOverlayState> state) {
    state_ = std::move(state);
    // The old layer keeps its own shared_ptr to the old state, so that state is still alive here
    // even though state_ has already changed.
    delete blocker_;
    blocker_ = new BlockingLayer(state_, this);
    // No resize event follows a change of state, so the new layer has to be given its size by
    // hand.
    blocker_->setGeometry(rect());
    blocker_->raise();
    state_->setOverlay(this);
}

void BlockableOverlay::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // No layout is used: content and layer both cover the whole area and overlap.
    content_->setGeometry(rect());
    blocker_->setGeometry(rect());
}

// ---------------------------------------------------------------- refresh wrapper

RefreshWrapper::RefreshWrapper(std::function<QWidget *()> builder, QString windowLabel,
                               std::function<void()> updateSystemWindowTheme, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)), windowLabel_(std::move(windowLabel)),
      updateSystemWindowTheme_(std::move(updateSystemWindowTheme)) {
    setObjectName(QStringLiteral("refreshWrapper"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    view_ = builder_ ? builder_() : nullptr;
    if (view_) l->addWidget(view_);
}

// Walks up from context, itself included, to the nearest wrapper. It gives null, with a log line,
// when there is none or context is null, so callers have to check the result.
RefreshWrapper *RefreshWrapper::of(QWidget *context) {
    for (QWidget *w = context; w; w = w->parentWidget())
        if (auto *r = qobject_cast<RefreshWrapper *>(w)) return r;
    qDebug().noquote() << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
    return nullptr;
}

void RefreshWrapper::rebuild() {
    qDebug().noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====").arg(windowLabel_);
    // The theme is updated before the new view is built, so that the builder already meets the new
    // one.
    if (updateSystemWindowTheme_) updateSystemWindowTheme_();
    QWidget *old = view_;
    view_ = builder_ ? builder_() : nullptr;
    if (view_) layout()->addWidget(view_);
    // rebuild() may have been called from a handler inside the old view, so that view is hidden at
    // once but deleted only from the event loop.
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

// ---------------------------------------------------------------- small controls

AnimatedRotationButton::AnimatedRotationButton(std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QIcon icon, QString tooltip, QWidget *parent)
    : QToolButton(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)),
      animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("animatedRotationButton"));
    setIcon(icon.isNull() ? svgIcon(kRefresh, QColor(0xFF0071FF)) : icon);
    setToolTip(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    animation_->setDuration(200);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        angle_ = v.toDouble();
        update();
    });
    // Each click adds a full turn to the target and starts from the angle shown now, so the icon
    // does not jump. A second click at 120 degrees runs from 120 to 720 in the same 200 ms, thus
    // faster.
    connect(this, &QToolButton::clicked, this, [this] {
        ++turns_;
        animation_->stop();
        animation_->setStartValue(angle_);
        animation_->setEndValue(360.0 * turns_);
        animation_->start();
        if (onPressed_) onPressed_();
    });
}

// Draws the icon alone, without the tool button's frame. The origin is moved to the centre before
// rotating, so the icon turns around its own middle.
void AnimatedRotationButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize is = iconSize();
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    icon().paint(&p, QRect(QPoint(-is.width() / 2, -is.height() / 2), is));
}

void AnimatedRotationButton::enterEvent(QEnterEvent *event) {
    QToolButton::enterEvent(event);
    if (onHover_) onHover_(true);
}

void AnimatedRotationButton::leaveEvent(QEvent *event) {
    QToolButton::leaveEvent(event);
    if (onHover_) onHover_(false);
}

DraggableDivider::DraggableDivider(std::function<void(double)> onMove, QColor color, int thickness, QMargins padding,
                                   QWidget *parent)
    : QWidget(parent), onMove_(std::move(onMove)), color_(color), thickness_(thickness), padding_(padding) {
    setObjectName(QStringLiteral("draggableDivider"));
    setCursor(Qt::SizeHorCursor);
    // The width is fixed to the size hint, while the height takes the room the layout offers; the
    // 20 in the hint is just a starting value.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize DraggableDivider::sizeHint() const { return {padding_.left() + thickness_ + padding_.right(), 20}; }

void DraggableDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor c = color_.isValid() ? color_ : palette().color(QPalette::Mid);
    // The line is 1 pixel wide at the left padding. thickness_ widens only the area that can be
    // grabbed: with 4 on each side and a thickness of 8, the widget is 16 wide and the line sits
    // at x = 4.
    p.fillRect(QRect(padding_.left(), padding_.top(), 1, height() - padding_.top() - padding_.bottom()), c);
}

void DraggableDivider::mousePressEvent(QMouseEvent *e) {
    lastX_ = e->globalPosition().x();
    e->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent *e) {
    if (!lastX_ || !(e->buttons() & Qt::LeftButton)) return;
    // Global coordinates again, since onMove_ may shift the divider itself. Each call reports the
    // step since the last move, not the distance from the press.
    const double dx = e->globalPosition().x() - *lastX_;
    lastX_ = e->globalPosition().x();
    if (onMove_ && dx != 0) onMove_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent *) { lastX_.reset(); }

TimeoutStringBuffer::TimeoutStringBuffer(std::shared_ptr<UiClock> clock)
    : clock_(std::move(clock)), lastInput_(clock_->nowMs()) {}

// A pause of more than 1500 ms starts over, even with the same letter, so a late repeat is a
// search and not a next. Within that time "B" then "b" counts as a repeat, as the text is lowered
// first.
ListSearchAction TimeoutStringBuffer::input(const QString &typed) {
    const QString text = typed.toLower();
    const qint64 now = clock_->nowMs();
    ListSearchAction action = ListSearchAction::search;
    if (now - lastInput_ > 1500) buffer_ = text;
    else if (text == buffer_) action = ListSearchAction::next;
    else buffer_ += text;
    lastInput_ = now;
    return action;
}

ListSearchActionListener::ListSearchActionListener(QWidget *listView, std::shared_ptr<UiClock> clock,
                                                   std::function<void(QString)> onNext,
                                                   std::function<void(QString)> onSearch)
    : QObject(listView), buffer_(std::move(clock)), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
    listView->installEventFilter(this);
    // A list that refuses focus would receive no key presses, so its policy is changed; any other
    // policy is left alone.
    if (listView->focusPolicy() == Qt::NoFocus) listView->setFocusPolicy(Qt::StrongFocus);
    if (listView->isVisible()) listView->setFocus(Qt::OtherFocusReason);
}

bool ListSearchActionListener::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show) {
        static_cast<QWidget *>(watched)->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto *e = static_cast<QKeyEvent *>(event);
    const QString text = e->text();
    // Arrows and other keys without printable text, and combinations with Ctrl or Meta, go on to
    // the list. Shift does not prevent a search.
    if (text.isEmpty() || !text.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    if (buffer_.input(text) == ListSearchAction::next) {
        if (onNext_) onNext_(buffer_.buffer());
    } else if (onSearch_) {
        onSearch_(buffer_.buffer());
    }
    // The key is consumed even when the matching callback is empty, so the list's own handling of
    // it does not run as well.
    return true;
}

// Returns a value from 0 to 1. The bits of a brute-force search are divided by 80, and the result
// is lowered if a common password is contained. For "abc123" the pool is 26 + 10 = 36, giving 6 *
// log2(36), about 31 bits or 0.39; as it equals a listed word, this is multiplied by 0.1 and ends
// near 0.04.
double estimatePasswordStrength(const QString &password) {
    if (password.isEmpty()) return 0;
    bool lower = false, upper = false, digit = false, other = false;
    for (QChar c : password) {
        if (c.isLower()) lower = true;
        else if (c.isUpper()) upper = true;
        else if (c.isDigit()) digit = true;
        else other = true;
    }
    const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    // Brute force: the bits of guessing; 80 bits and more count as full strength.
    QSet<QChar> distinct(password.begin(), password.end());
    // Repetition adds little: the length counts at most twice the number of distinct characters.
    // "aaaaaaaa" has one, so it counts as 2 characters instead of 8.
    const double length = qMin<double>(password.size(), distinct.size() * 2);
    const double bits = length * std::log2(qMax(pool, 2));
    const double bruteForce = qMin(1.0, bits / 80.0);
    // Dictionary: well-known passwords and their simple variants are weak.
    static const char *common[] = {"password", "123456", "12345678", "qwerty",   "abc123", "letmein", "admin",
                                   "welcome",  "monkey", "dragon",   "iloveyou", "111111", "000000",  "passw0rd"};
    const QString lowered = password.toLower();
    double dictionary = 1.0;
    for (const char *word : common)
        if (lowered.contains(QLatin1String(word))) {
            // The first listed word found decides the factor, and the search ends there.
            dictionary = lowered == QLatin1String(word) ? 0.1 : 0.5;
            break;
        }
    return qBound(0.0, bruteForce * dictionary, 1.0);
}

PasswordStrengthIndicator::PasswordStrengthIndicator(const UiServices &services,
                                                     std::shared_ptr<TextController> password, QWidget *parent)
    : QWidget(parent), services_(services), password_(std::move(password)) {
    setObjectName(QStringLiteral("passwordStrengthIndicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new QWidget;
        bar->setFixedHeight(4);
        bar->setMinimumWidth(24);
        // Lets a plain QWidget draw the background given by its style sheet.
        bar->setAttribute(Qt::WA_StyledBackground);
        bars_ << bar;
        row->addWidget(bar, 1);
    }
    row->addSpacing(8);
    word_ = new QLabel;
    word_->setObjectName(QStringLiteral("strengthWord"));
    word_->setTextFormat(Qt::PlainText);
    row->addWidget(word_);
    // The controller must not be null. Using this as the context ends the connection with the
    // indicator, even if the shared controller lives on.
    connect(password_.get(), &TextController::textChanged, this, [this] { refresh(); });
    refresh();
}

namespace {
const QColor kGrey(0xFF9E9E9E), kYellow(0xFFFFEB3B), kBlue(0xFF2196F3), kGreen(0xFF4CAF50);
}

// Maps the estimate to one, two or three coloured bars: below 0.33 is weak, from there to below
// 0.67 medium, the rest strong. An empty password shows three grey bars and no word, which sets it
// apart from a weak one.
void PasswordStrengthIndicator::refresh() {
    const QString text = password_->text();
    QList<QColor> colors{kGrey, kGrey, kGrey};
    QString word;
    if (!text.isEmpty()) {
        const double s = estimatePasswordStrength(text);
        if (s < 0.33) {
            colors = {kYellow, kGrey, kGrey};
            word = textKey("Weak");
        } else if (s < 0.67) {
            colors = {kBlue, kBlue, kGrey};
            word = textKey("Medium");
        } else {
            colors = {kGreen, kGreen, kGreen};
            word = textKey("Strong");
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Kept as a property so that barColors() can read the colour back without parsing the
        // style sheet.
        bars_[i]->setProperty("barColor", colors[i]);
        bars_[i]->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(colors[i].name()));
    }
    word_->setText(word.isEmpty() ? QString() : services_.tr(word));
    word_->setVisible(!word.isEmpty());
}

QList<QColor> PasswordStrengthIndicator::barColors() const {
    QList<QColor> out;
    for (auto *b : bars_) out << b->property("barColor").value<QColor>();
    return out;
}

// isHidden() tells whether the word itself was hidden; isVisible() would also be false while the
// window is not shown yet.
QString PasswordStrengthIndicator::word() const { return word_->isHidden() ? QString() : word_->text(); }

FixedWidthButton::FixedWidthButton(const UiServices &services, const QString &textKey, std::function<void()> onTap,
                                   QWidget *parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("fixedWidthButton"));
    // Works for this class because liveText's text slot accepts any QAbstractButton; a rebuild
    // changes the label in place.
    liveText(services, this, textKey);
    setFixedWidth(150);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap) onTap();
    });
}

// Finds the largest size from 20 down to 13 at which the label fits on one line, else 12 without a
// further check. The room is 150 less 8 of padding on each side and 2 for the border, so 132.
int FixedWidthButton::labelPixelSize() const {
    const int room = 150 - 2 * 8 - 2;
    for (int px = 20; px > 12; --px) {
        QFont f = font();
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text()) <= room) return px;
    }
    return 12;
}

QSize FixedWidthButton::sizeHint() const {
    QFont f = font();
    // Measured at the largest label size, so the height stays the same when a longer translation
    // makes the label shrink.
    f.setPixelSize(20);
    return {150, QFontMetrics(f).height() + 2 * 8};
}

void FixedWidthButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the 1 pixel border falls on whole pixels and is not cut off at the
    // edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isDown()) {
        p.setPen(QPen(QColor(0xFF0071FF), 1));
        p.setBrush(QColor(0xFF0071FF));
    } else {
        p.setPen(QPen(hovered_ ? QColor(0xFF9E9E9E) : QColor(Qt::white), 1));
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(r, 10, 10);
    QFont f = font();
    f.setPixelSize(labelPixelSize());
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void FixedWidthButton::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FixedWidthButton::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

AddButton::AddButton(const UiServices &services, std::function<void()> sendMainWindowOnTop, QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("addButton"));
    // The icon colour is chosen from the palette's darkness, white on dark and grey on light.
    followPaletteDarkness(
        this, [this](bool dark) { setIcon(svgIcon(kPlus, dark ? QColor(Qt::white) : QColor(0xFF606060))); });
    liveToolTip(services, this, QStringLiteral("New Connection"));
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [sendMainWindowOnTop] {
        if (sendMainWindowOnTop) sendMainWindowOnTop();
    });
}

ConnectionPasswordInput::ConnectionPasswordInput(QWidget *passwordField, QWidget *parent)
    : QWidget(parent), field_(passwordField) {
    setObjectName(QStringLiteral("connectionPasswordInput"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // Adding the field to the layout makes it a child of this widget; a null field leaves the
    // wrapper empty.
    if (field_) l->addWidget(field_);
}

} // namespace velmora
