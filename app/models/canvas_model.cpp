/*
 * Places the remote picture in the window by keeping its scale, offset and scroll fractions.
 * updateViewStyle measures the view, derives scale and centred offset, and lets
 * tryUpdateScrollStyle renew the fractions. edgeScrollMouse turns a pointer near the edge into a
 * scroll step, which performEdgeScroll applies at once or EdgeScrollFallbackState repeats on timer
 * ticks. Several coroutines hold a QPointer to the model, because it can be destroyed while they
 * wait. The parent bundle can be gone as well, so it is fetched and tested anew, and the size
 * getters then answer with defaults.
 */
#include "models/canvas_model.h"

#include <QDebug>
#include <QHash>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora {

namespace {

// Logical pixels of the window's resize band on each side (none here).
constexpr double kDragToResizeAreaPadding = 0.0;

// Compares sizes in hundredths: 800.001 and 800.004 both give 80000, so layout noise does not
// count as a new view style.
int double2Int(double v) { return int(std::lround(v * 100)); }

// Adds 0.5 in the direction of the sign, then rounds half away from zero.
int bumpComponent(double v) {
    // Makes even a small move at least one pixel: 0.2 becomes 0.7 and rounds to 1, and -0.2 gives
    // -1. Zero stays zero, and 1.0 becomes 1.5 and rounds to 2.
    if (v > 0) v += 0.5;
    else if (v < 0) v -= 0.5;
    return int(std::round(v));
}

// When lo is above hi the result is lo, a case std::clamp does not allow.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// Calls back about sixty times a second with the microseconds since start(). The timer is a
// member, so the connection to the lambda ends with the ticker and cannot call a dead one.
class TimerTicker : public FrameTicker {
public:
    explicit TimerTicker(TickCallback cb) : cb_(std::move(cb)) {
        timer_.setInterval(16);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { cb_(clock_.nsecsElapsed() / 1000); });
    }
    void start() override {
        // Each start() counts from zero again, so times from an earlier run cannot be compared
        // with new ones.
        clock_.start();
        timer_.start();
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    TickCallback cb_;
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace

ScrollStyle scrollStyleFromString(const QString &text) {
    if (text == QLatin1String("scrollbar")) return ScrollStyle::scrollbar;
    if (text == QLatin1String("scrollauto")) return ScrollStyle::scrollauto;
    if (text == QLatin1String("scrolledge")) return ScrollStyle::scrolledge;
    // Unknown text is an error, not a default: the exception passes through updateScrollStyle to
    // whoever awaits it.
    throw std::invalid_argument(("Unknown ScrollStyle string value: '" + text + "'").toStdString());
}

QString scrollStyleName(ScrollStyle s) {
    switch (s) {
    case ScrollStyle::scrollbar:
        return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto:
        return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge:
        return QStringLiteral("scrolledge");
    }
    return QStringLiteral("scrollauto");
}

QString scrollStyleToString(ScrollStyle s) { return QStringLiteral("ScrollStyle.") + scrollStyleName(s); }

QString edgeScrollStateToString(EdgeScrollState s) {
    switch (s) {
    case EdgeScrollState::inactive:
        return QStringLiteral("EdgeScrollState.inactive");
    case EdgeScrollState::armed:
        return QStringLiteral("EdgeScrollState.armed");
    case EdgeScrollState::active:
        return QStringLiteral("EdgeScrollState.active");
    }
    return {};
}

double ViewStyle::scale() const {
    if (style != QLatin1String("adaptive")) return 1.0;
    // Before the view or the display has a size, 1.0 avoids a division by zero and a scale of
    // zero.
    if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
    // The smaller ratio lets the whole picture fit: a 1920 by 1080 display in a 960 by 600 view
    // gives min(0.5, 0.56), so 0.5.
    return std::min(width / displayWidth, height / displayHeight);
}

bool ViewStyle::operator==(const ViewStyle &o) const {
    return style == o.style && displayWidth == o.displayWidth && displayHeight == o.displayHeight &&
           double2Int(width) == double2Int(o.width) && double2Int(height) == double2Int(o.height);
}

size_t qHash(const ViewStyle &v, size_t seed) {
    // Rounds the sizes just as operator== does, so that equal styles hash equally. Change both
    // together.
    return qHashMulti(seed, v.style, double2Int(v.width), double2Int(v.height), v.displayWidth, v.displayHeight);
}

void ScrollController::attach(double viewportExtent, double maxScrollExtent, double pixels) {
    attached_ = true;
    viewport_ = viewportExtent;
    max_ = maxScrollExtent;
    pixels_ = pixels;
}

void ScrollController::jumpTo(double p) {
    // Without a view there is no range to clamp to, so the jump is dropped and no signal goes out.
    if (!attached_) return;
    pixels_ = clampTo(p, 0.0, max_);
    emit jumped(pixels_);
}

std::unique_ptr<FrameTicker> makeTimerTicker(TickCallback cb) { return std::make_unique<TimerTicker>(std::move(cb)); }

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel &canvas, const TickerProvider &provider)
    : canvas_(canvas) {
    // The callback holds this, so the object must stay at its address while the ticker it owns
    // exists.
    ticker_ = provider([this](qint64 us) { tick(us); });
}

void EdgeScrollFallbackState::start() {
    // edgeScrollMouse calls this on repeated pointer moves. Restarting a running ticker would
    // reset its clock and waste a tick each time.
    if (!ticker_ || ticker_->isActive()) return;
    firstTick_ = true;
    ticker_->start();
}

void EdgeScrollFallbackState::stop() {
    if (ticker_) ticker_->stop();
}

void EdgeScrollFallbackState::tick(qint64 elapsedUs) {
    // The first tick has no earlier one to measure from, so it only records the time.
    if (firstTick_) {
        lastTickUs_ = elapsedUs;
        firstTick_ = false;
        return;
    }
    const qint64 ms = (elapsedUs - lastTickUs_) / 1000;
    // Scales the step by the time passed, so a late tick scrolls further: 16 ms gives 0.096, and a
    // velocity of 50 moves 4.8 pixels; 32 ms gives twice that.
    const float f = float(0.1 * double(ms) / 16.666666666666668);
    canvas_.performEdgeScroll(QPointF(float(velocity.x()) * f, float(velocity.y()) * f));
    lastTickUs_ = elapsedUs;
}

CanvasModel::CanvasModel(PictureBundleRef parent, QObject *owner) : QObject(owner), parent_(parent) {
    // The id is read once. Without a bundle it stays unset, and sessionId() throws instead of
    // returning a null id.
    if (auto *b = parent_.get()) {
        sessionId_ = b->sessionId();
        sessionIdSet_ = true;
    }
}

CanvasModel::~CanvasModel() = default;

QUuid CanvasModel::sessionId() const {
    if (!sessionIdSet_) throw std::logic_error("CanvasModel.sessionId read before it was set");
    return sessionId_;
}

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
    QPointer<CanvasModel> self(this);
    auto *b = parent_.get();
    if (!b) co_return;
    const std::optional<QString> style = co_await b->viewStyle();
    if (!self || !style) co_return;
    // Measured after the wait, so the size is the window's present one and not that of the moment
    // of the call.
    updateSize();
    const int w = getDisplayWidth(), h = getDisplayHeight();
    const ViewStyle candidate{*style, size_.width(), size_.height(), w, h};
    // Fetched again because the bundle may have gone during the wait.
    b = parent_.get();
    const double r = b ? b->devicePixelRatio() : 1.0;
    const bool custom = *style == QLatin1String("custom");
    // A custom scale is held by the session and is no part of ViewStyle, so an equal candidate may
    // still hide a new scale. That is why custom never takes this shortcut.
    if (candidate == lastViewStyle_ && devicePixelRatio_ == r && !custom) co_return;
    if (lastViewStyle_.style != *style) setScrollPercent(0, 0);
    lastViewStyle_ = candidate;
    // Final only for "adaptive". For "original" and "custom" this is 1.0 and is replaced below.
    scale_ = candidate.scale();
    if (custom) {
        try {
            if (!b) throw std::runtime_error("the session is gone");
            scale_ = co_await b->sessionCustomScale();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Error in getSessionCustomScale: " + QString::fromUtf8(e.what());
            scale_ = 1;
        }
        if (!self) co_return;
    }
    devicePixelRatio_ = r;
    // Sizes are in logical pixels, so dividing by the device pixel ratio maps a remote pixel to a
    // physical one: at ratio 2, "original" gives 0.5 and a custom 1.5 gives 0.75.
    if (*style == QLatin1String("original")) scale_ = 1 / r;
    else if (custom && scale_ != 0) scale_ = scale_ / r;
    // Centres the picture. In a view 1000 wide, a picture of 800 starts at 100 and one of 1200 at
    // -100; a negative offset therefore means overflow.
    x_ = (size_.width() - w * scale_) / 2;
    y_ = (size_.height() - h * scale_) / 2;
    const bool overflow = x_ < 0 || y_ < 0;
    if (overflow != imageOverflow_) {
        imageOverflow_ = overflow;
        emit imageOverflowChanged(overflow);
    }
    emit changed();
    if (refreshMousePos)
        if (auto *bb = parent_.get()) bb->refreshMousePos();
    // Hands the style on, which spares a second lookup.
    co_await tryUpdateScrollStyle(0, *style);
}

QCoro::Task<void> CanvasModel::updateScrollStyle() {
    QPointer<CanvasModel> self(this);
    auto *b = parent_.get();
    if (!b) co_return;
    const std::optional<QString> text = co_await b->scrollStyle();
    if (!self) co_return;
    // No stored style means scrollauto. Unknown text throws before the assignment, so the old
    // style stays.
    scrollStyle_ = text ? scrollStyleFromString(*text) : ScrollStyle::scrollauto;
    if (scrollStyle_ != ScrollStyle::scrollauto) updateScrollPercent();
    emit changed();
}

QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style) {
    QPointer<CanvasModel> self(this);
    if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
    if (!style) {
        auto *b = parent_.get();
        if (!b) co_return;
        style = co_await b->viewStyle();
        if (!self) co_return;
    }
    if (!style || (*style != QLatin1String("original") && *style != QLatin1String("custom"))) co_return;
    // The old fractions do not fit the new layout, so they are zeroed until the timers measure
    // again. Both timers have the model as context and do not fire once it is destroyed.
    setScrollPercent(0, 0);
    // After the delay and after the next painted frame the scroll views have
    // their new extents.
    QTimer::singleShot(delayMs, this, [this] { QTimer::singleShot(0, this, [this] { updateScrollPercent(); }); });
}

void CanvasModel::updateScrollPercent() {
    auto fraction = [](const ScrollController &c) {
        if (!c.attached()) return 0.0;
        // With 200 before, 800 inside and 1000 after, the fraction is 0.1. When all three are zero
        // the result is NaN, which setScrollPercent turns into 0.
        return c.extentBefore() / (c.extentBefore() + c.extentInside() + c.extentAfter());
    };
    setScrollPercent(fraction(horizontal_), fraction(vertical_));
}

void CanvasModel::setScrollPercent(double sx, double sy) {
    scrollX_ = std::isfinite(sx) ? sx : 0.0;
    scrollY_ = std::isfinite(sy) ? sy : 0.0;
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
    return {QPointF(horizontal_.pixels(), vertical_.pixels()),
            QPointF(horizontal_.maxScrollExtent(), vertical_.maxScrollExtent())};
}

void CanvasModel::pushScrollPositionToUI(double xOffset, double yOffset) {
    if (horizontal_.attached()) horizontal_.jumpTo(xOffset);
    if (vertical_.attached()) vertical_.jumpTo(yOffset);
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
    edgeScrollEdgeThickness_ = thickness;
    emit changed();
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
    QPointer<CanvasModel> self(this);
    auto *b = parent_.get();
    if (!b) co_return;
    const std::optional<int> v = co_await b->edgeScrollEdgeThickness();
    if (self && v) edgeScrollEdgeThickness_ = *v;
}

void CanvasModel::initializeEdgeScrollFallback(const TickerProvider &provider) {
    // Until this is called there is no fallback, and edges scroll only as long as bumpMouse
    // succeeds.
    fallback_ = std::make_unique<EdgeScrollFallbackState>(*this, provider);
}

QCoro::Task<void> CanvasModel::edgeScrollMouse(double px, double py) {
    QPointer<CanvasModel> self(this);
    // Inactive ignores the pointer, armed waits for it to come inside, and active scrolls.
    if (edgeScrollState_ == EdgeScrollState::inactive) co_return;
    const double width = size_.width(), height = size_.height();
    if (width == 0 || height == 0 || (!horizontal_.attached() && !vertical_.attached())) co_return;
    const double t = edgeScrollEdgeThickness_;
    if (edgeScrollState_ == EdgeScrollState::armed) {
        // Requires the pointer to have been away from the edges once, so entering the window
        // across an edge does not scroll at once. With width 1000 and thickness 100, x must lie
        // from 100 to below 900.
        const bool inside = px >= t && px < width - t && py >= t && py < height - t;
        if (!inside) co_return;
        edgeScrollState_ = EdgeScrollState::active;
    }
    double dx = 0, dy = 0;
    // The step grows with the depth into the edge band: with thickness 100 and width 1000, x = 30
    // gives -70 and x = 950 gives 50.
    if (px < t) dx = px - t;
    else if (px >= width - t) dx = px - (width - t);
    if (py < t) dy = py - t;
    else if (py >= height - t) dy = py - (height - t);
    const auto [offsets, maxima] = getScrollInfo();
    // Cuts the step to what is left to scroll: at offset 20, a step of -70 becomes -20, and at
    // offset 0 it becomes 0.
    dx = clampTo(dx, -offsets.x(), maxima.x() - offsets.x());
    dy = clampTo(dy, -offsets.y(), maxima.y() - offsets.y());
    // Either the pointer left the edge band or the end is reached. The ticker must stop here, or
    // it would go on with its last velocity.
    if (dx * dx + dy * dy == 0) {
        if (fallback_) fallback_->stop();
        co_return;
    }
    // The pointer is bumped against the scroll direction: a dx of -70 gives a bx of 71.
    const int bx = bumpComponent(-dx), by = bumpComponent(-dy);
    if (bumpMouseAvailable_) {
        std::optional<bool> moved;
        // With the bundle gone, moved stays empty and counts as a failed bump.
        if (auto *b = parent_.get()) moved = co_await b->bumpMouse(bx, by);
        if (!self) co_return;
        if (moved && *moved) {
            performEdgeScroll(QPointF(dx, dy));
            co_return;
        }
    }
    // After one failed bump the later calls go straight to the timer while this flag stays false.
    bumpMouseAvailable_ = false;
    if (fallback_) {
        // Set before start(); a ticker already running picks the new velocity up on its next tick.
        fallback_->velocity = QPointF(float(dx), float(dy));
        fallback_->start();
    }
}

void CanvasModel::performEdgeScroll(QPointF v) {
    const auto [offsets, maxima] = getScrollInfo();
    const double nx = clampTo(offsets.x() + v.x(), 0.0, maxima.x());
    const double ny = clampTo(offsets.y() + v.y(), 0.0, maxima.y());
    // The same 0 to 1 fraction the scroll views report, so every reader of
    // scrollX/scrollY sees one unit.
    auto fraction = [](const ScrollController &c, double offset) {
        if (!c.attached()) return 0.0;
        // The maximum plus the visible part is the whole content: offset 200 with 1200 and 800
        // gives 0.1, as in updateScrollPercent. The target offset is passed in because the views
        // have not jumped yet.
        const double whole = c.maxScrollExtent() + c.extentInside();
        return whole > 0 ? offset / whole : 0.0;
    };
    // Stored before the jump, so a slot called directly by jumped() already reads the new
    // fractions.
    setScrollPercent(fraction(horizontal_, nx), fraction(vertical_, ny));
    pushScrollPositionToUI(nx, ny);
    emit changed();
}

void CanvasModel::disableEdgeScroll() {
    // cancelEdgeScroll alone only stops the ticker, and the next pointer move could start it
    // again; the state change prevents that.
    edgeScrollState_ = EdgeScrollState::inactive;
    cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
    if (fallback_) fallback_->stop();
}

void CanvasModel::moveDesktopMouse(double px, double py) {
    if (size_.width() == 0 || size_.height() == 0) return;
    const int w = getDisplayWidth(), h = getDisplayHeight();
    const double sw = w * scale_, sh = h * scale_;
    // The pointer's share of the view is its share of the picture. A
    // pointer past the view's edge (a fast exit, a jump) would pan past the
    // picture's end and show black bands, so the target stays within
    // [view - picture, 0].
    double dx = 0, dy = 0;
    // In a view 1000 wide with a picture of 1500, x = 500 aims at 500 - 750 = -250, and x = 1000
    // at -500, the far end. The test keeps the clamp's bounds in order. Truncation drops moves
    // below one pixel.
    if (sw > size_.width()) dx = std::trunc(std::clamp(px - sw * (px / size_.width()), size_.width() - sw, 0.0) - x_);
    if (sh > size_.height())
        dy = std::trunc(std::clamp(py - sh * (py / size_.height()), size_.height() - sh, 0.0) - y_);
    // NaN passes through the clamp and, once added, would stay in the offsets through every later
    // move.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        qDebug().noquote() << QStringLiteral(
                                  "(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size %8x%9, , %10")
                                  .arg(px)
                                  .arg(py)
                                  .arg(x_)
                                  .arg(y_)
                                  .arg(scale_)
                                  .arg(w)
                                  .arg(h)
                                  .arg(size_.width())
                                  .arg(size_.height())
                                  .arg(QStringLiteral("non-finite offset"));
        return;
    }
    x_ += dx;
    y_ += dy;
    if (dx != 0 || dy != 0) emit changed();
}

void CanvasModel::updateLocalCursor() {
    auto *b = parent_.get();
    if (!b) return;
    // A view-only session or one without keyboard permission keeps its cursor state here;
    // activateLocalCursor applies no such condition.
    if (!b->viewOnly() && b->keyboardAllowed()) b->setRemoteCursorMoved(false);
}

void CanvasModel::activateLocalCursor() {
    if (auto *b = parent_.get()) b->setRemoteCursorMoved(false);
}

void CanvasModel::resetOffset() {
    // Centres as updateViewStyle does, but with the size and scale already stored, so a resized
    // window needs updateSize() first.
    x_ = (size_.width() - getDisplayWidth() * scale_) / 2;
    y_ = (size_.height() - getDisplayHeight() * scale_) / 2;
    emit changed();
}

double CanvasModel::windowBorderWidth() const {
    auto *b = parent_.get();
    return b ? b->windowBorderWidth() : 0.0;
}

double CanvasModel::tabBarHeight() const {
    auto *b = parent_.get();
    return b ? b->tabBarHeight() : 0.0;
}

double CanvasModel::leftToEdge() const { return windowBorderWidth() + kDragToResizeAreaPadding; }
double CanvasModel::rightToEdge() const { return windowBorderWidth() + kDragToResizeAreaPadding; }
double CanvasModel::topToEdge() const { return tabBarHeight() + windowBorderWidth() + kDragToResizeAreaPadding; }
double CanvasModel::bottomToEdge() const { return windowBorderWidth() + kDragToResizeAreaPadding; }

QSizeF CanvasModel::getSize() const {
    auto *b = parent_.get();
    // Without a bundle this is QSizeF(), which is -1 by -1. The lower bound of zero below turns
    // that, and a window smaller than its borders, into an empty size.
    const QSizeF view = b ? b->windowViewSize() : QSizeF();
    const double w = view.width() - (windowBorderWidth() + kDragToResizeAreaPadding) - rightToEdge();
    const double h = view.height() - topToEdge() - bottomToEdge();
    return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

QSizeF CanvasModel::updateSize() {
    size_ = getSize();
    return size_;
}

int CanvasModel::getDisplayWidth() const {
    auto *b = parent_.get();
    const auto r = b ? b->displayRect() : std::nullopt;
    // Until a display rectangle is known, 1080 by 720 is assumed, so scale and offset always have
    // a picture size to work with.
    return r ? int(r->width()) : 1080;
}

int CanvasModel::getDisplayHeight() const {
    auto *b = parent_.get();
    const auto r = b ? b->displayRect() : std::nullopt;
    return r ? int(r->height()) : 720;
}

double CanvasModel::getAdjustY() const { return 0.0; } // nothing shows a guarded rectangle here

bool CanvasModel::cursorEmbedded() const {
    auto *b = parent_.get();
    return b ? b->cursorEmbedded() : false;
}

void CanvasModel::clear() {
    x_ = 0;
    y_ = 0;
    scale_ = 1;
    // Makes the next updateViewStyle compare with the default instead of the style last shown.
    // Scroll fractions, edge scrolling and the measured size are not reset here.
    lastViewStyle_ = ViewStyle::defaultViewStyle();
}

QString CanvasModel::canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                      double yCanvas, double scale) {
    // Keys are written in the order they are set. A value that is not finite is dumped as null.
    nlohmann::ordered_json j;
    j["xCursor"] = xCursor;
    j["yCursor"] = yCursor;
    j["xCanvas"] = xCanvas;
    j["yCanvas"] = yCanvas;
    j["scale"] = scale;
    j["currentDisplay"] = currentDisplay;
    return QString::fromStdString(j.dump());
}

QCoro::Task<void> CanvasModel::setCanvasConfig(int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                               double yCanvas, double scale) {
    // No member is used after the wait, so this coroutine keeps no QPointer to the model.
    auto *b = parent_.get();
    if (!b) co_return;
    co_await b->setUiOption(QStringLiteral("canvas"),
                            canvasConfigText(currentDisplay, xCursor, yCursor, xCanvas, yCanvas, scale));
}

} // namespace velmora
