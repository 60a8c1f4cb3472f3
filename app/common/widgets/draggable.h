// Floating items the user drags over a page (the chat window, the
// mobile-actions bar), with their positions remembered in local UI options.
#pragma once

#include "common/debouncer.h"
#include "common/ui_services.h"

#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// One remembered position of a floating item, in logical pixels from the
// window's top-left corner, kept in a local UI option.
class DraggableKeyPosition {
public:
    static constexpr double kUnset = -999999;

    DraggableKeyPosition(QString key, UiServices services);

    const QString &key() const { return key_; }
    QPointF position() const { return position_; }
    bool isInvalid() const { return position_ == QPointF(kUnset, kUnset); }

    // Reads the stored position; anything that does not read as "x,y"
    // leaves it unset.
    void load();
    // Sets the position; it is stored 500 ms after the last change.
    void update(QPointF position);
    // Keeps an item of w×h (scaled) inside a window of the given size, below
    // its 28-pixel title bar.
    void tryAdjust(double w, double h, double scale, QSize windowSize);

    // "120.5,300.0": each number in its shortest form, with a decimal point.
    static QString format(QPointF position);
    static std::optional<QPointF> parse(const QString &text);

private:
    void store();

    QString key_;
    UiServices services_;
    QPointF position_{kUnset, kUnset};
    std::unique_ptr<Debouncer> debouncerStore_;
};

// The stored positions of one window's floating items.
class DraggablePositions {
public:
    explicit DraggablePositions(const UiServices &services);
    void load();

    DraggableKeyPosition chat;   // the floating chat window
    DraggableKeyPosition mobile; // the mobile-actions bar
    DraggableKeyPosition ios;    // loaded with the others; no view uses it
};

using PanUpdate = std::function<void(QPointF delta)>;

// Turns mouse drags on a widget into pan updates.
class PanDragHandler : public QObject {
    Q_OBJECT
public:
    PanDragHandler(QWidget *area, PanUpdate onPanUpdate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PanUpdate onPanUpdate_;
    std::optional<QPointF> last_;
};

// A floating item over a page, placed at its remembered position and moved
// by the drag handler that its builder attaches to its drag area.
class Draggable : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool checkKeyboard = false; // desktop windows have no on-screen keyboard
        bool checkScreenSize = false;
        DraggableKeyPosition *position = nullptr;
        double width = 0;
        double height = 0;
        // Told the new position after each drag (the chat model).
        std::function<void(QPointF)> onPositionChanged;
        std::function<QWidget *(QWidget *parent, PanUpdate onPanUpdate)> builder;
    };
    Draggable(Options options, QWidget *parent);

    void onPanUpdate(QPointF delta);
    // Lays the item out again (after the window changed).
    void relayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize windowSize() const;

    Options options_;
    QWidget *view_ = nullptr;
};

// The title bar of a floating window: dragging it moves the window.
class CustomAppBar : public QWidget {
    Q_OBJECT
public:
    CustomAppBar(PanUpdate onPanUpdate, QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, 56}; }
};

// The session's mobile-actions bar (back, home, recent applications, hide).
class DraggableMobileActions : public Draggable {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onBackPressed, onHomePressed, onRecentPressed, onHidePressed;
    };
    DraggableMobileActions(double scale, DraggableKeyPosition &position, Actions actions, QWidget *parent,
                           double width = 200, double height = 45);
};

} // namespace velmora
