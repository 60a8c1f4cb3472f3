// A left click the way a push button takes one: pressed on the widget and
// released over it. A press dragged off the widget before its release is no
// click, so a user can still change their mind.
#pragma once

#include <QMouseEvent>
#include <QWidget>

namespace velmora {

class LeftClick {
public:
    void press(const QMouseEvent *e) { pressed_ = e->button() == Qt::LeftButton; }
    // Whether this release ends a click on the widget; it ends any press.
    bool release(const QWidget &widget, const QMouseEvent *e) {
        const bool click = pressed_ && e->button() == Qt::LeftButton && widget.rect().contains(e->position().toPoint());
        pressed_ = false;
        return click;
    }

private:
    bool pressed_ = false;
};

} // namespace velmora
