// The main window's frame in the member edition, where the window holds the
// portal and every member computer as tabs: restored at start fitted to the
// screens present now, recorded again whenever it changes, together with the
// work area and scale of the screen it was on so that it carries over to a
// screen of another size.
#pragma once

#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class AppInstance;
class WindowFacility;

// A screen in the coordinates of window frames: the first screen's top edge
// is 0.
struct OrvoScreen {
    QRectF frame;
    QRectF visible; // the screen minus panels and docks
    double scale = 1;
};

// One saved frame.
struct OrvoPlacement {
    QRectF bounds;
    QRectF workArea;
    double scale = 1;
    bool maximized = false;

    // None for anything but {"bounds": [l, t, w, h], "workArea": [...],
    // "scale": > 0, "maximized"?} with finite numbers and positive sizes.
    static std::optional<OrvoPlacement> parse(const nlohmann::json &value);
    nlohmann::json toJson() const;
    bool operator==(const OrvoPlacement &) const = default;
};

// The frame to use on these screens (never empty) for a saved one, or the
// default frame without one.
OrvoPlacement fitOrvoPlacement(const std::optional<OrvoPlacement> &placement, const std::vector<OrvoScreen> &screens);

// The screens as the toolkit reports them, the primary one first, at scale 1.
std::vector<OrvoScreen> orvoScreens();

class OrvoWindowLayout {
public:
    // The stored text, how a new one is written, and the screens now.
    struct Operations {
        std::function<QString()> read;
        std::function<QCoro::Task<void>(QString)> write;
        std::function<std::vector<OrvoScreen>()> screens;
    };
    OrvoWindowLayout(Operations operations, WindowFacility &window);
    ~OrvoWindowLayout();

    // The local UI option the placement is kept in.
    static QString optionKey();

    // At start: the stored placement (or the generic store's legacy frame
    // text, or the default) fitted to the screens and applied. Without any
    // screen nothing is applied and the store stays inactive.
    void start(const QString &legacyText);
    void restore();
    // The window's frame now (a maximised window keeps its last windowed one).
    void capture(bool maximized);
    // Writes the placement when its text changed. While a write runs only
    // the latest text waits for it: a drag never queues one write per move.
    void save();

    bool started() const { return started_; }
    const std::optional<OrvoPlacement> &home() const { return home_; }
    int writes() const { return writes_; }

private:
    QCoro::Task<void> writeLoop(QString text);

    Operations operations_;
    WindowFacility &window_;
    std::optional<OrvoPlacement> home_;
    bool started_ = false;
    std::optional<QString> lastText_;
    bool writing_ = false;
    std::optional<QString> waiting_;
    int writes_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The main window's store of an instance, reading and writing through its core.
OrvoWindowLayout &orvoWindowLayout(AppInstance &app);

} // namespace velmora
