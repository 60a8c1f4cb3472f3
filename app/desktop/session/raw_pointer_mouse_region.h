// The region the session page wraps around the remote image: it hands the
// image's pointer input (mouse, wheel, touchpad pan and pinch) to the
// session's input model and shows the local cursor while we control.
#pragma once

#include "models/input_model.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class RawPointerMouseRegion : public QWidget {
    Q_OBJECT
public:
    RawPointerMouseRegion(InputModel &model, QWidget *child, QWidget *parent = nullptr);

    // The widget the region wraps (it fills the region, and takes no pointer
    // input of its own).
    void setChild(QWidget *child);

    // The cursor over the image; none leaves the cursor of the view beneath.
    void setMouseCursor(std::optional<QCursor> cursor);
    // The session page calls this when view-only changes.
    void updateCursor();

    std::function<void()> onEnter;
    std::function<void(QPointF windowPos)> onExit;
    std::function<void(const PointerInput &)> onPointerDown;

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    bool event(QEvent *e) override;

private:
    // The event's point in window coordinates, from its own position: the
    // move Qt sends on entering after another widget's grab ended carries
    // no scene position.
    QPointF windowPosOf(QPointF local) const;
    PointerInput inputOf(const QMouseEvent &e) const;

    InputModel &model_;
    QPointer<QWidget> child_;
    std::optional<QCursor> cursor_;
    double pinchScale_ = 1;
    bool pinching_ = false;
};

} // namespace velmora
