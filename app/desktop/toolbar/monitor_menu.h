// Choosing which of the peer's displays a session shows: the monitor menu
// (a submenu, or one button per display right on the bar), the display
// switch of the bar, which steps to the next display, and its small twin on
// the collapsed handle. Each is built again when the current display, the
// peer's displays, the privacy mode or the options it reads change, and
// hides itself where it does not apply.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_docking.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

class FFI;
struct Display;
struct PeerInfo;

namespace toolbar {

// The peer's displays in small, 32 pixels high, placed as the peer lays
// them out: positions keep the displays' own coordinates while sizes are
// divided by their scale, so a high-density display is drawn at its
// desktop's size.
struct MonitorsMiniature {
    struct Box {
        int index = 0;
        QRectF rect;
    };
    std::vector<Box> boxes;
    QSizeF size; // empty without displays
};
MonitorsMiniature monitorsMiniatureLayout(const std::vector<Display> &displays, const std::optional<QRectF> &bounds);
// The miniature of the session's displays, the current one filled with the
// colour; width receives its width (0 without displays).
QPixmap monitorsMiniature(FFI &ffi, int current, const QColor &currentFill, double &width, qreal dpr = 2.0);

// Whether the displays may be switched now: no privacy mode is on, or the
// one that is on allows it.
bool displaySwitchAllowed(FFI &ffi, const QString &peerId);

// Stepping through the peer's displays one after the other.
class MonitorCycle {
public:
    MonitorCycle(QString peerId, FFI &ffi);
    int total() const;
    // The current display's number, or "*" while all are shown.
    QString label() const;
    QString tooltip() const;
    // To the next display (from all displays: the first).
    void next();

private:
    int current() const;
    bool inRange() const;
    QString peerId_;
    QPointer<FFI> ffi_;
};

// A slot of the toolbar that follows the session's displays: built again
// only when what it shows may have changed.
class MonitorSlot : public RebuildingSlot {
    Q_OBJECT
protected:
    MonitorSlot(QString peerId, FFI &ffi);
    void start(std::function<QWidget *()> build);
    const QString &peerId() const { return peerId_; }
    FFI *ffi() const { return ffi_; }

private:
    void rebuildIfChanged();
    QString stateKey() const;
    QString peerId_;
    QPointer<FFI> ffi_;
    QString builtFor_;
};

class MonitorMenu : public MonitorSlot {
    Q_OBJECT
public:
    MonitorMenu(QString peerId, FFI &ffi, ToolbarEdge edge, QWidget *parent = nullptr);
    // The choice of a display (-1: all); onToolbar: pressed on the bar
    // rather than in the submenu.
    void onPressed(int display, bool onToolbar);

private:
    QWidget *build();
    QWidget *buildMonitorList(bool onToolbar);
    QWidget *buildMonitorButton(int display, int current, bool onToolbar);
    QList<QWidget *> submenuEntries();
    QWidget *chooseDisplayBehavior();
    bool showMonitorsToolbar() const;
    bool supportIndividualWindows() const;
    ToolbarEdge edge_;
};

// The bar's display switch: the current display's number; a press steps on.
class MainMonitorSwitchButton : public MonitorSlot {
    Q_OBJECT
public:
    MainMonitorSwitchButton(QString peerId, FFI &ffi, QWidget *parent = nullptr);
};

// The collapsed handle's display switch, where both switch options are on.
class MinimizedMonitorSwitchButton : public MonitorSlot {
    Q_OBJECT
public:
    MinimizedMonitorSwitchButton(QString peerId, FFI &ffi, QWidget *parent = nullptr);
};

} // namespace toolbar
} // namespace velmora
