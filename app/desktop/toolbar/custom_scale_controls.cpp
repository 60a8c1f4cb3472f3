/*
 * Lets the user set a custom view scale in percent, or an edge thickness in pixels, on a slider
 * that draws its value in the thumb. A button step or slider move updates the shown percent at
 * once, while a debouncer holds the session write back until the changes pause; applyScale then
 * stores the percent, makes the view style custom and refreshes the canvas. Slider and controls
 * exchange a position from 0 to 1, not the percent. Updates from the controls to the slider must
 * stay silent, or they would return as user input.
 */
#include "desktop/toolbar/custom_scale_controls.h"

#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/scale.h"

#include <QAccessible>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace velmora {

namespace custom_scale {

namespace {
// Where 100% sits on the track: 5 to 100 fill the first third, 100 to 1000 the rest, which gives
// the small scales finer control.
constexpr double kThird = 1.0 / 3.0;
// Reach of the catch around 100%. The two slopes differ, so it covers about 98.3% to 108.1%: the
// slider skips 99 and 101 to 108, which the step buttons can still reach.
constexpr double kSnap = 0.006;
} // namespace

// Both branches meet at kThird for 100. For example, 550 gives 1/3 + 450/900 * 2/3 = 2/3, and
// mapPosToPercent turns 2/3 back into 550.
double mapPercentToPos(int percent) {
    const int p = clampCustomScalePercent(percent);
    if (p > 100) return kThird + (p - 100) / 900.0 * (2.0 / 3.0);
    return (p - 5) / 95.0 * kThird;
}

int mapPosToPercent(double x) {
    if (x <= 0) return kMinCustomScalePercent;
    if (x >= 1) return kMaxCustomScalePercent;
    const double raw = x <= kThird ? 5 + x / kThird * 95 : 100 + (x - kThird) / (2.0 / 3.0) * 900;
    return clampCustomScalePercent(int(std::round(raw)));
}

// Returns kThird itself when it snaps, so that onSliderChanged can compare positions with ==.
double snapNormalizedPos(double x) {
    if (std::abs(x - kThird) <= kSnap) return kThird;
    if (x < 0) return 0;
    if (x > 1) return 1;
    return x;
}

} // namespace custom_scale

// ---------------------------------------------------------------- debouncer

ScaleDebouncer::ScaleDebouncer(std::shared_ptr<UiClock> clock, int delayMs, int initial, std::function<void(int)> apply)
    : timer_(clock->createTimer(true)), delayMs_(delayMs), held_(initial), apply_(std::move(apply)) {
    timer_->onTimeout = [this] {
        if (!cancelled_ && apply_) apply_(held_);
    };
}

// Only a value that differs from the held one starts the delay. Going from 100 to 110 and back
// within the delay still ends in one apply, with 100.
void ScaleDebouncer::setValue(int v) {
    if (cancelled_ || v == held_) return;
    held_ = v;
    timer_->start(delayMs_);
}

// Does nothing unless a change is waiting. The timer is stopped before the apply so that the same
// value is not applied a second time.
void ScaleDebouncer::flush() {
    if (!timer_->isActive() || cancelled_) return;
    timer_->stop();
    if (apply_) apply_(held_);
}

// Final: setValue, flush and the timeout all check cancelled_, and none of them resets it.
void ScaleDebouncer::cancel() {
    cancelled_ = true;
    timer_->stop();
}

// ---------------------------------------------------------------- controls

CustomScaleControls::CustomScaleControls(FFI &ffi, std::function<void(int)> onScaleChanged,
                                         std::shared_ptr<UiClock> clock, std::function<void()> changed)
    : ffi_(&ffi), onScaleChanged_(std::move(onScaleChanged)), changed_(std::move(changed)),
      debouncer_(std::move(clock), 300, kDefaultCustomScalePercent, [this](int p) { applyScale(p); }) {}

CustomScaleControls::~CustomScaleControls() {
    // A change made just before the row went still reaches the session: the
    // user saw the new percent, so the view must follow it.
    if (ffi_ && !ffi_->closed()) debouncer_.flush();
    // Must follow the flush, which does nothing once cancelled.
    debouncer_.cancel();
}

// Shows the default until the stored percent arrives. The coroutine holds a raw pointer to this
// object and checks only context after its wait, so these controls must live as long as context
// does.
void CustomScaleControls::initState(QObject *context) {
    scaleValue_ = kDefaultCustomScalePercent;
    QPointer<QObject> alive(context);
    QPointer<FFI> ffi = ffi_;
    auto load = [](QPointer<FFI> f, QPointer<QObject> ctx, CustomScaleControls *self) -> QCoro::Task<void> {
        if (!f) co_return;
        try {
            auto read = getSessionCustomScalePercent(f->instance().core(), f->sessionId());
            const int percent = co_await std::move(read);
            if (!ctx) co_return;
            // A change the user made meanwhile wins over the stored value.
            if (self->debouncer_.pending()) co_return;
            self->scaleValue_ = percent;
            self->pos_ = custom_scale::mapPercentToPos(percent);
            self->debouncer_.setHeld(percent);
            if (self->changed_) self->changed_();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[CustomScale] Failed to get initial value: ") +
                                      QString::fromUtf8(e.what());
        }
    };
    // After the first frame, as the row is laid out by then.
    QTimer::singleShot(0, context, [load, ffi, alive, this] { runDetached(load(ffi, alive, this), QString()); });
}

// Steps the percent directly, past the snapping that slider moves go through. At a limit the
// clamped value stays the same; the callbacks still run, but the debouncer drops it.
void CustomScaleControls::nudgeScale(int step) {
    const int p = clampCustomScalePercent(scaleValue_ + step);
    scaleValue_ = p;
    pos_ = custom_scale::mapPercentToPos(p);
    if (changed_) changed_();
    if (onScaleChanged_) onScaleChanged_(p);
    debouncer_.setValue(p);
}

void CustomScaleControls::onSliderChanged(double x) {
    const double snapped = custom_scale::snapNormalizedPos(x);
    const int p = custom_scale::mapPosToPercent(snapped);
    // Both are compared because neighbouring positions can share a percent: divisions 100 and 101
    // of 995 both give 34. Such a move still updates the thumb, while the debouncer ignores the
    // equal value.
    if (p == scaleValue_ && snapped == pos_) return;
    scaleValue_ = p;
    pos_ = snapped;
    if (changed_) changed_();
    if (onScaleChanged_) onScaleChanged_(p);
    debouncer_.setValue(p);
}

// Runs when the debounce delay ends or from the destructor's flush. It leaves changed_ alone, so
// it does not touch the row's widgets while they are being torn down.
void CustomScaleControls::applyScale(int percent) {
    const int p = clampCustomScalePercent(percent);
    scaleValue_ = p;
    if (!ffi_) return;
    // The lambda captures nothing: its arguments are copied into the coroutine, which may go on
    // after both the lambda and these controls are gone. The notify callback must therefore not
    // depend on the row.
    auto run = [](QPointer<FFI> f, int value, std::function<void(int)> notify) -> QCoro::Task<void> {
        try {
            VelmoraImpl &core = f->instance().core();
            const QUuid sid = f->sessionId();
            auto store = core.sessionSetUiOption(sid, QStringLiteral("custom_scale_percent"), QString::number(value));
            co_await std::move(store);
            // The session may close during any wait, and core was reached through it, so f is
            // checked again before either is used.
            if (!f) co_return;
            auto styleRead = core.sessionGetViewStyle(sid);
            const QString style = (co_await std::move(styleRead)).value_or(QString());
            if (!f) co_return;
            if (style != QLatin1String("custom")) {
                auto setStyle = core.sessionSetViewStyle(sid, QStringLiteral("custom"));
                co_await std::move(setStyle);
                if (!f) co_return;
            }
            auto update = f->canvasModel()->updateViewStyle();
            co_await std::move(update);
            if (notify) notify(value);
        } catch (const std::exception &e) {
            // A failure is only logged: the percent on show stays, and notify is not called.
            qDebug().noquote() << QStringLiteral("[CustomScale] Apply failed: ") + QString::fromUtf8(e.what());
        }
    };
    runDetached(run(ffi_, p, onScaleChanged_), QString());
}

// ---------------------------------------------------------------- slider

RectValueSlider::RectValueSlider(int divisions, double min, double max, QString suffix,
                                 std::function<int(double)> valueFormatter, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), min_(min), max_(max), suffix_(std::move(suffix)),
      formatter_(std::move(valueFormatter)) {
    setRange(0, divisions);
    setMinimumHeight(28);
    // Handles value changes made by the base slider, such as arrow keys. Those from setPosition
    // are skipped through syncing_.
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        if (syncing_) return;
        pos_ = maximum() > 0 ? double(v) / maximum() : 0.0;
        update();
        emit positionChanged(pos_);
    });
}

// Keeps the exact position beside the rounded slider value and emits no positionChanged. Without
// syncing_, a button step from 105 to 106 would move the value from 335 to 336, come back as a
// slider move and snap to 100.
void RectValueSlider::setPosition(double pos) {
    pos_ = std::clamp(pos, 0.0, 1.0);
    syncing_ = true;
    setValue(int(std::lround(pos_ * maximum())));
    syncing_ = false;
    update();
}

// The formatter is needed where the scale is not linear: at one third of the 5 to 1000 range the
// linear formula would show 337, not 100.
QString RectValueSlider::thumbText() const {
    const double pos = position();
    const int shown = formatter_ ? formatter_(pos) : int(std::lround(min_ + pos * (max_ - min_)));
    return QString::number(shown) + suffix_;
}

void RectValueSlider::setFromPointer(double x) {
    // The pointer moves the thumb in whole divisions, and tells the owner
    // just as the keys do: a drag changes the value, not only the picture
    // of the thumb.
    const double usable = std::max(1, width() - 52);
    const double steps = std::max(1, maximum());
    // The thumb's centre travels from 26 to width - 26. At width 252, x = 126 gives (126 - 26) /
    // 200 = 0.5, which is division 65 of 130.
    const double pos = std::round(std::clamp((x - 26) / usable, 0.0, 1.0) * steps) / steps;
    if (pos == pos_) return;
    setPosition(pos);
    // setPosition is silent, so the owner has to be told here.
    emit positionChanged(pos_);
}

void RectValueSlider::mousePressEvent(QMouseEvent *e) {
    if (!isEnabled() || e->button() != Qt::LeftButton) return;
    // Marks the drag as begun; the move and release handlers act only while the slider is down.
    setSliderDown(true);
    setFromPointer(e->position().x());
    e->accept();
}

void RectValueSlider::mouseMoveEvent(QMouseEvent *e) {
    if (!isEnabled() || !isSliderDown()) return;
    setFromPointer(e->position().x());
    e->accept();
}

void RectValueSlider::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton || !isSliderDown()) return;
    setFromPointer(e->position().x());
    setSliderDown(false);
    e->accept();
}

void RectValueSlider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::Highlight);
    QColor inactive = palette().color(QPalette::WindowText);
    inactive.setAlpha(60);
    // The same 26-pixel inset and usable width as in setFromPointer; change them together, or the
    // thumb will not sit under the pointer.
    const double usable = std::max(1, width() - 52);
    const double cx = 26 + position() * usable;
    const double cy = height() / 2.0;
    p.fillRect(QRectF(26, cy - 2, usable, 4), inactive);
    p.fillRect(QRectF(26, cy - 2, cx - 26, 4), isEnabled() ? primary : inactive);
    QPainterPath box;
    box.addRoundedRect(QRectF(cx - 26, cy - 12, 52, 24), 4, 4);
    QColor thumb = isEnabled() ? primary : palette().color(QPalette::Disabled, QPalette::Highlight);
    if (!thumb.isValid()) thumb = QColor(0xFF2C8CFF);
    p.fillPath(box, thumb);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(cx - 24, cy - 12, 48, 24), Qt::AlignCenter, thumbText());
}

// ---------------------------------------------------------------- the row

namespace {
QToolButton *stepButton(const QString &text, const QString &tooltip, const QString &name) {
    auto *b = new QToolButton;
    b->setText(text);
    b->setToolTip(tooltip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    return b;
}
} // namespace

CustomScaleMenuControls::CustomScaleMenuControls(FFI &ffi, std::function<void(int)> onScaleChanged,
                                                 std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("customScaleRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 2, 8, 2);
    auto *dec = stepButton(QStringLiteral("−"), toolbar::entryText(ffi, QStringLiteral("Decrease")),
                           QStringLiteral("customScaleDecrease"));
    auto *inc = stepButton(QStringLiteral("+"), toolbar::entryText(ffi, QStringLiteral("Increase")),
                           QStringLiteral("customScaleIncrease"));
    decrease_ = dec;
    increase_ = inc;
    // One division is about 0.29% below 100 and about 1.36% above it, so the step buttons are the
    // way to reach every whole percent.
    slider_ = new RectValueSlider(995, 5, 1000, QStringLiteral("%"),
                                  [](double pos) { return custom_scale::mapPosToPercent(pos); });
    slider_->setObjectName(QStringLiteral("customScaleSlider"));
    slider_->setAccessibleName(toolbar::entryText(ffi, QStringLiteral("Custom scale slider")));
    row->addWidget(dec);
    row->addWidget(slider_, 1);
    row->addWidget(inc);
    // The buttons and slider were created without a parent; adding the row to this widget's layout
    // makes them its children.
    column->addLayout(row);
    column->addWidget(new toolbar::MenuDivider);
    // The callback uses controls_, which is still null while the object is being built, so the
    // CustomScaleControls constructor must not call it.
    controls_ = std::make_unique<CustomScaleControls>(ffi, std::move(onScaleChanged), std::move(clock), [this] {
        showValue(controls_->scaleValue(), controls_->sliderPos());
    });
    showValue(100, 0);
    connect(dec, &QToolButton::clicked, this, [this] { controls_->nudgeScale(-1); });
    connect(inc, &QToolButton::clicked, this, [this] { controls_->nudgeScale(+1); });
    connect(slider_, &RectValueSlider::positionChanged, this, [this](double pos) { controls_->onSliderChanged(pos); });
    controls_->initState(this);
}

// Members go before the QWidget base, so controls_ flushes a waiting percent while the slider
// still exists.
CustomScaleMenuControls::~CustomScaleMenuControls() = default;

void CustomScaleMenuControls::showValue(int percent, double pos) {
    slider_->setPosition(pos);
    slider_->setAccessibleDescription(QString::number(percent) + QStringLiteral("%"));
    slider_->update();
}

// ---------------------------------------------------------------- edge band

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("edgeThicknessControl"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    // 130 divisions from 20 to 150 make each one a pixel: 85 sits at (85 - 20) / 130 = 0.5.
    slider_ = new RectValueSlider(130, 20, 150, QStringLiteral("px"));
    slider_->setObjectName(QStringLiteral("edgeThicknessSlider"));
    slider_->setPosition((std::clamp(value, 20.0, 150.0) - 20) / 130.0);
    slider_->setAccessibleDescription(QString::number(int(value)));
    // Without a callback the control only displays the value.
    slider_->setEnabled(bool(onChanged));
    row->addWidget(slider_, 1);
    if (onChanged)
        connect(slider_, &RectValueSlider::positionChanged, this, [this, onChanged](double pos) {
            const double v = 20 + pos * 130;
            slider_->setAccessibleDescription(QString::number(std::lround(v)) + QStringLiteral("px"));
            onChanged(v);
        });
}

} // namespace velmora
