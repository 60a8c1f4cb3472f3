// A left click the way a push button takes one: the left button pressed on
// the widget and released over it. A press dragged off the widget before its
// release is no click, so a user can still change their mind; another button
// pressed or released meanwhile neither ends nor spoils it. Every press and
// release is taken, so none reaches the widgets below.
#pragma once

#include <QMouseEvent>
#include <QWidget>

namespace velmora {

class LeftClick {
public:
    void press(QMouseEvent *e) {
        e->accept();
        if (e->button() == Qt::LeftButton) pressed_ = true;
    }
    // Whether this release ends a click on the widget.
    bool release(const QWidget &widget, QMouseEvent *e) {
        e->accept();
        if (e->button() != Qt::LeftButton) return false;
        const bool click = pressed_ && widget.rect().contains(e->position().toPoint());
        pressed_ = false;
        return click;
    }

private:
    bool pressed_ = false;
};

} // namespace velmora
