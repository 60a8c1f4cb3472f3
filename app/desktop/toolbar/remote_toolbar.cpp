/*
 * Floats a session's toolbar over the remote picture, docked at one edge of the page at a fraction
 * along it. RemoteToolbar covers the whole page but masks itself to its content; changes of state,
 * edge, fraction or peer data lead to refresh(), which rebuilds bar and handle only when their
 * build key differs and then places them. A drag runs from the grip through DraggableShowHide,
 * which updates the toolbar's preview values for ToolbarDragLayer to paint, and ends in
 * commitPlacement(). The stored place is loaded by syncDockingOptions(), a coroutine that gives
 * way to newer syncs and to drags by means of two counters. Nothing is shown until the state is
 * initialized and a place is ready.
 */
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/instance_services.h"

#include "common/debouncer.h"
#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "desktop/toolbar/control_menu.h"
#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/game_mode_item.h"
#include "desktop/toolbar/keyboard_menu.h"
#include "desktop/toolbar/monitor_menu.h"
#include "desktop/toolbar/more_menu.h"
#include "desktop/toolbar/orvo_toolbar_style.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/widgets/left_click.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr int kAutoHideMs = 5000;
// Window width from which a horizontal bar shows labels: 900 shows them, 899 does not. A bar at
// the left or right edge has none at any width.
constexpr int kLabelsMinWindowWidth = 900;
constexpr int kHandleThickness = 20;
constexpr int kHandleIcon = 20;
// The multi-edge switch and the two drag bounds are local options, shared by the sessions of this
// client. Edge, fraction and drag-x are stored with the peer through its session.
const char *const kMultiEdgeKey = "allow-multi-edge-toolbar-dock";
const char *const kEdgeKey = "remote-menubar-edge";
const char *const kFracKey = "remote-menubar-frac";
// Written only when a drag is committed with multi-edge docking off, but read on every full sync,
// where toolbarRawFraction() gets it beside the fraction.
const char *const kDragXKey = "remote-menubar-drag-x";
const char *const kDragLeftKey = "remote-menubar-drag-left";
const char *const kDragRightKey = "remote-menubar-drag-right";

QColor white70() { return QColor::fromRgbF(1, 1, 1, 0.7); }

// The caller does not wait for the write: the toolbar goes on with the values in memory, and the
// text is there for a write that fails.
void writePeerOption(AppInstance &app, const QUuid &sid, const char *key, const QString &value) {
    runDetached(app.core().sessionPeerOption(sid, QString::fromLatin1(key), value),
                QStringLiteral("Failed to store the toolbar's place: "));
}

} // namespace

// The rounded box of the bar with its items, which scroll along the bar's
// axis when the page is too small for all of them.
class ToolbarBar : public QWidget {
public:
    // The items sit in items_, which the scroll area owns once setWidget() has run; the bar itself
    // paints only the rounded surface behind them. The one-pixel margin leaves room for the border
    // line.
    explicit ToolbarBar(bool horizontal) : horizontal_(horizontal) {
        setObjectName(QStringLiteral("toolbarBar"));
        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(1, 1, 1, 1);
        outer->setSpacing(0);
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        // The bar lies over the session view, whose keys go to the peer:
        // Tab never moves the focus to the bar.
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidgetResizable(true);
        scroll_->setAutoFillBackground(false);
        scroll_->viewport()->setAutoFillBackground(false);
        // Two filters feed eventFilter(): the viewport's for wheel turns and the one on the items
        // for layout requests.
        scroll_->viewport()->installEventFilter(this);
        items_ = new QWidget;
        items_->installEventFilter(this);
        items_->setAutoFillBackground(false);
        row_ = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, items_);
        // A 4-pixel spacer before the first and after the last item.
        row_->setContentsMargins(horizontal ? QMargins(4, 0, 4, 0) : QMargins(0, 4, 0, 4));
        row_->setSpacing(0);
        scroll_->setWidget(items_);
        // The scroll area fills what it holds with the page's (black)
        // background; the bar's own surface must show through.
        items_->setAutoFillBackground(false);
        scroll_->viewport()->setAutoFillBackground(false);
        outer->addWidget(scroll_);
    }
    QBoxLayout *row() const { return row_; }
    QScrollArea *scroll() const { return scroll_; }
    // Hiding the scroll bars does not disable them: their range and value still drive the
    // scrolling, so the wheel can work through this one.
    QScrollBar *axisBar() const { return horizontal_ ? scroll_->horizontalScrollBar() : scroll_->verticalScrollBar(); }
    // The 2 pixels added each way are the outer layout's margins, 1 on each side.
    QSize sizeHint() const override { return items_->sizeHint() + QSize(2, 2); }
    // Lets a layout squeeze the bar along its axis down to 60 pixels, after which the items
    // scroll, but never across it. A horizontal bar with a hint of 502 x 42 has a minimum of 60 x
    // 42.
    QSize minimumSizeHint() const override {
        const QSize all = sizeHint();
        return horizontal_ ? QSize(std::min(all.width(), 60), all.height())
                           : QSize(all.width(), std::min(all.height(), 60));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The scroll area keeps its items' new length to itself; the bar's
        // own layout must learn it.
        if (watched == items_ && event->type() == QEvent::LayoutRequest) updateGeometry();
        // Any wheel turn scrolls along the bar.
        if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
            auto *w = static_cast<QWheelEvent *>(event);
            const QPoint d = w->angleDelta();
            // The axis with the larger turn wins, the vertical one on a tie, so a plain wheel also
            // scrolls a horizontal bar. A usual notch of 120 gives 60 pixels towards the start;
            // setValue() keeps the result within the bar's range.
            const int steps = (std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x()) / 2;
            axisBar()->setValue(axisBar()->value() - steps);
            // Handled here in full, so the scroll area does not act on the same turn a second
            // time.
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp
        // and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, toolbar::ToolbarTheme::surface());
        p.setPen(QPen(toolbar::ToolbarTheme::border(), 1));
        p.drawPath(path);
    }

private:
    bool horizontal_;
    QScrollArea *scroll_;
    QWidget *items_;
    QBoxLayout *row_;
};

namespace {

// The grip: the drag follows its press, moves and release. It holds the
// mouse grab for the whole drag, so it is never hidden while one runs.
class ToolbarGrip : public QWidget {
public:
    ToolbarGrip(DraggableShowHide &handle, RemoteToolbar &toolbar, bool horizontal)
        : handle_(handle), toolbar_(toolbar), horizontal_(horizontal) {
        setObjectName(QStringLiteral("toolbarGrip"));
        setFixedSize(kHandleIcon, kHandleIcon);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    // Positions are passed on in the toolbar's coordinates, which are those of the page, because
    // the drag is worked out against the toolbar's size.
    QPointF toolbarPos(QMouseEvent *e) const { return toolbar_.mapFromGlobal(e->globalPosition()); }
    void mousePressEvent(QMouseEvent *e) override {
        e->accept();
        // Only the left button starts a drag, and a second press while one runs is swallowed.
        // Accepting the event in each handler keeps it from going on to the parent widgets.
        if (e->button() != Qt::LeftButton || dragging_) return;
        dragging_ = true;
        // The press position must be stored before dragStart(), which takes the grab point from
        // it.
        handle_.pointerDown(toolbarPos(e));
        handle_.dragStart();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        e->accept();
        if (dragging_) handle_.dragUpdate(toolbarPos(e));
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        e->accept();
        if (e->button() != Qt::LeftButton || !dragging_) return;
        // Cleared before the call, so that the grip is already out of its drag when the toolbar
        // refreshes from within dragEnd().
        dragging_ = false;
        // The handle may be rebuilt (and this grip with it) by the commit.
        handle_.dragEnd();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QString svg =
            horizontal_ ? QStringLiteral(":/assets/drag_indicator.svg") : QStringLiteral(":/assets/drag_handle.svg");
        p.drawPixmap(0, 0, toolbar::toolbarIcon(svg, {}, white70(), kHandleIcon, devicePixelRatioF()));
    }

private:
    DraggableShowHide &handle_;
    RemoteToolbar &toolbar_;
    bool horizontal_;
    bool dragging_ = false;
};

// The arrow shows which way the bar will move on a click. At the top edge a collapsed bar gets the
// downward arrow, as it opens down into the page, and an open one the upward arrow; the bottom
// edge swaps the two, and left and right do the same sideways.
QString collapseIcon(ToolbarEdge edge, bool collapsed) {
    switch (edge) {
    case ToolbarEdge::top:
        return collapsed ? QStringLiteral(":/assets/expand_more.svg") : QStringLiteral(":/assets/expand_less.svg");
    case ToolbarEdge::right:
        return collapsed ? QStringLiteral(":/assets/chevron_left.svg") : QStringLiteral(":/assets/chevron_right.svg");
    case ToolbarEdge::bottom:
        return collapsed ? QStringLiteral(":/assets/expand_less.svg") : QStringLiteral(":/assets/expand_more.svg");
    case ToolbarEdge::left:
        return collapsed ? QStringLiteral(":/assets/chevron_right.svg") : QStringLiteral(":/assets/chevron_left.svg");
    }
    return {};
}

} // namespace

// The landing rectangle of a drag and the dragged copy of the handle, over
// the whole page; every pointer event goes through it.
class ToolbarDragLayer : public QWidget {
public:
    explicit ToolbarDragLayer(RemoteToolbar &toolbar) : QWidget(&toolbar), toolbar_(toolbar) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QPixmap ghost;
    // Top left corner of the ghost in page coordinates: the pointer less the point where the
    // handle was grabbed.
    QPointF ghostAt;

protected:
    void paintEvent(QPaintEvent *) override {
        if (!toolbar_.dragging()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto pe = toolbar_.previewEdge();
        const auto pf = toolbar_.previewFraction();
        // Both values are empty outside a drag and are set together at its start; with either
        // missing, no landing rectangle is drawn.
        if (pe && pf) {
            const QSizeF size = toolbarSizeForEdge(*pe, toolbar_.measuredSize());
            // Uses the same offset function as RemoteToolbar::place(), so the rectangle stands
            // where the toolbar will be put on release, as long as its size stays the same.
            const QPointF at = toolbarOffsetForEdge(*pe, QSizeF(this->size()), size, *pf);
            const QColor primary = toolbar_.app().theme().currentLook().details.primary;
            QPainterPath path;
            path.addRoundedRect(QRectF(at, size), 6, 6);
            p.fillPath(path, withAlpha(primary, 0.10));
            p.setPen(QPen(withAlpha(primary, 0.55), 1.5));
            p.drawPath(path);
        }
        if (!ghost.isNull()) p.drawPixmap(ghostAt, ghost);
    }

private:
    RemoteToolbar &toolbar_;
};

// ---------------------------------------------------------------- handle

DraggableShowHide::DraggableShowHide(RemoteToolbar &toolbar, ToolbarEdge edge, bool multiEdge, QWidget *parent)
    : QWidget(parent), toolbar_(toolbar), edge_(edge), multiEdge_(multiEdge) {
    setObjectName(QStringLiteral("toolbarHandle"));
    // The bounds are read once per handle, so a change of the stored values takes effect with the
    // next rebuild.
    dragLeft_ = readDragBound(kDragLeftKey, 0.0);
    dragRight_ = readDragBound(kDragRightKey, 1.0);
    const bool horizontal = isHorizontalEdge(edge);
    auto *box = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    box->setContentsMargins(horizontal ? QMargins(6, 0, 6, 0) : QMargins(0, 6, 0, 6));
    box->setSpacing(4);
    grip_ = new ToolbarGrip(*this, toolbar, horizontal);
    box->addWidget(grip_, 0, Qt::AlignCenter);
    // While the bar is collapsed the handle is all that shows, so it carries its own monitor
    // button.
    if (toolbar.state().collapse() && toolbar.ffi())
        box->addWidget(new toolbar::MinimizedMonitorSwitchButton(toolbar.config().id, *toolbar.ffi()), 0,
                       Qt::AlignCenter);

    StateGlobal &window = toolbar.app().stateGlobal();
    // The button callbacks hold a guarded pointer and do nothing once the toolbar is gone.
    QPointer<RemoteToolbar> tb(&toolbar);
    auto *full = new toolbar::HandleButton([tb] {
        if (tb) tb->setFullscreen(!tb->app().stateGlobal().fullscreen());
    });
    full->setObjectName(QStringLiteral("toolbarFullscreen"));
    const UiServices ui = toolbar.ui();
    const std::function<QString(const QString &)> tr = [ui](const QString &k) { return ui.tr(k); };
    auto showFullscreen = [full, tr](bool on) {
        full->setIcon(on ? QStringLiteral(":/assets/fullscreen_exit.svg") : QStringLiteral(":/assets/fullscreen.svg"),
                      tr(on ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")));
    };
    // Called once directly for the present state; the subscription below then follows the changes.
    showFullscreen(window.fullscreen());
    window.fullscreen.subscribe(full, showFullscreen);
    fullscreenButton_ = full;
    box->addWidget(full, 0, Qt::AlignCenter);

    // Read once for icon and tooltip. The collapse flag is part of the toolbar's build key, so a
    // switch makes a new handle with the other icon.
    const bool collapsed = toolbar.state().collapse();
    auto *collapse = new toolbar::HandleButton([tb] {
        if (tb && tb->ffi())
            runDetached(tb->state().switchCollapse(tb->ffi()->sessionId()),
                        QStringLiteral("Failed to switch the toolbar: "));
    });
    collapse->setObjectName(QStringLiteral("toolbarCollapse"));
    collapse->setIcon(collapseIcon(edge, collapsed),
                      tr(collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")));
    collapseButton_ = collapse;
    box->addWidget(collapse, 0, Qt::AlignCenter);
    // Fixed only across the bar's axis; along it the handle takes the length its buttons need.
    if (horizontal) setFixedHeight(kHandleThickness);
    else setFixedWidth(kHandleThickness);
}

// Returns the stored bound. If the text is missing or not a number, it stores the fallback and
// returns it, so the first handle ever built leaves both bounds written.
double DraggableShowHide::readDragBound(const char *key, double fallback) {
    const QString k = QString::fromLatin1(key);
    if (auto v = parseToolbarNumber(toolbar_.app().core().mainGetLocalOption(k))) return *v;
    runDetached(toolbar_.app().core().mainSetLocalOption(k, toolbarFractionText(fallback)),
                QStringLiteral("Failed to store the toolbar's drag bound: "));
    return fallback;
}

void DraggableShowHide::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rounded on the two corners away from the edge the toolbar docks at.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double k = 5;
    // A corner is round only if both sides meeting there are free. At the top edge roundTop is
    // false, so the upper radii are 0 and the lower ones 5; at the left edge both left radii are 0
    // and both right ones 5.
    const bool roundTop = edge_ == ToolbarEdge::bottom || edge_ == ToolbarEdge::left || edge_ == ToolbarEdge::right;
    const bool roundBottom = edge_ == ToolbarEdge::top || edge_ == ToolbarEdge::left || edge_ == ToolbarEdge::right;
    const bool roundLeft = edge_ != ToolbarEdge::left;
    const bool roundRight = edge_ != ToolbarEdge::right;
    const double tl = roundTop && roundLeft ? k : 0, tr = roundTop && roundRight ? k : 0;
    const double bl = roundBottom && roundLeft ? k : 0, br = roundBottom && roundRight ? k : 0;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // With a radius of 0 the curve starts and ends in the corner itself, which leaves it square.
    path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + tl);
    path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
    p.fillPath(path, toolbar::ToolbarTheme::surface());
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15), 1));
    p.drawPath(path);
}

void DraggableShowHide::pointerDown(QPointF pos) { pointerDownPos_ = pos; }

// Fixes, once per drag, where on the toolbar the pointer holds it: the pointer's position less the
// toolbar's top left corner. With the bar starting at x = 300 and a press at x = 420, the distance
// along a horizontal edge is 120. Later calls return at once, so the grip point does not drift as
// the preview moves.
void DraggableShowHide::ensureDragGrabOffset(QPointF pos) {
    if (grabOffset_) return;
    const QSizeF window = QSizeF(toolbar_.size());
    const ToolbarEdge current = toolbar_.edge();
    // The size is kept for the whole drag, so every move is worked out with the length the toolbar
    // had at the start.
    dragToolbarSize_ = toolbarSizeForEdge(current, toolbar_.measuredSize());
    grabOffset_ = pos - toolbarOffsetForEdge(current, window, *dragToolbarSize_, toolbar_.fraction());
    grabDistance_ = isHorizontalEdge(current) ? grabOffset_->x() : grabOffset_->y();
}

// Must run after each drag: a grab offset left over would make ensureDragGrabOffset() skip the
// next one.
void DraggableShowHide::resetDragTracking() {
    pointerDownPos_.reset();
    grabOffset_.reset();
    grabDistance_.reset();
    dragToolbarSize_.reset();
}

void DraggableShowHide::dragStart() {
    // Marks the drag so that a place still being loaded is not applied over it.
    toolbar_.markToolbarDragEpoch();
    if (pointerDownPos_) ensureDragGrabOffset(*pointerDownPos_);
    // Without a recorded press the handle's centre serves as the grab point.
    const QPointF at = pointerDownPos_.value_or(QPointF(mapTo(&toolbar_, rect().center())));
    // The grabbed point within the handle. With the handle at (400, 40) and a press at (410, 50)
    // it is (10, 10), and the copy is later drawn that much up and left of the pointer.
    const QPointF grabInHandle = at - QPointF(mapTo(&toolbar_, QPoint(0, 0)));
    const QPixmap image = grab();
    toolbar_.dragging.set(true);
    // The preview starts at the present place, so a press and release without a move commits the
    // place the toolbar already has.
    toolbar_.previewEdge.set(toolbar_.edge());
    toolbar_.previewFraction.set(toolbar_.fraction());
    toolbar_.beginDragImage(image, grabInHandle, at, multiEdge_);
}

// Turns a pointer position into a preview edge and fraction. Edge first, since the toolbar's size,
// its axis and the bounds of the fraction all depend on it. Nothing is stored here; dragEnd()
// commits the last preview.
void DraggableShowHide::dragUpdate(QPointF pos) {
    ensureDragGrabOffset(pos);
    const QSizeF window = QSizeF(toolbar_.size());
    const ToolbarEdge e = nearestToolbarEdge(pos, window, multiEdge_, toolbar_.edge(), toolbar_.previewEdge());
    toolbar_.previewEdge.set(e);
    const QSizeF size = toolbarSizeForEdge(e, dragToolbarSize_);
    const bool horizontal = isHorizontalEdge(e);
    // The grab distance was measured at the edge the drag began on, so it is held within the
    // length at the new edge: 500 on a length of 400 counts as 400, and a negative distance as 0.
    const double g = std::min(std::max(grabDistance_.value_or(0.0), 0.0), horizontal ? size.width() : size.height());
    double f;
    if (horizontal) {
        f = fractionForAlignedDrag(pos.x(), g, dragLeft_, window.width(), dragRight_, size.width());
    } else {
        const auto [lo, hi] = fractionBoundsForEdge(e, dragLeft_, dragRight_);
        f = fractionForAlignedDrag(pos.y(), g, lo, window.height(), hi, size.height());
    }
    toolbar_.previewFraction.set(f);
    toolbar_.moveDragImage(pos);
}

// The order matters. The preview is copied before it is cleared, and the drag must be over for
// refresh() to rebuild and place the toolbar again.
void DraggableShowHide::dragEnd() {
    const auto pe = toolbar_.previewEdge();
    const auto pf = toolbar_.previewFraction();
    // Taken out of the object first, because the calls below can replace this handle.
    RemoteToolbar &toolbar = toolbar_;
    const bool multiEdge = multiEdge_;
    toolbar.previewEdge.set(std::nullopt);
    toolbar.previewFraction.set(std::nullopt);
    resetDragTracking();
    toolbar.markToolbarDragEpoch();
    // Before the flag drops: clearing it refreshes the toolbar, which may build new content with
    // its own shadow, and taking the effect off after that would strip the shadow.
    toolbar.endDragImage();
    toolbar.dragging.set(false);
    // Only queues a sync; it runs from the event loop, after the commit below has put the new
    // place in the cache.
    toolbar.syncDockingOptionsAfterDragIfNeeded();
    if (!pe || !pf) return;
    // May rebuild the handle: nothing of this object is used after it.
    toolbar.commitPlacement(*pe, *pf, multiEdge);
}

// ---------------------------------------------------------------- toolbar

RemoteToolbar::RemoteToolbar(AppInstance &app, RemoteToolbarConfig config, QWidget *parent)
    : QWidget(parent), app_(app), config_(std::move(config)), ffi_(config_.ffi) {
    setObjectName(QStringLiteral("remoteToolbar"));
    ui_ = uiServicesOfCore(app_.core());
    // The disconnect closes this session's tab in the window's tab controller.
    QPointer<FFI> bundle = ffi_;
    ui_.closeConnection = [bundle] {
        if (bundle) bundle->closeConnection();
    };
    // The object's address makes the key differ between toolbars alive at the same time; the
    // destructor uses it to unregister.
    registrationKey_ = QStringLiteral("remote-toolbar-") + QString::number(quintptr(this), 16);
    dragLayer_ = new ToolbarDragLayer(*this);
    dragLayer_->hide();

    // A rebuilt toolbar of a known session takes its last place at once.
    const auto cached = ToolbarDockingCache::of(app_).find(sessionIdText());
    const bool multi = mainGetLocalBoolOptionSync(app_, QString::fromLatin1(kMultiEdgeKey));
    // The place was chosen with multi-edge docking on and the option is now off, so the cached
    // edge may no longer be allowed. It is not shown; the forced sync picks a place at the top
    // edge instead.
    const bool mismatch = cached && cached->multiEdge && !multi;
    if (cached && !mismatch) {
        edge.set(cached->edge);
        fraction.set(cached->fraction);
        multiEdge.set(multi);
        ready.set(true);
    }
    const bool force = !cached || mismatch;
    QPointer<RemoteToolbar> self(this);
    // Started from the event loop, once the constructor has finished and its subscriptions are in
    // place.
    QTimer::singleShot(0, this, [this, force] { runDetached(start(force), QStringLiteral("toolbar: ")); });

    debouncerHide_ = std::make_unique<Debouncer>(config_.clock, kAutoHideMs, [self] {
        if (self) self->debouncerHideProc();
    });
    if (config_.registerPointerOverImage)
        config_.registerPointerOverImage(registrationKey_, [self](bool over) {
            if (!self) return;
            // Movement over the picture arms the hiding; the flag set next is read only when the
            // delay has run out, so leaving the picture before then keeps the bar open.
            if (over) self->triggerAutoHide();
            self->pointerOverImage_ = over;
        });

    auto again = [this](const auto &) { refresh(); };
    ToolbarState &s = state();
    s.collapse.subscribe(this, again);
    s.hide.subscribe(this, again);
    s.initialized.subscribe(this, again);
    edge.subscribe(this, again);
    fraction.subscribe(this, again);
    ready.subscribe(this, again);
    multiEdge.subscribe(this, again);
    // Only the end of a drag refreshes. Rebuilds held back while it ran are made up for here.
    dragging.subscribe(this, [this](const bool &on) {
        if (!on) refresh();
    });
    previewEdge.subscribe(this, [this](const auto &) { dragLayer_->update(); });
    previewFraction.subscribe(this, [this](const auto &) { dragLayer_->update(); });
    // The build key holds the peer's platform, which may become known only after the bar was first
    // built.
    if (ffi_) connect(&ffi_->ffiModel(), &FfiModel::changed, this, [this] { refresh(); });
    // Its place and flags live in the state: the bar is built again in the
    // new words where it stood.
    onRebuild(this, [this] {
        // Without a remembered key refresh() cannot find the content up to date and builds it
        // anew.
        built_.reset();
        refresh();
    });
    refresh();
}

RemoteToolbar::~RemoteToolbar() {
    // Syncs in flight drop their results.
    ++syncGeneration_;
    if (config_.removePointerOverImage) config_.removePointerOverImage(registrationKey_);
}

QString RemoteToolbar::sessionIdText() const {
    return ffi_ ? ffi_->sessionId().toString(QUuid::WithoutBraces) : QString();
}

// Loads the place first and then the toolbar state. Each wait may outlive the toolbar, so the
// guarded pointer is checked before a member is used again.
QCoro::Task<void> RemoteToolbar::start(bool force) {
    QPointer<RemoteToolbar> self(this);
    QCoro::Task<void> sync = syncDockingOptions(force);
    co_await std::move(sync);
    if (!self || !self->ffi_) co_return;
    // The shared pointer keeps the state alive while init() runs, even if the toolbar is deleted
    // meanwhile.
    std::shared_ptr<ToolbarState> s = config_.state;
    QCoro::Task<void> init = s->init(ffi_->sessionId());
    co_await std::move(init);
}

void RemoteToolbar::updateConfiguration() {
    QPointer<RemoteToolbar> self(this);
    QTimer::singleShot(0, this, [this] { runDetached(syncDockingOptions(false), QStringLiteral("toolbar: ")); });
}

void RemoteToolbar::triggerAutoHide() { debouncerHide_->run(); }

void RemoteToolbar::debouncerHideProc() {
    ToolbarState &s = state();
    // A pinned bar stays open. The pin is read when the delay ends, so pinning in the meantime
    // still counts.
    if (s.pin()) return;
    // Collapsed in memory only: the stored choice stays the user's.
    if (!s.collapse() && pointerOverImage_ && !dragging()) s.collapse.set(true);
}

void RemoteToolbar::setFullscreen(bool on) { app_.stateGlobal().setFullscreen(on); }

// Remembers that a sync is owed. With no drag running it is queued at once; otherwise dragEnd()
// queues it.
void RemoteToolbar::deferDockingOptionsSync() {
    syncPending_ = true;
    if (!dragging()) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
    if (!syncPending_) return;
    QTimer::singleShot(0, this, [this] { runDetached(syncDockingOptions(false), QStringLiteral("toolbar: ")); });
}

// Loads edge and fraction from the cache or the peer's options and applies them. Each call takes a
// new generation number and so retires the ones still waiting. Without force, a cached place made
// under the same multi-edge setting is left alone.
QCoro::Task<void> RemoteToolbar::syncDockingOptions(bool force) {
    QPointer<RemoteToolbar> self(this);
    const int generation = ++syncGeneration_;
    if (dragging()) {
        deferDockingOptionsSync();
        co_return;
    }
    // Changes at the start and end of each drag, so a drag that both began and ended during the
    // reads below is noticed too.
    const int epoch = dragEpoch_;
    const bool multi = mainGetLocalBoolOptionSync(app_, QString::fromLatin1(kMultiEdgeKey));
    if (!ffi_) co_return;
    const QString sid = sessionIdText();
    const QUuid uuid = ffi_->sessionId();
    const auto entry = ToolbarDockingCache::of(app_).find(sid);
    // With neither a cached place nor the peer's info there is nothing to go by yet. The toolbar
    // stays not ready, and so hidden, until a later sync succeeds.
    if (!entry && !ffi_->ffiModel().pi.infoReceived) co_return;
    const bool cachedMulti = entry ? entry->multiEdge : multiEdge();
    if (!force && entry && multi == cachedMulti) {
        syncPending_ = false;
        co_return;
    }
    VelmoraImpl &core = app_.core();
    // Asked after each wait. The pointer is tested first because the generation is a member and
    // must not be read from a deleted toolbar.
    auto current = [&] { return self && generation == syncGeneration_; };

    QCoro::Task<std::optional<QString>> fracRead = core.sessionGetOption(uuid, QString::fromLatin1(kFracKey));
    const std::optional<QString> fracAnswer = co_await std::move(fracRead);
    QString fracText = fracAnswer.value_or(QString());
    if (!current()) co_return;
    QCoro::Task<std::optional<QString>> dragXRead = core.sessionGetOption(uuid, QString::fromLatin1(kDragXKey));
    const std::optional<QString> dragXAnswer = co_await std::move(dragXRead);
    const QString dragX = dragXAnswer.value_or(QString());
    if (!current()) co_return;

    ToolbarEdge e = ToolbarEdge::top;
    bool fromCache = false;
    // With multi-edge docking off the toolbar always stands at the top, whatever edge is stored.
    if (!multi) {
        e = ToolbarEdge::top;
    } else if (force || cachedMulti || !entry) {
        QCoro::Task<std::optional<QString>> edgeRead = core.sessionGetOption(uuid, QString::fromLatin1(kEdgeKey));
        const std::optional<QString> edgeAnswer = co_await std::move(edgeRead);
        const QString edgeText = edgeAnswer.value_or(QString());
        if (!current()) co_return;
        e = parseToolbarEdge(edgeText);
    } else {
        // Placed while only the top edge was allowed; the place stays.
        e = entry->edge;
        fracText = toolbarFractionText(entry->fraction);
        fromCache = true;
    }
    const QString raw = toolbarRawFraction(e, dragX, multi, fracText);
    const double dragLeft =
        parseToolbarNumber(core.mainGetLocalOption(QString::fromLatin1(kDragLeftKey))).value_or(0.0);
    const double dragRight =
        parseToolbarNumber(core.mainGetLocalOption(QString::fromLatin1(kDragRightKey))).value_or(1.0);
    const auto [lower, upper] = fractionBoundsForEdge(e, dragLeft, dragRight);
    // A missing or unreadable fraction counts as 0.5 before the bounds are applied.
    const double f = clampToolbarFraction(parseToolbarNumber(raw).value_or(0.5), lower, upper);

    if (!current()) co_return;
    // The user's drag wins over what was read before it: the result is dropped and a fresh sync is
    // queued.
    if (dragging() || epoch != dragEpoch_) {
        deferDockingOptionsSync();
        co_return;
    }
    edge.set(e);
    fraction.set(f);
    multiEdge.set(multi);
    // Set last, so that a toolbar shown for the first time already has its edge and fraction.
    ready.set(true);
    ToolbarDockingCache::of(app_).put(sid, {e, f, multi});
    syncPending_ = false;
    // A first load with multi-edge docking on keeps the stored texts as they are.
    if (!multi || fromCache) {
        writePeerOption(app_, uuid, kEdgeKey, toolbarEdgeName(e));
        writePeerOption(app_, uuid, kFracKey, toolbarFractionText(f));
    }
}

// Takes over the place of a finished drag in memory, in the cache and in the peer's options. The
// cache entry carries the multi-edge setting the handle was built with, so if the option changed
// during the drag, the next sync sees the difference and corrects the place.
void RemoteToolbar::commitPlacement(ToolbarEdge e, double f, bool multiEdgeAtHandle) {
    edge.set(e);
    fraction.set(f);
    ToolbarDockingCache::of(app_).put(sessionIdText(), {e, f, multiEdgeAtHandle});
    if (!ffi_) return;
    const QUuid sid = ffi_->sessionId();
    writePeerOption(app_, sid, kEdgeKey, toolbarEdgeName(e));
    writePeerOption(app_, sid, kFracKey, toolbarFractionText(f));
    if (!multiEdgeAtHandle) writePeerOption(app_, sid, kDragXKey, toolbarFractionText(f));
    refresh();
}

bool RemoteToolbar::event(QEvent *e) {
    // At this moment parentWidget() is still the old parent; after the change the filter goes on
    // the new one, whose size the toolbar follows.
    if (e->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
    if (e->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        refresh();
    }
    return QWidget::event(e);
}

bool RemoteToolbar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) refresh();
    // A button of the bar that comes, goes or changes its size: the bar takes
    // its new length where it stands.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        QPointer<RemoteToolbar> self(this);
        // The filter runs before the content has handled the request, so placing waits for the
        // event loop, when the new size hint can be read.
        QTimer::singleShot(0, this, [self] {
            if (self) self->place();
        });
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the widget in line with its state and may be called at any time and repeatedly. Unchanged
// content is only placed again, and with the bar open each call also arms the automatic hiding.
void RemoteToolbar::refresh() {
    if (parentWidget() && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
    ToolbarState &s = state();
    const bool visible = s.initialized() && ready() && !s.hide();
    if (!visible) {
        // Nothing shown: every pointer event goes to the image below.
        if (content_ && !dragging()) content_->hide();
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        return;
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const QWidget *win = window();
    const bool labels = isHorizontalEdge(edge()) && win && win->width() >= kLabelsMinWindowWidth;
    BuildKey key;
    key.collapse = s.collapse();
    key.edge = edge();
    key.multiEdge = multiEdge();
    key.labels = labels;
    if (ffi_) {
        key.platform = ffi_->ffiModel().pi.platform;
        key.remoteDesktop = ffi_->connType() == ConnType::defaultConn;
    }
    // The handle holds the mouse while a drag runs: it is rebuilt after.
    if (!dragging() && (!built_ || !(*built_ == key))) rebuildContent(key);
    if (content_) content_->show();
    place();
    if (!s.collapse() && !dragging()) triggerAutoHide();
}

QColor RemoteToolbar::menuBorder() const { return app_.theme().color().toolbarBorder; }

void RemoteToolbar::rebuildContent(const BuildKey &key) {
    if (content_) {
        content_->hide();
        // Deleted later, not at once: a click on one of its own buttons may have led here, and
        // that button's handler can still be running.
        content_->deleteLater();
    }
    labels_ = key.labels;
    const bool horizontal = isHorizontalEdge(key.edge);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("remote_toolbar_root"));
    content_->installEventFilter(this);
    // Bar and handle float over the picture at elevation 3, their shadow in
    // the look's shadow colour.
    auto *shadow = new QGraphicsDropShadowEffect(content_);
    QColor shadowColour = app_.theme().color().toolbarShadow;
    shadowColour.setAlphaF(0.35);
    shadow->setColor(shadowColour);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    content_->setGraphicsEffect(shadow);
    // Bar and handle stack across the bar's axis; the handle points away
    // from the edge (below the bar at the top, above it at the bottom, ...).
    auto *box = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, content_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    handle_ = new DraggableShowHide(*this, key.edge, key.multiEdge);
    bar_ = key.collapse ? nullptr : buildToolbar(horizontal);
    const bool handleFirst = key.edge == ToolbarEdge::bottom || key.edge == ToolbarEdge::right;
    if (handleFirst) box->addWidget(handle_, 0, Qt::AlignCenter);
    if (bar_) box->addWidget(bar_, 0, Qt::AlignCenter);
    if (!handleFirst) box->addWidget(handle_, 0, Qt::AlignCenter);
    built_ = key;
    content_->show();
    // Newly made content lies on top of its siblings, so the drag layer has to be lifted above it
    // again.
    dragLayer_->raise();
}

QWidget *RemoteToolbar::buildToolbar(bool horizontal) {
    using namespace toolbar;
    auto *bar = new ToolbarBar(horizontal);
    OrvoToolbarLabels::set(bar, labels_);
    QBoxLayout *row = bar->row();
    const UiServices ui = ui_;
    const std::function<QString(const QString &)> tr = [ui](const QString &k) { return ui.tr(k); };
    bool lastWasDivider = false;
    auto add = [&](QWidget *w) {
        // A builder may yield no widget. The divider flag is then left as it was, so an empty
        // group does not lead to two dividers in a row.
        if (!w) return;
        row->addWidget(w, 0, Qt::AlignCenter);
        lastWasDivider = false;
    };
    // A divider separates two groups; with nothing between, one stands for both.
    auto addDivider = [&] {
        if (lastWasDivider) return;
        add(new OrvoToolbarDivider(horizontal));
        // Set after add(), which clears the flag for whatever it adds.
        lastWasDivider = true;
    };
    add(buildPinMenu(state(), tr));
    addDivider();
    if (ffi_) add(new MainMonitorSwitchButton(config_.id, *ffi_));
    if (ffi_) add(buildMobileActionMenu(*ffi_, tr));
    if (ffi_) add(new MonitorMenu(config_.id, *ffi_, edge()));
    if (ffi_) add(new ControlMenu(config_.id, *ffi_));
    if (ffi_) {
        QPointer<RemoteToolbar> self(this);
        add(new DisplayMenu(config_.id, *ffi_, [self](bool on) {
            if (self) self->setFullscreen(on);
        }));
    }
    // For other connection types both entries and their divider drop out, and the divider below
    // follows the display menu directly.
    if (ffi_ && ffi_->connType() == ConnType::defaultConn) {
        add(new KeyboardMenu(config_.id, *ffi_, config_.recoverKeyboard));
        addDivider();
        add(new GameModeItem(*ffi_, config_.reassertKeyboardGrab, !horizontal));
    }
    addDivider();
    if (ffi_) {
        add(new VoiceCallMenu(*ffi_));
        add(new RecordMenu(*ffi_));
        add(new MoreMenu(*ffi_));
    }
    row->addSpacing(12);
    QPointer<RemoteToolbar> self(this);
    add(buildCloseMenu(
        [self] {
            if (self) self->onCloseMenu();
        },
        tr));
    // Done last: findChildren() finds only the buttons already put into the bar.
    for (auto *b : bar->findChildren<IconMenuButton *>()) b->syncLabels();
    for (auto *b : bar->findChildren<IconSubmenuButton *>()) b->syncLabels();
    return bar;
}

void RemoteToolbar::onCloseMenu() {
    // The lambda captures nothing and takes the pointer as a parameter. A parameter is copied into
    // the coroutine and survives its waits, while captures would be lost with the lambda when this
    // method returns.
    auto run = [](QPointer<RemoteToolbar> self) -> QCoro::Task<void> {
        bool cancelled = false;
        if (self && self->config_.closeCancelled) {
            QCoro::Task<bool> ask = self->config_.closeCancelled();
            cancelled = co_await std::move(ask);
        }
        // Checked again after the wait, as the toolbar may have gone while the question was open.
        // Without a question set, the disconnect goes ahead directly.
        if (self && !cancelled && self->ui_.closeConnection) self->ui_.closeConnection();
    };
    runDetached(run(QPointer<RemoteToolbar>(this)), QStringLiteral("Failed to disconnect: "));
}

void RemoteToolbar::place() {
    if (!content_) return;
    const QSize area = size();
    // Never larger than the page. A hint of 1200 x 62 on a page 1000 wide gives 1000, and the bar
    // scrolls its items within that.
    const QSize want = content_->sizeHint().boundedTo(area);
    content_->resize(want);
    const QPointF at = toolbarOffsetForEdge(edge(), QSizeF(area), QSizeF(want), fraction());
    content_->move(at.toPoint());
    dragLayer_->setGeometry(rect());
    // During a drag the mask stays off and the measured size keeps its value from before, which
    // the landing rectangle is drawn with.
    if (dragging()) return;
    // Limits the toolbar to its content's rectangle; elsewhere the page below shows and gets the
    // mouse.
    setMask(content_->geometry());
    const QSizeF measured(content_->size());
    if (measuredSize() != std::optional<QSizeF>(measured)) measuredSize.set(measured);
}

void RemoteToolbar::beginDragImage(const QPixmap &handleImage, QPointF grabInHandle, QPointF pos, bool freeMove) {
    // The content stays (its grip holds the mouse) but paints nothing; only
    // the dragged copy and the landing rectangle move.
    ghostEffect_ = new QGraphicsOpacityEffect;
    ghostEffect_->setOpacity(0);
    // The content takes over the effect and deletes the one it had, here the shadow.
    if (content_) content_->setGraphicsEffect(ghostEffect_);
    // The copy and the landing rectangle may appear anywhere on the page, which the mask would cut
    // off. place() sets it again after the drag.
    clearMask();
    dragGrab_ = grabInHandle;
    dragStartPos_ = pos;
    freeMove_ = freeMove;
    dragLayer_->ghost = handleImage;
    dragLayer_->ghostAt = pos - grabInHandle;
    dragLayer_->setGeometry(rect());
    dragLayer_->show();
    dragLayer_->raise();
    dragLayer_->update();
}

void RemoteToolbar::moveDragImage(QPointF pos) {
    // Off multi-edge docking the copy moves only sideways.
    const QPointF p = freeMove_ ? pos : QPointF(pos.x(), dragStartPos_.y());
    dragLayer_->ghostAt = p - dragGrab_;
    dragLayer_->update();
}

void RemoteToolbar::endDragImage() {
    if (content_) content_->setGraphicsEffect(nullptr);
    // Removing the effect from the content has deleted it, so the pointer must not be kept.
    ghostEffect_ = nullptr;
    dragLayer_->ghost = QPixmap();
    dragLayer_->hide();
}

} // namespace velmora
