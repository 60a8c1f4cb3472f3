/*
 * Shows the remote picture and picks the local pointer's shape over it. Changes of the canvas, the
 * cursor or the widget's size lead to rebuild(), which reads the models afresh, places the frame
 * or the display textures, and puts the picture either directly in this widget or in the scroll
 * frame. The placements it leaves behind serve later events: a texture's new frame repaints its
 * rectangle, and pointer moves find the display below them. The pointer's shape and scale are
 * worked out by free functions from plain facts that the widget collects.
 */
#include "desktop/session/image_paint.h"

#include "platform/rx.h"

#include "common/shared_state.h"
#include "common/widgets/gestures.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/scroll_frame.h"
#include "desktop/session/session_image_view.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

FilterQuality imageFilterQuality(double scale) {
    if (std::abs(scale - 1) <= 0.001) return FilterQuality::none;
    return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

FilterQuality textureFilterQuality(const QString &viewStyle) {
    return viewStyle == QLatin1String("original") ? FilterQuality::none : FilterQuality::low;
}

// The test !(scale > 0) also turns away a NaN scale, which scale <= 0 would let through.
void ImagePainter::paint(QPainter &painter) const {
    if (image.isNull() || std::isnan(x) || std::isnan(y) || !(scale > 0)) return;
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, imageFilterQuality(scale) != FilterQuality::none);
    // The painter is already scaled, so the offset is cut to whole image pixels, not view pixels:
    // x 10.7 at scale 2 lands at 20, not 21.
    painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), image);
    painter.restore();
}

// Must cut the offset just as paint() does, or the rectangle would drift from the drawn pixels: x
// 10.7, r.x() 5 and scale 2 give 30.
QRectF ImagePainter::placeOf(const QRectF &r) const {
    return QRectF((std::trunc(x) + r.x()) * scale, (std::trunc(y) + r.y()) * scale, r.width() * scale,
                  r.height() * scale);
}

double linuxCorrected(double value, bool peerIsLinux, double displayScale) {
    return peerIsLinux && displayScale > 1 ? value / displayScale : value;
}

// The order of the tests is the priority. A game that captures the mouse hides the pointer even
// without keyboard control, while the arrow for a game's cursor or pause comes before an embedded
// cursor or relative mouse mode. The forbidden sign is left for a pointer over the image that no
// earlier rule claimed.
PointerShape pointerShapeFor(const PointerShapeFacts &f) {
    if (!f.pointerOverImage) return PointerShape::inherit;
    if (f.gameCapturesMouse) return PointerShape::hidden;
    if (f.keyboardEnabled && f.gameCursorOrPausedWaiting) return PointerShape::basicArrow;
    if (f.cursorEmbedded || f.relativeMouse) return PointerShape::hidden;
    if (f.keyboardEnabled) return f.remoteCursorMoved ? PointerShape::hidden : PointerShape::remoteCursor;
    return PointerShape::forbidden;
}

// With a display scale of 2, a value of 1 becomes 2 for a Mac OS peer and 0.5 for a Linux one.
// Scales below 1 count as 1, so the correction never works the other way round.
double displayCursorScale(double v, const CursorScaleFacts &f) {
    if (f.allDisplays || f.noDisplayShown) return v;
    const double s = std::max(1.0, f.firstShownDisplayScale);
    if (f.platform == QLatin1String("Mac OS")) return v * s;
    if (f.platform == QLatin1String("Linux")) return v / s;
    return v;
}

// A zoomed cursor follows the canvas scale and is not divided by the device pixel ratio; an
// unzoomed one is, apart from the Mac OS case that returns 1. The original view style counts as
// unzoomed even with the option on.
double desktopCursorScale(const CursorScaleFacts &f) {
    const bool zoomed = f.zoomCursor && f.viewStyle != QLatin1String("original");
    if (!f.zoomCursor && f.platform == QLatin1String("Mac OS") &&
        (f.viewStyle == QLatin1String("adaptive") || f.viewStyle == QLatin1String("custom")))
        return 1;
    if (f.platform == QLatin1String("Linux") && f.allDisplays) {
        // With all displays shown there is no single display to correct by, so the one last found
        // under the pointer counts. Tracked scale 2 and pixel ratio 1.5 give about 0.33 unzoomed;
        // canvas scale 0.5 gives 0.25 zoomed.
        const double tracked = f.trackedDisplayScale > 0 ? f.trackedDisplayScale : 1;
        return zoomed ? f.scale / tracked : 1 / tracked / f.devicePixelRatio;
    }
    return zoomed ? displayCursorScale(f.scale, f) : displayCursorScale(1, f) / f.devicePixelRatio;
}

// ---------------------------------------------------------------- the view

namespace {

// Null when nothing is registered under the peer's tag; callers test for it and keep their
// default.
template <typename State> typename State::Observable *sharedState(FFI &ffi, const QString &peerId) {
    RegistryTags tags(ffi.instance().registry());
    return tags.lookup<typename State::Observable>(State::tag(peerId));
}

} // namespace

ImagePaint::ImagePaint(FFI &ffi, QString peerId, RawPointerMouseRegion *region, RawTouchGestureDetectorRegion *gestures,
                       std::function<bool()> cursorOverImage, QWidget *parent, ImagePaintLook look)
    : QWidget(parent), ffi_(ffi), peerId_(std::move(peerId)), look_(look), region_(region),
      frame_(gestures ? static_cast<QWidget *>(gestures) : region), cursorOverImage_(std::move(cursorOverImage)),
      picture_(new SessionImageView(*ffi.imageModel(), *ffi.canvasModel())),
      scrollFrame_(new ScrollFrame(ffi.canvasModel()->horizontal(), ffi.canvasModel()->vertical(), this)) {
    setObjectName(QStringLiteral("imagePaint"));
    scrollFrame_->hide();
    // The outer listener of scroll notifications: the canvas recomputes its
    // scroll percentages, which place the pointer and the painted cursor.
    scrollFrame_->onScrollNotification = [this](int) {
        if (auto *c = ffi_.canvasModel()) c->updateScrollPercent();
    };
    if (region_) {
        region_->setChild(picture_);
        frame_->setParent(this);
        // Pointer moves go to the region, not to this widget, so trackPointer() has to be fed
        // through a filter.
        region_->installEventFilter(this);
    }
    // Touch positions are the view's, as the canvas describes it.
    if (gestures) gestures->setViewArea(this);
    // A new frame is the picture's own business (it repaints where the
    // frame changed); only a switch between image and textures builds anew.
    connect(ffi.imageModel(), &ImageModel::changed, this, [this] {
        if (textureRendering() != builtForTextures_) rebuild();
    });
    connect(ffi.canvasModel(), &CanvasModel::changed, this, [this] {
        rebuild();
        updatePointerShape();
    });
    connect(ffi.cursorModel(), &CursorModel::changed, this, [this] {
        rebuild();
        updatePointerShape();
    });
    // A texture's frame repaints only that display's place.
    connect(&ffi.pixelbufferTextures(), &PixelbufferTextureHub::frameReady, this, [this](int64_t id) {
        for (const auto &p : placements_)
            if (p.control && p.control->textureId() == id) {
                // The aligned rectangle is the smallest whole-pixel one around the place, so
                // partly covered edge pixels are repainted too.
                picture_->update(p.rect.toAlignedRect());
                return;
            }
    });
    auto shapeFollows = [this](auto *observable) {
        // A state must be registered before this view is constructed to be followed; a null one is
        // skipped and not looked up again for subscribing.
        if (observable) observable->subscribe(this, [this](const auto &) { updatePointerShape(); });
    };
    shapeFollows(sharedState<KeyboardEnabledState>(ffi, peerId_));
    shapeFollows(sharedState<RemoteCursorMovedState>(ffi, peerId_));
    shapeFollows(&ffi.inputModel().relativeModeFlag());
    connect(&ffi.inputModel().gameMode(), &GameModeModel::changed, this, [this] { updatePointerShape(); });
    RegistryTags tags(ffi.instance().registry());
    shapeFollows(tags.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(peerId_)));
}

ImagePaint::~ImagePaint() {
    for (auto &c : controlConnections_) disconnect(c);
}

// Showing all displays at once takes textures even when the image model does not ask for them.
bool ImagePaint::textureRendering() const {
    return ffi_.imageModel()->useTextureRender() || ffi_.ffiModel().pi.currentDisplay == kAllDisplayValue;
}

double ImagePaint::firstShownDisplayScale() const {
    const auto shown = ffi_.ffiModel().pi.getCurDisplays();
    return shown.empty() ? 1.0 : shown.front().scale;
}

// Positions are measured from the top left of the displays' common rectangle and use the plain
// scale; only the sizes get the Linux correction. A display at x 1920, 3840 wide with scale 2,
// shown at canvas scale 0.5 with offset 10 and the common left edge at 0, starts at 970 and is 960
// wide.
std::vector<TexturePlacement> ImagePaint::placeTextures(QPointF offset, double scale) {
    std::vector<TexturePlacement> out;
    const auto &pi = ffi_.ffiModel().pi;
    const auto rect = ffi_.ffiModel().displaysRect();
    TextureModel *textures = ffi_.textureModel();
    if (!rect || !textures) return out;
    const bool all = pi.currentDisplay == kAllDisplayValue;
    const bool linux = look_ == ImagePaintLook::desktop && ffi_.ffiModel().isPeerLinux();
    const auto shown = pi.getCurDisplays();
    for (size_t i = 0; i < shown.size(); ++i) {
        const Display &d = shown[i];
        // With all displays shown, the place in the list is the texture's index; otherwise the
        // list position says nothing and the current display's number is used.
        const int index = all ? int(i) : pi.currentDisplay;
        TextureControl &control = textures->ensureControl(index);
        const double e = linuxCorrected(scale, linux, d.scale);
        const QRectF r((d.x - rect->left()) * scale + offset.x(), (d.y - rect->top()) * scale + offset.y(), d.width * e,
                       d.height * e);
        // The control is held weakly, so a placement can outlive it; users of the list test the
        // pointer first.
        out.push_back({QPointer<TextureControl>(&control), r, std::max(1.0, d.scale)});
    }
    return out;
}

// Safe to repeat at any time in the widget's life: it drops the previous placements and
// connections before making new ones, and it moves the frame between parents only when the mode
// calls for it.
void ImagePaint::rebuild() {
    CanvasModel &canvas = *ffi_.canvasModel();
    const double scale = canvas.scale();
    const QSize view = size();
    const bool scrolled = canvas.imageOverflow() && canvas.scrollStyle() != ScrollStyle::scrollauto;
    const bool textures = textureRendering();
    // Remembered so that the image model's handler can tell a switch between image and textures
    // from an ordinary new frame.
    builtForTextures_ = textures;
    // A Linux peer's display scale of 2 turns canvas scale 1 into 0.5 for the frame image; a
    // camera's picture takes the canvas scale unchanged.
    const double s = look_ == ImagePaintLook::camera
                         ? scale
                         : linuxCorrected(scale, ffi_.ffiModel().isPeerLinux(), firstShownDisplayScale());

    // Without this, each rebuild would add another repaint for the same texture change.
    for (auto &c : controlConnections_) disconnect(c);
    controlConnections_.clear();
    placements_.clear();
    auto showTextures = [&](QPointF offset) {
        placements_ = placeTextures(offset, scale);
        for (const auto &p : placements_)
            if (p.control)
                controlConnections_.push_back(
                    connect(p.control, &TextureControl::textureIdChanged, picture_, qOverload<>(&QWidget::update)));
        picture_->showTextures(placements_, ffi_.pixelbufferTextures(),
                               textureFilterQuality(canvas.lastViewStyle().style));
    };

    if (!scrolled) {
        // Runs only on the way back from scrolling or when the frame sits elsewhere, so an
        // ordinary canvas change does not reparent it.
        if (scrolled_ || !frame_ || frame_->parentWidget() != this) {
            scrollFrame_->hide();
            if (frame_) {
                frame_->setParent(this);
                // QWidget::setParent() leaves a widget hidden, so it must be shown again.
                frame_->show();
            }
        }
        scrolled_ = false;
        if (frame_) frame_->setGeometry(rect());
        // Textures take the canvas offset in view pixels, the frame image in its own pixels:
        // offset 30 at s 0.5 becomes 60. Testing s > 0 first keeps the division from a zero scale.
        if (view.width() <= 0 || view.height() <= 0) picture_->showNothing();
        else if (textures) showTextures(QPointF(canvas.x(), canvas.y()));
        else if (s > 0) picture_->showFrame(canvas.x() / s, canvas.y() / s, s);
        else picture_->showNothing();
        return;
    }
    // Larger than the view with scroll bars (or edge scrolling): the whole
    // picture at its scale, scrolled by the frame.
    const QSize imageSize(int(std::lround(canvas.getDisplayWidth() * scale)),
                          int(std::lround(canvas.getDisplayHeight() * scale)));
    // No canvas offset here: the scroll frame moves the picture, and adding the offset would shift
    // it twice.
    if (textures) showTextures(QPointF(0, 0));
    else picture_->showFrame(0, 0, s);
    scrollFrame_->setGeometry(rect());
    // The wheel scrolls the frame only while the pointer is off the image. Without a callback it
    // counts as off.
    scrollFrame_->setWheelScrolls(!cursorOverImage_ || !cursorOverImage_());
    if (frame_) scrollFrame_->setPicture(frame_, view, imageSize);
    scrollFrame_->show();
    scrolled_ = true;
}

// The flag is read through a callback that sends no signal, so whoever changes it has to call this
// for the wheel and the pointer to follow.
void ImagePaint::cursorOverImageChanged() {
    scrollFrame_->setWheelScrolls(!cursorOverImage_ || !cursorOverImage_());
    updatePointerShape();
}

double ImagePaint::cursorScale() const {
    const auto &pi = ffi_.ffiModel().pi;
    CanvasModel &canvas = *ffi_.canvasModel();
    CursorScaleFacts f;
    RegistryTags tags(ffi_.instance().registry());
    if (auto *z = tags.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(peerId_))) f.zoomCursor = (*z)();
    f.platform = pi.platform;
    f.viewStyle = canvas.lastViewStyle().style;
    f.allDisplays = pi.currentDisplay == kAllDisplayValue;
    const auto shown = pi.getCurDisplays();
    f.noDisplayShown = shown.empty();
    f.scale = canvas.scale();
    f.trackedDisplayScale = trackedDisplayScale_;
    // desktopCursorScale() divides by this, so it must stay above zero.
    f.devicePixelRatio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    f.firstShownDisplayScale = shown.empty() ? 1.0 : shown.front().scale;
    return desktopCursorScale(f);
}

void ImagePaint::updatePointerShape() {
    // A camera's picture has no pointer: the view's own stays.
    if (!region_ || look_ == ImagePaintLook::camera) return;
    PointerShapeFacts f;
    f.pointerOverImage = cursorOverImage_ && cursorOverImage_();
    const GameModeModel &game = ffi_.inputModel().gameMode();
    f.gameCapturesMouse = game.capturesMouse();
    // A paused game counts only until it is disposed; switching the view counts in any state.
    f.gameCursorOrPausedWaiting =
        game.state() == GameModeState::cursor || (game.paused && !game.disposed()) || game.switchingView;
    if (auto *k = sharedState<KeyboardEnabledState>(ffi_, peerId_)) f.keyboardEnabled = (*k)();
    if (auto *m = sharedState<RemoteCursorMovedState>(ffi_, peerId_)) f.remoteCursorMoved = (*m)();
    f.cursorEmbedded = ffi_.canvasModel()->cursorEmbedded();
    f.relativeMouse = ffi_.inputModel().relativeModeOn();
    shape_ = pointerShapeFor(f);
    // Stays empty for the inherited shape, and for the forbidden one when there is no window
    // context.
    std::optional<QCursor> cursor;
    CursorModel &model = *ffi_.cursorModel();
    PictureWindowContext *context = ffi_.windowContext();
    switch (shape_) {
    case PointerShape::inherit:
        break;
    case PointerShape::hidden:
        cursor = QCursor(Qt::BlankCursor);
        break;
    case PointerShape::basicArrow:
        cursor = QCursor(Qt::ArrowCursor);
        break;
    case PointerShape::remoteCursor: {
        CursorData *data = model.currentData();
        // Borrowed from the context's cache, which keeps ownership.
        if (!data && context) data = context->preDefaultCursor().cache.get();
        cursor = buildCursorOfCache(model, data, cursorScale());
        break;
    }
    case PointerShape::forbidden:
        if (context) cursor = buildCursorOfCache(model, context->preForbiddenCursor().cache.get(), cursorScale());
        break;
    }
    region_->setMouseCursor(cursor);
}

void ImagePaint::trackPointer(QPointF regionPos) {
    if (look_ == ImagePaintLook::camera) return;
    const auto &pi = ffi_.ffiModel().pi;
    // Only desktopCursorScale()'s branch for a Linux peer with all displays uses the tracked
    // scale, so other cases skip the search.
    if (!ffi_.ffiModel().isPeerLinux() || pi.currentDisplay != kAllDisplayValue) return;
    for (const auto &p : placements_) {
        if (!p.rect.contains(regionPos)) continue;
        // The cursor is built again only when the scale differs, not on each move. Between
        // displays no rectangle matches and the last scale stays.
        if (p.displayScale != trackedDisplayScale_) {
            trackedDisplayScale_ = p.displayScale;
            updatePointerShape();
        }
        return;
    }
}

bool ImagePaint::eventFilter(QObject *watched, QEvent *event) {
    if (watched == region_) {
        // Enter is handled as well, since the pointer can arrive over another display without a
        // move following.
        if (event->type() == QEvent::MouseMove) trackPointer(static_cast<QMouseEvent *>(event)->position());
        else if (event->type() == QEvent::Enter) trackPointer(static_cast<QEnterEvent *>(event)->position());
    }
    // The event is only observed here; the base class decides whether it goes on to the region.
    return QWidget::eventFilter(watched, event);
}

void ImagePaint::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    rebuild();
}

} // namespace velmora
