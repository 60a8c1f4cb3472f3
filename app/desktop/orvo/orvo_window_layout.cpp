/*
 * Remembers the main window's frame together with the work area and scale it was measured on, and
 * fits it to the screens present at the next start. start() must run first: it reads the stored
 * text, or else an older format, and restores the window; until it has succeeded, capture() and
 * save() do nothing. capture() then updates home_ from the window, and save() turns home_ into
 * JSON for a writer that runs one write at a time.
 */
#include "desktop/orvo/orvo_window_layout.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/window_facility.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

using nlohmann::json;

const QString kOptionKey = QStringLiteral("orvo-window-layout-v1");

// Accepts exactly four finite numbers with a positive width and height: [0, 25, 960, 640] passes,
// [0, 25, 0, 640] does not.
std::optional<QRectF> rectIn(const json &value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        if (!value[size_t(i)].is_number()) return std::nullopt;
        n[i] = value[size_t(i)].get<double>();
        if (!std::isfinite(n[i])) return std::nullopt;
    }
    if (n[2] <= 0 || n[3] <= 0) return std::nullopt;
    return QRectF(n[0], n[1], n[2], n[3]);
}

json rectJson(const QRectF &r) { return json::array({r.left(), r.top(), r.width(), r.height()}); }

// Each side is cut to zero before multiplying; for rectangles apart in both directions, -10 times
// -20 would otherwise count as an overlap of 200.
double overlap(const QRectF &a, const QRectF &b) {
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return std::max(0.0, w) * std::max(0.0, h);
}

// The screen whose visible frame overlaps r most (the earlier on a tie, the
// first when none does), and that area.
std::pair<size_t, double> largestOverlap(const QRectF &r, const std::vector<OrvoScreen> &screens) {
    size_t best = 0;
    double area = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const double a = overlap(r, screens[i].visible);
        if (a > area) best = i, area = a;
    }
    return {best, area};
}

// Left and top edges inside, right and bottom ones outside.
bool holds(const QRectF &r, const QPointF &p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

} // namespace

// Scale must be above zero because fitOrvoPlacement() divides by it.
std::optional<OrvoPlacement> OrvoPlacement::parse(const json &value) {
    if (!value.is_object()) return std::nullopt;
    auto scale = value.find("scale");
    if (scale == value.end() || !scale->is_number()) return std::nullopt;
    const double s = scale->get<double>();
    if (!std::isfinite(s) || s <= 0) return std::nullopt;
    auto bounds = value.find("bounds");
    auto work = value.find("workArea");
    if (bounds == value.end() || work == value.end()) return std::nullopt;
    const auto b = rectIn(*bounds), w = rectIn(*work);
    if (!b || !w) {
        qDebug() << "Invalid window rectangle";
        return std::nullopt;
    }
    // Comparing with true makes a missing or non-boolean value count as false instead of throwing.
    return OrvoPlacement{*b, *w, s, value.value("maximized", json()) == true};
}

json OrvoPlacement::toJson() const {
    return json{
        {"bounds", rectJson(bounds)}, {"workArea", rectJson(workArea)}, {"scale", scale}, {"maximized", maximized}};
}

// Needs at least one screen, which the callers check. Without a placement, a work area of 1920 x
// 1040 at scale 1 gives a 1120 x 760 window centred at (400, 140). With one, size and offset are
// carried over to the screen that overlaps the saved work area most.
OrvoPlacement fitOrvoPlacement(const std::optional<OrvoPlacement> &p, const std::vector<OrvoScreen> &screens) {
    const auto [index, area] = p ? largestOverlap(p->workArea, screens) : std::pair<size_t, double>{0, 0};
    const QRectF W = screens[index].visible;
    const double s = screens[index].scale;
    // Judged in unscaled units; a work area of 1366 x 768 at scale 1 is compact because of its
    // height.
    const bool compact = W.width() / s < 1280 || W.height() / s < 800;
    // Converts saved lengths to the new screen's scale: 1000 saved at scale 1 becomes 2000 at
    // scale 2.
    const double r = p ? s / p->scale : 1;
    double width =
        p ? p->bounds.width() * r : std::min(compact ? 960 * s : 1120 * s, (compact ? 0.82 : 0.86) * W.width());
    // The lower bound is itself capped by the work area, so the bounds stay in order on a screen
    // narrower than the minimum.
    width = std::clamp(width, std::min(640 * s, W.width()), W.width());
    double height =
        p ? p->bounds.height() * r : std::min(compact ? 640 * s : 760 * s, (compact ? 0.82 : 0.86) * W.height());
    height = std::clamp(height, std::min(420 * s, W.height()), W.height());
    double left, top;
    // If no present screen overlaps the saved work area, the old offset means nothing: the size is
    // kept and the window centred.
    if (!p || area == 0) {
        left = W.left() + (W.width() - width) / 2;
        top = W.top() + (W.height() - height) / 2;
    } else {
        left = W.left() + (p->bounds.left() - p->workArea.left()) * r;
        top = W.top() + (p->bounds.top() - p->workArea.top()) * r;
    }
    // The size already fits the work area, so these ranges cannot be reversed and the whole window
    // ends up inside.
    left = std::clamp(left, W.left(), W.right() - width);
    top = std::clamp(top, W.top(), W.bottom() - height);
    return OrvoPlacement{QRectF(left, top, width, height), W, s, p ? p->maximized : false};
}

std::vector<OrvoScreen> orvoScreens() {
    QList<QScreen *> list = QGuiApplication::screens();
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        // The primary screen goes first because index 0 is the fallback wherever no screen
        // matches, and its top edge is the origin below.
        list.removeAll(primary);
        list.prepend(primary);
    }
    std::vector<OrvoScreen> out;
    if (list.isEmpty()) return out;
    // Frames count from the first screen's top edge.
    const double top = list.first()->geometry().top();
    for (QScreen *screen : list)
        out.push_back({QRectF(screen->geometry()).translated(0, -top),
                       QRectF(screen->availableGeometry()).translated(0, -top), 1});
    return out;
}

OrvoWindowLayout::OrvoWindowLayout(Operations operations, WindowFacility &window)
    : operations_(std::move(operations)), window_(window) {}

OrvoWindowLayout::~OrvoWindowLayout() = default;

QString OrvoWindowLayout::optionKey() { return kOptionKey; }

// With no screens it returns before started_ is set, so a later save() cannot overwrite the stored
// layout.
void OrvoWindowLayout::start(const QString &legacyText) {
    bool fixOrigin = false;
    const json stored = parseJsonInputOrDiscard<json>(operations_.read ? operations_.read().toStdString() : "");
    if (stored.is_object()) {
        if (stored.contains("home")) home_ = OrvoPlacement::parse(stored["home"]);
        // A missing marker counts as the other origin too. save() writes "primary", so the
        // conversion is not repeated on what it stored.
        fixOrigin = stored.value("macFrameOrigin", json()) != "primary";
    }
    const std::vector<OrvoScreen> screens = operations_.screens ? operations_.screens() : std::vector<OrvoScreen>{};
    if (screens.empty()) return;
    if (fixOrigin && home_) {
        // Another origin: the work area is the one of the screen the frame's
        // centre is on.
        for (const OrvoScreen &screen : screens)
            if (holds(screen.frame, home_->bounds.center())) {
                home_ = OrvoPlacement{home_->bounds, screen.visible, 1, home_->maximized};
                break;
            }
    }
    if (!home_ && !legacyText.isEmpty()) {
        const json legacy = parseJsonInputOrDiscard<json>(legacyText.toStdString());
        // NaN stands for a missing or non-numeric entry, so the one finiteness test below covers
        // both.
        auto number = [&legacy](const char *key) {
            return legacy.is_object() && legacy.contains(key) && legacy[key].is_number() ? legacy[key].get<double>()
                                                                                         : std::nan("");
        };
        const double l = number("offsetWidth"), t = number("offsetHeight"), w = number("width"), h = number("height");
        if (std::isfinite(l) && std::isfinite(t) && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
            const QRectF bounds(l, t, w, h);
            // The first screen serves when none holds the window's centre.
            const OrvoScreen *on = &screens.front();
            for (const OrvoScreen &screen : screens)
                if (holds(screen.visible, bounds.center())) {
                    on = &screen;
                    break;
                }
            home_ = OrvoPlacement{bounds, on->visible, on->scale, legacy.value("isMaximized", json()) == true};
        }
    }
    home_ = fitOrvoPlacement(home_, screens);
    restore();
    started_ = true;
}

void OrvoWindowLayout::restore() {
    const std::vector<OrvoScreen> screens = operations_.screens ? operations_.screens() : std::vector<OrvoScreen>{};
    if (screens.empty()) return;
    const OrvoPlacement p = fitOrvoPlacement(home_, screens);
    // The frame is set while the window is not maximised and maximising comes last, so leaving the
    // maximised state leads back to these bounds.
    if (window_.isMaximized()) window_.unmaximize();
    // On a work area narrower than 640 or lower than 420 units, the minimum shrinks with it;
    // otherwise the window could not fit.
    if (QWidget *w = window_.window())
        w->setMinimumSize(int(std::min(640.0, p.workArea.width() / p.scale)),
                          int(std::min(420.0, p.workArea.height() / p.scale)));
    window_.setFrame(p.bounds.toRect());
    home_ = p;
    if (p.maximized) window_.maximize();
}

// A minimised window is skipped, so home_ keeps the last usable frame.
void OrvoWindowLayout::capture(bool maximized) {
    if (!started_ || window_.isMinimized()) return;
    if (maximized && home_) {
        // The maximised frame is not the one to come back to.
        home_->maximized = true;
        return;
    }
    const QRectF frame(window_.frame());
    const std::vector<OrvoScreen> screens = operations_.screens ? operations_.screens() : std::vector<OrvoScreen>{};
    if (!(frame.width() > 0 && frame.height() > 0) || screens.empty()) return;
    const OrvoScreen &on = screens[largestOverlap(frame, screens).first];
    home_ = OrvoPlacement{frame, on.visible, on.scale, maximized};
}

// Unchanged text is not written again. During a write only the newest text waits: with A being
// written, B and then C arriving, B is replaced and just A and C are written.
void OrvoWindowLayout::save() {
    if (!started_) return;
    const QString text =
        QString::fromStdString(json{{"home", home_ ? home_->toJson() : json()}, {"macFrameOrigin", "primary"}}.dump());
    if (lastText_ == text) return;
    lastText_ = text;
    if (writing_) {
        waiting_ = text;
        return;
    }
    runDetached(writeLoop(text), QStringLiteral("Error saving window position: "));
}

// The text is taken by value because the coroutine outlives the caller's string. The layout may be
// destroyed during a write, so alive_ is checked after it before any member is used.
QCoro::Task<void> OrvoWindowLayout::writeLoop(QString text) {
    std::weak_ptr<bool> alive = alive_;
    writing_ = true;
    for (;;) {
        ++writes_;
        try {
            if (operations_.write) {
                auto written = operations_.write(text);
                co_await written;
            }
        } catch (const std::exception &e) {
            // A failed write is logged and the loop goes on, so a waiting text still gets its
            // turn.
            qDebug().noquote() << "Error saving window position: " << e.what();
        }
        if (alive.expired()) co_return;
        if (!waiting_) break;
        text = *std::exchange(waiting_, std::nullopt);
    }
    writing_ = false;
}

// Creates the layout on the first call and returns the registered one afterwards. The operations
// keep a pointer to the app, which must outlive them. A failed read yields an empty text, so
// start() goes on without a stored layout.
OrvoWindowLayout &orvoWindowLayout(AppInstance &app) {
    if (auto *existing = app.registry().find<OrvoWindowLayout>()) return *existing;
    AppInstance *a = &app;
    OrvoWindowLayout::Operations ops;
    ops.read = [a]() -> QString {
        try {
            return a->core().getLocalUiOption(kOptionKey);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to read the window layout:" << e.what();
            return {};
        }
    };
    ops.write = [a](QString text) { return a->core().setLocalUiOption(kOptionKey, text); };
    ops.screens = [] { return orvoScreens(); };
    return *app.registry().put(std::make_shared<OrvoWindowLayout>(std::move(ops), app.windowFacility()));
}

} // namespace velmora
