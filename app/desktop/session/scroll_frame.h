// The scroll frame of a session picture larger than its view: the picture
// scrolls on the canvas's two scroll controllers, with thin bars that show
// while the picture scrolls or the pointer is on them. Over the picture the
// wheel belongs to the peer, so the frame itself never scrolls by wheel then.
#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora {

class ScrollController;

// One bar of the frame: a 12 px grey thumb, 4 px off the view's edge, no
// track; visible only for a moment after a scroll it reacts to, or while the
// pointer is in its band (the thumb and its margin).
class FrameScrollBar : public QScrollBar {
    Q_OBJECT
public:
    FrameScrollBar(Qt::Orientation orientation, int depth, QWidget *parent);
    static constexpr int kThickness = 12;
    static constexpr int kMargin = 4;
    // The bar's own width across: where the pointer finds it. No margin on
    // the inner side: what the band covers, the picture (its pointer, its
    // edge scrolling) does not get.
    static constexpr int kBand = kThickness + kMargin;
    // The thumb's colour: grey at rest, darker (lighter in the dark look)
    // under the pointer and more so while dragged.
    QColor thumbColor() const;

    // The scroll notifications the bar follows: those of this nesting depth
    // (the horizontal view sits inside the vertical one).
    int depth() const { return depth_; }
    void setDepth(int depth) { depth_ = depth; }
    bool showing() const { return showing_; }
    void setShowing(bool on);
    void notify(int depth);

protected:
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    int depth_;
    bool showing_ = false;
    bool hovered_ = false;
    QTimer fade_;
};

class ScrollFrame : public QWidget {
    Q_OBJECT
public:
    ScrollFrame(ScrollController &horizontal, ScrollController &vertical, QWidget *parent = nullptr);
    ~ScrollFrame() override;

    // Lays the picture out in a frame of the view's size: centred by a
    // spacer of whole pixels on an axis where it fits, scrollable where not.
    void setPicture(QWidget *picture, QSize view, QSize image);
    // While the pointer is over the picture the wheel goes to the peer.
    void setWheelScrolls(bool on) { wheelScrolls_ = on; }

    bool scrollsHorizontally() const { return hScroll_; }
    bool scrollsVertically() const { return vScroll_; }
    QPoint spacer() const { return spacer_; }
    FrameScrollBar *horizontalBar() const { return hBar_; }
    FrameScrollBar *verticalBar() const { return vBar_; }
    QPoint offset() const { return offset_; }
    void scrollTo(Qt::Orientation axis, int pixels);

    // Every scroll of either view, with its nesting depth.
    std::function<void(int depth)> onScrollNotification;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    void place();
    void attachControllers();

    QPointer<ScrollController> horizontal_, vertical_;
    QPointer<QWidget> picture_;
    FrameScrollBar *hBar_;
    FrameScrollBar *vBar_;
    QSize view_, image_;
    QPoint spacer_, offset_;
    bool hScroll_ = false, vScroll_ = false;
    bool wheelScrolls_ = false;
    bool placing_ = false;
};

} // namespace velmora
