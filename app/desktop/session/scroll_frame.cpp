/*
 * Scrolls a picture larger than its view and paints the bars that tell where it stands.
 * setPicture() decides for each axis whether to scroll or to centre, attaches the controllers and
 * places the widgets. After that, a dragged bar, a jump of a controller and the wheel all end in
 * scrollTo(), which clamps the position, keeps it in offset_, passes it to controller and bar, and
 * notifies both bars. offset_ is the position that counts; a change coming back with the same
 * value ends there, which stops the signals from going round in circles.
 */
#include "desktop/session/scroll_frame.h"

#include "common/widgets/palette_look.h"
#include "models/canvas_model.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

// ---------------------------------------------------------------- bars

FrameScrollBar::FrameScrollBar(Qt::Orientation orientation, int depth, QWidget *parent)
    : QScrollBar(orientation, parent), depth_(depth) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    fade_.setSingleShot(true);
    // Each start() begins the interval anew, so a bar goes 1.2 s after the last scroll, not after
    // the first.
    fade_.setInterval(1200);
    connect(&fade_, &QTimer::timeout, this, [this] {
        // A bar under the pointer or being dragged stays. Leaving it or letting it go starts the
        // timer again, so it still disappears later.
        if (!hovered_ && !isSliderDown()) setShowing(false);
    });
    connect(this, &QScrollBar::sliderReleased, this, [this] {
        update();
        fade_.start();
    });
    connect(this, &QScrollBar::sliderPressed, this, qOverload<>(&QWidget::update));
}

// With both axes scrolling, the horizontal bar has depth 1 and the vertical one 0, so a vertical
// scroll brings up the vertical bar alone.
void FrameScrollBar::notify(int depth) {
    if (depth != depth_) return;
    setShowing(true);
    fade_.start();
}

// Affects painting only. The widget keeps its place while nothing is painted, so the pointer can
// still find it and bring the thumb back.
void FrameScrollBar::setShowing(bool on) {
    if (on == showing_) return;
    showing_ = on;
    update();
}

void FrameScrollBar::enterEvent(QEnterEvent *e) {
    QScrollBar::enterEvent(e);
    hovered_ = true;
    setShowing(true);
    // Needed as well as setShowing(), which does not repaint a bar already showing, though the
    // hover colour has changed.
    update();
}

void FrameScrollBar::leaveEvent(QEvent *e) {
    QScrollBar::leaveEvent(e);
    hovered_ = false;
    update();
    fade_.start();
}

QColor FrameScrollBar::thumbColor() const {
    // The window's look: the picture's page is framed in black in both.
    const bool dark = isDarkPalette(window()->palette());
    // Dragging is tested before hovering, as the pointer may leave the band in the middle of a
    // drag.
    if (isSliderDown()) return dark ? QColor(0xFFF5F5F5) : QColor(0xFF212121);
    if (hovered_) return dark ? QColor(0xFFE0E0E0) : QColor(0xFF616161);
    return QColor(0xFF9E9E9E);
}

void FrameScrollBar::paintEvent(QPaintEvent *) {
    // Also keeps the division by maximum() - minimum() below from being one by zero.
    if (!showing_ || maximum() <= minimum()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool horizontal = orientation() == Qt::Horizontal;
    const double length = horizontal ? width() : height();
    const double whole = double(maximum() - minimum() + pageStep());
    // The thumb's share of the bar is the view's share of the picture: a 600 px bar with a 600 px
    // page and a range of 0 to 1200 gives 600 * 600 / 1800 = 200 px. For huge pictures it stops
    // shrinking at 24 px.
    const double thumb = std::max(24.0, length * pageStep() / whole);
    // Scaled over the length the thumb leaves free, so it ends exactly at the bar's end even when
    // widened to 24 px. In the example, value 600 gives 400 * 600 / 1200 = 200.
    const double start = (length - thumb) * (value() - minimum()) / double(maximum() - minimum());
    // The thumb keeps its margin from the view's edge, the band's far side.
    const double across = kBand - kMargin - kThickness;
    const QRectF r = horizontal ? QRectF(start, across, thumb, kThickness) : QRectF(across, start, kThickness, thumb);
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor());
    p.drawRoundedRect(r, kThickness / 2.0, kThickness / 2.0);
}

// ---------------------------------------------------------------- frame

ScrollFrame::ScrollFrame(ScrollController &horizontal, ScrollController &vertical, QWidget *parent)
    : QWidget(parent), horizontal_(&horizontal), vertical_(&vertical),
      hBar_(new FrameScrollBar(Qt::Horizontal, 0, this)), vBar_(new FrameScrollBar(Qt::Vertical, 0, this)) {
    setObjectName(QStringLiteral("scrollFrame"));
    hBar_->setObjectName(QStringLiteral("horizontalScrollBar"));
    vBar_->setObjectName(QStringLiteral("verticalScrollBar"));
    hBar_->hide();
    vBar_->hide();
    connect(hBar_, &QScrollBar::valueChanged, this, [this](int v) { scrollTo(Qt::Horizontal, v); });
    connect(vBar_, &QScrollBar::valueChanged, this, [this](int v) { scrollTo(Qt::Vertical, v); });
    // Edge scrolling and the canvas move the views through the controllers.
    connect(&horizontal, &ScrollController::jumped, this,
            [this](double p) { scrollTo(Qt::Horizontal, int(std::lround(p))); });
    connect(&vertical, &ScrollController::jumped, this,
            [this](double p) { scrollTo(Qt::Vertical, int(std::lround(p))); });
}

// The controllers are not owned here and may live on, so they are released from this frame. A null
// pointer means the controller went first.
ScrollFrame::~ScrollFrame() {
    if (horizontal_) horizontal_->detach();
    if (vertical_) vertical_->detach();
}

void ScrollFrame::setPicture(QWidget *picture, QSize view, QSize image) {
    if (picture && picture->parentWidget() != this) {
        picture->setParent(this);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        picture->show();
    }
    picture_ = picture;
    view_ = view;
    image_ = image;
    // A picture exactly as large as the view fits and does not scroll.
    hScroll_ = view.width() < image.width();
    vScroll_ = view.height() < image.height();
    // Where the picture fits, a spacer of whole pixels centres it.
    spacer_ = QPoint(hScroll_ ? 0 : int(std::trunc((view.width() - image.width()) / 2.0)),
                     vScroll_ ? 0 : int(std::trunc((view.height() - image.height()) / 2.0)));
    // The position survives a new layout as far as it can: at offset 500 in a 1600 px picture, a
    // view growing to 1200 px leaves 400. The upper bound cannot be negative, because hScroll_
    // means the picture is wider.
    offset_ = QPoint(hScroll_ ? std::clamp(offset_.x(), 0, image.width() - view.width()) : 0,
                     vScroll_ ? std::clamp(offset_.y(), 0, image.height() - view.height()) : 0);
    // The horizontal view lies inside the vertical one: with both, its
    // notifications arrive one level deeper.
    hBar_->setDepth(vScroll_ ? 1 : 0);
    vBar_->setDepth(0);
    // Both calls read the flags, the spacer and the offset, so those must be settled by now.
    attachControllers();
    place();
}

void ScrollFrame::attachControllers() {
    // While this is set, a scrollTo() caused by the calls below leaves the bars alone; they get
    // their values here.
    placing_ = true;
    if (horizontal_) {
        // A 1000 px view of a 1600 px picture attaches with an extent of 1000 and a largest offset
        // of 600.
        if (hScroll_) horizontal_->attach(view_.width(), image_.width() - view_.width(), offset_.x());
        else horizontal_->detach();
    }
    if (vertical_) {
        if (vScroll_) vertical_->attach(view_.height(), image_.height() - view_.height(), offset_.y());
        else vertical_->detach();
    }
    // A smaller range can move the bar's old value and so call scrollTo(). offset_ was already
    // clamped to the same limit, so that call finds nothing to change.
    hBar_->setRange(0, hScroll_ ? image_.width() - view_.width() : 0);
    hBar_->setPageStep(view_.width());
    hBar_->setValue(offset_.x());
    vBar_->setRange(0, vScroll_ ? image_.height() - view_.height() : 0);
    vBar_->setPageStep(view_.height());
    vBar_->setValue(offset_.y());
    placing_ = false;
}

// On each axis the spacer or the offset is 0, so the picture is either centred or shifted back:
// offset 200 puts its left edge at -200.
void ScrollFrame::place() {
    if (picture_)
        picture_->setGeometry(spacer_.x() - offset_.x(), spacer_.y() - offset_.y(), image_.width(), image_.height());
    const int t = FrameScrollBar::kBand;
    // With both bars present, the horizontal one stops short and leaves the corner to the vertical
    // one.
    hBar_->setGeometry(0, height() - t, width() - (vScroll_ ? t : 0), t);
    vBar_->setGeometry(width() - t, 0, t, height());
    hBar_->setVisible(hScroll_);
    vBar_->setVisible(vScroll_);
    // A picture that became a child later would otherwise cover the bars.
    hBar_->raise();
    vBar_->raise();
}

void ScrollFrame::scrollTo(Qt::Orientation axis, int pixels) {
    const bool horizontal = axis == Qt::Horizontal;
    if (horizontal ? !hScroll_ : !vScroll_) return;
    const int max = horizontal ? image_.width() - view_.width() : image_.height() - view_.height();
    const int p = std::clamp(pixels, 0, std::max(0, max));
    int &current = horizontal ? offset_.rx() : offset_.ry();
    if (p == current) return;
    current = p;
    // The offset is stored before the controller and the bar are told, so a signal they send back
    // meets the comparison above and ends.
    if (ScrollController *c = horizontal ? horizontal_.data() : vertical_.data()) c->setPixels(p);
    if (!placing_) {
        placing_ = true;
        (horizontal ? hBar_ : vBar_)->setValue(p);
        placing_ = false;
    }
    place();
    const int depth = horizontal && vScroll_ ? 1 : 0;
    hBar_->notify(depth);
    vBar_->notify(depth);
    if (onScrollNotification) onScrollNotification(depth);
}

// Only bars and picture are placed again; whether an axis scrolls depends on the sizes last given
// to setPicture().
void ScrollFrame::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    place();
}

void ScrollFrame::wheelEvent(QWheelEvent *e) {
    // An ignored wheel event goes on to the parent widget.
    if (!wheelScrolls_) {
        e->ignore();
        return;
    }
    // A usual wheel notch is 120, which makes 60 px; turning it away from the user is positive and
    // moves towards the top. If only the horizontal axis scrolls, the vertical wheel drives that
    // one.
    const QPoint d = e->angleDelta();
    if (d.y() && vScroll_) scrollTo(Qt::Vertical, offset_.y() - d.y() / 2);
    else if (d.x() && hScroll_) scrollTo(Qt::Horizontal, offset_.x() - d.x() / 2);
    else if (d.y() && hScroll_) scrollTo(Qt::Horizontal, offset_.x() - d.y() / 2);
    // Accepted even at the end of the range, so the parent does not start to scroll there.
    e->accept();
}

} // namespace velmora
