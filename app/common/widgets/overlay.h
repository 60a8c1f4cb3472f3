// What sits between pages and dialogs: floating items the user drags over a
// session page (with their positions remembered), the session page's
// blockable overlay, and small reusable controls.
#pragma once

#include "common/common.h"
#include "common/widgets/dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace velmora {

// ---------------------------------------------------------------- positions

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

// ---------------------------------------------------------------- blockable overlay

// The overlay of a session page: carries the session's dialogs and chat
// window, and while "middle blocked" keeps pointer presses from the page.
// Made with std::make_shared (applyFfi hands the manager a shared reference).
class BlockableOverlayState : public QObject,
                              public OverlayKeyState,
                              public std::enable_shared_from_this<BlockableOverlayState> {
    Q_OBJECT
public:
    explicit BlockableOverlayState(QObject *parent = nullptr) : QObject(parent) {}

    bool middleBlocked() const { return middleBlocked_; }
    void setMiddleBlocked(bool blocked);
    void addMiddleBlockedListener(std::function<void(bool)> listener, QObject *context = nullptr);

    // Binds the state to a session: its dialogs draw into this overlay, its
    // chat window (bindChat) too, and a click on the blocking layer lifts
    // the block.
    void applyFfi(OverlayDialogManager &dialogManager, std::function<void(BlockableOverlayState &)> bindChat = {});
    void click() {
        if (onClick_) onClick_();
    }

signals:
    void middleBlockedChanged(bool blocked);

private:
    bool middleBlocked_ = false;
    std::function<void()> onClick_;
};

class BlockableOverlay : public QWidget {
    Q_OBJECT
public:
    BlockableOverlay(QWidget *content, std::shared_ptr<BlockableOverlayState> state, QWidget *parent = nullptr);

    QWidget *content() const { return content_; }
    QWidget *blockingLayer() const { return blocker_; }
    const std::shared_ptr<BlockableOverlayState> &state() const { return state_; }
    // A fresh state (its own blocked flag and overlay key) in place of the old one.
    void setState(std::shared_ptr<BlockableOverlayState> state);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *content_;
    QWidget *blocker_;
    std::shared_ptr<BlockableOverlayState> state_;
};

// ---------------------------------------------------------------- small controls

// The root of a window's view; rebuild() makes the whole view again.
class RefreshWrapper : public QWidget {
    Q_OBJECT
public:
    // windowLabel: the window id, or "main" in the main window.
    RefreshWrapper(std::function<QWidget *()> builder, QString windowLabel,
                   std::function<void()> updateSystemWindowTheme = {}, QWidget *parent = nullptr);
    static RefreshWrapper *of(QWidget *context);
    void rebuild();
    QWidget *view() const { return view_; }

private:
    std::function<QWidget *()> builder_;
    QString windowLabel_;
    std::function<void()> updateSystemWindowTheme_;
    QWidget *view_ = nullptr;
};

// An icon button that turns once around on each press.
class AnimatedRotationButton : public QToolButton {
    Q_OBJECT
public:
    AnimatedRotationButton(std::function<void()> onPressed, std::function<void(bool)> onHover, QIcon icon,
                           QString tooltip, QWidget *parent = nullptr);
    int turns() const { return turns_; }
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> onPressed_;
    std::function<void(bool)> onHover_;
    int turns_ = 0;
    double angle_ = 0;
    QVariantAnimation *animation_;
};

// A thin line that reports horizontal drags (to resize list columns).
class DraggableDivider : public QWidget {
    Q_OBJECT
public:
    DraggableDivider(std::function<void(double dx)> onMove, QColor color = {}, int thickness = 1,
                     QMargins padding = {4, 0, 4, 0}, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> onMove_;
    QColor color_;
    int thickness_;
    QMargins padding_;
    std::optional<double> lastX_;
};

enum class ListSearchAction { search = 0, next = 1 };

// Type-ahead text of a list: letters typed within 1.5 s of each other add up.
class TimeoutStringBuffer {
public:
    explicit TimeoutStringBuffer(std::shared_ptr<UiClock> clock);
    ListSearchAction input(const QString &typed);
    const QString &buffer() const { return buffer_; }

private:
    std::shared_ptr<UiClock> clock_;
    QString buffer_;
    qint64 lastInput_;
};

// Type-ahead search on a list view: takes the list's keys that carry text.
class ListSearchActionListener : public QObject {
    Q_OBJECT
public:
    ListSearchActionListener(QWidget *listView, std::shared_ptr<UiClock> clock, std::function<void(QString)> onNext,
                             std::function<void(QString)> onSearch);
    const TimeoutStringBuffer &buffer() const { return buffer_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TimeoutStringBuffer buffer_;
    std::function<void(QString)> onNext_, onSearch_;
};

// An estimate from 0 (weak) to 1 (strong).
double estimatePasswordStrength(const QString &password);

class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    PasswordStrengthIndicator(const UiServices &services, std::shared_ptr<TextController> password,
                              QWidget *parent = nullptr);
    // The colours of the three bars and the word shown.
    QList<QColor> barColors() const;
    QString word() const;

private:
    void refresh();

    UiServices services_;
    std::shared_ptr<TextController> password_;
    QList<QWidget *> bars_;
    QLabel *word_;
};

// A 150-wide button with a white outline and a one-line label that shrinks
// to fit.
class FixedWidthButton : public QAbstractButton {
    Q_OBJECT
public:
    FixedWidthButton(const UiServices &services, const QString &textKey, std::function<void()> onTap,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;
    int labelPixelSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool hovered_ = false;
};

// The tab bar's "New Connection" button: brings the main window to the front.
class AddButton : public QToolButton {
    Q_OBJECT
public:
    // sendMainWindowOnTop sends the window message "main_window_on_top".
    AddButton(const UiServices &services, std::function<void()> sendMainWindowOnTop, QWidget *parent = nullptr);
};

// Holds the connection-password field it is given.
class ConnectionPasswordInput : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPasswordInput(QWidget *passwordField, QWidget *parent = nullptr);
    QWidget *field() const { return field_; }

private:
    QWidget *field_;
};

} // namespace velmora
