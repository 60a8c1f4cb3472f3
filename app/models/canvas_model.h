// Where and how large the current remote display is painted in the session
// view: offset, scale, view style, scroll style and edge scrolling.
#pragma once

#include "models/picture_bundle.h"
#include "models/remote_window_coords.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora {

// Throws std::invalid_argument "Unknown ScrollStyle string value: '<text>'".
ScrollStyle scrollStyleFromString(const QString &text);
QString scrollStyleName(ScrollStyle s);     // "scrollbar", ...
QString scrollStyleToString(ScrollStyle s); // "ScrollStyle.scrollbar", ...

enum class EdgeScrollState { inactive, armed, active };
QString edgeScrollStateToString(EdgeScrollState s);

struct ViewStyle {
    QString style;
    double width = 0, height = 0;
    int displayWidth = 0, displayHeight = 0;

    // The default has no style name and the same 1080 x 720 for the view and the display. A
    // CanvasModel starts with it as its last view style, before any update has run.
    static ViewStyle defaultViewStyle() { return {QString(), 1080.0, 720.0, 1080, 720}; }
    double scale() const;
    bool operator==(const ViewStyle &o) const;
};
// Hash and operator== must stay in step: two styles that compare equal have to give the same hash,
// or a QHash or QSet would miss an entry it holds. A field added to one belongs in the other too.
size_t qHash(const ViewStyle &v, size_t seed = 0);

// The state of one scroll view of the session page. The page attaches it
// while the scroll view is shown and reports its metrics; jumpTo asks the
// page to move the view.
class ScrollController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool attached() const { return attached_; }
    // Every metric reads 0 while no scroll view is attached, so values left from an earlier view
    // can't leak into calculations.
    double pixels() const { return attached_ ? pixels_ : 0.0; }
    double maxScrollExtent() const { return attached_ ? max_ : 0.0; }
    double extentBefore() const { return pixels(); }
    double extentInside() const { return attached_ ? viewport_ : 0.0; }
    // The clamp keeps this at 0 when the position lies beyond the end. With an end at 400, a
    // position of 100 gives 300 before the end, while an overscrolled 420 gives 0 and not -20.
    double extentAfter() const { return attached_ ? std::max(0.0, max_ - pixels_) : 0.0; }

    void attach(double viewportExtent, double maxScrollExtent, double pixels = 0);
    // Only the flag is cleared. The old numbers stay stored and are hidden by the getters until
    // the next attach.
    void detach() { attached_ = false; }
    // Records a position without emitting jumped, so a page that reports its own scrolling here
    // isn't asked to move again.
    void setPixels(double p) { pixels_ = p; }
    void jumpTo(double p);

signals:
    void jumped(double pixels);

private:
    bool attached_ = false;
    double pixels_ = 0, max_ = 0, viewport_ = 0;
};

// A ticker that calls back once per painted frame with the time since it
// was started, until stopped.
class FrameTicker {
public:
    // Tickers are owned as std::unique_ptr of this base, so the destructor has to be virtual for
    // the concrete ticker to be destroyed properly.
    virtual ~FrameTicker() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};
using TickCallback = std::function<void(qint64 elapsedUs)>;
using TickerProvider = std::function<std::unique_ptr<FrameTicker>(TickCallback)>;
// A ticker on a 60 Hz timer, for pages that have no frame clock of their own.
std::unique_ptr<FrameTicker> makeTimerTicker(TickCallback cb);

class CanvasModel;

class EdgeScrollFallbackState {
public:
    // The canvas is kept by reference and must outlive this object. CanvasModel meets that by
    // owning it through fallback_.
    EdgeScrollFallbackState(CanvasModel &canvas, const TickerProvider &provider);
    void start();
    void stop();
    void tick(qint64 elapsedUs);
    // False both when there is no ticker and when the ticker exists but is stopped.
    bool running() const { return ticker_ && ticker_->isActive(); }
    QPointF velocity;

private:
    CanvasModel &canvas_;
    std::unique_ptr<FrameTicker> ticker_;
    // Ticks carry the time since the ticker started, not the time since the last frame, so a
    // frame's length is a difference: ticks at 16000 and 33000 us are 17000 us apart. The first
    // tick has no predecessor to subtract.
    qint64 lastTickUs_ = 0;
    bool firstTick_ = true;
};

class CanvasModel : public QObject {
    Q_OBJECT
public:
    explicit CanvasModel(PictureBundleRef parent, QObject *owner = nullptr);
    ~CanvasModel() override;

    double x() const { return x_; }
    double y() const { return y_; }
    double scale() const { return scale_; }
    double devicePixelRatio() const { return devicePixelRatio_; }
    QSizeF size() const { return size_; }
    QString id() const { return id_; }
    void setId(const QString &id) { id_ = id; }
    QUuid sessionId() const;
    double scrollX() const { return scrollX_; }
    double scrollY() const { return scrollY_; }
    ScrollStyle scrollStyle() const { return scrollStyle_; }
    int edgeScrollEdgeThickness() const { return edgeScrollEdgeThickness_; }
    EdgeScrollState edgeScrollState() const { return edgeScrollState_; }
    bool bumpMouseAvailable() const { return bumpMouseAvailable_; }
    const ViewStyle &lastViewStyle() const { return lastViewStyle_; }
    bool imageOverflow() const { return imageOverflow_; }
    // The controllers live inside the model, so these references are valid only as long as the
    // model is.
    ScrollController &horizontal() { return horizontal_; }
    ScrollController &vertical() { return vertical_; }
    // Null as long as no fallback has been created; the canvas keeps ownership.
    EdgeScrollFallbackState *edgeScrollFallbackState() { return fallback_.get(); }

    QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
    QCoro::Task<void> updateScrollStyle();
    // The style is taken by value because a coroutine can outlive the caller's arguments: its own
    // copy lives in the coroutine frame across a suspension, where a reference could dangle.
    QCoro::Task<void> tryUpdateScrollStyle(int delayMs, std::optional<QString> style);
    void updateScrollPercent();
    void setScrollPercent(double sx, double sy);
    std::pair<QPointF, QPointF> getScrollInfo() const;
    void pushScrollPositionToUI(double xOffset, double yOffset);
    void updateEdgeScrollEdgeThickness(int thickness);
    QCoro::Task<void> initializeEdgeScrollEdgeThickness();
    void initializeEdgeScrollFallback(const TickerProvider &provider);
    QCoro::Task<void> edgeScrollMouse(double px, double py);
    void performEdgeScroll(QPointF v);
    void disableEdgeScroll();
    void cancelEdgeScroll();
    // Sets the state directly from whatever it was and emits no signal.
    void rearmEdgeScroll() { edgeScrollState_ = EdgeScrollState::armed; }
    void moveDesktopMouse(double px, double py);
    void updateLocalCursor();
    void activateLocalCursor();
    void resetOffset();
    QSizeF getSize() const;
    QSizeF updateSize();
    int getDisplayWidth() const;
    int getDisplayHeight() const;
    double getAdjustY() const;
    bool cursorEmbedded() const;
    double leftToEdge() const;
    double rightToEdge() const;
    double topToEdge() const;
    double bottomToEdge() const;
    double tabBarHeight() const;
    double windowBorderWidth() const;
    void clear();
    QCoro::Task<void> setCanvasConfig(int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                      double yCanvas, double scale);
    // Finishes without suspending and yields no value, so a caller must handle the empty result.
    QCoro::Task<std::optional<QString>> getCanvasConfig() { co_return std::nullopt; }

    // The JSON text of the saved canvas.
    static QString canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas, double yCanvas,
                                    double scale);

signals:
    void changed();
    void imageOverflowChanged(bool overflow);

private:
    PictureBundleRef parent_;
    QUuid sessionId_;
    bool sessionIdSet_ = false;
    double x_ = 0, y_ = 0, scale_ = 1, devicePixelRatio_ = 1;
    QSizeF size_;
    QString id_;
    double scrollX_ = 0, scrollY_ = 0;
    ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
    int edgeScrollEdgeThickness_ = 100;
    // Edge scrolling starts inactive, so a fresh canvas is neither armed nor scrolling.
    EdgeScrollState edgeScrollState_ = EdgeScrollState::inactive;
    std::unique_ptr<EdgeScrollFallbackState> fallback_;
    bool bumpMouseAvailable_ = true;
    ViewStyle lastViewStyle_ = ViewStyle::defaultViewStyle();
    // Both start detached and report 0 for each metric until the page attaches its scroll views.
    ScrollController horizontal_, vertical_;
    bool imageOverflow_ = false;
};

} // namespace velmora
