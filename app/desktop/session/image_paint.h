// The remote image of a session view: the decoded frame or the textures of
// the shown displays, placed by the canvas, in a scroll frame when the
// picture is larger than the view; and the local pointer's shape over it.
#pragma once

#include "models/canvas_model.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace velmora {

class FFI;
class PixelbufferTextureHub;
class RawPointerMouseRegion;
class RawTouchGestureDetectorRegion;
class ScrollFrame;
class SessionImageView;
class TextureControl;

// How smoothly a picture is scaled when drawn.
enum class FilterQuality { none, low, medium, high };
// A frame image at a scale: unfiltered within a thousandth of 1, high above
// 10, medium between.
FilterQuality imageFilterQuality(double scale);
// A display texture: unfiltered in the original view style, low otherwise.
FilterQuality textureFilterQuality(const QString &viewStyle);

// Draws an image at (x, y) image pixels, the canvas scaled by scale.
struct ImagePainter {
    QImage image;
    double x = 0, y = 0;
    double scale = 1;
    void paint(QPainter &painter) const;
    // Where a rectangle of the image lands on the canvas.
    QRectF placeOf(const QRectF &imageRect) const;
};

// A value of a Linux peer divided by the scale of the display concerned
// when that is above 1; other peers keep it.
double linuxCorrected(double value, bool peerIsLinux, double displayScale);

// The local pointer's shape over the image.
enum class PointerShape {
    inherit,      // none of its own: the shape of the view below applies
    hidden,       // no pointer at all
    basicArrow,   // the system's arrow
    remoteCursor, // the peer's current cursor (or the default one)
    forbidden,    // the "no entry" sign: no keyboard control
};
struct PointerShapeFacts {
    bool pointerOverImage = false;
    bool gameCapturesMouse = false;
    bool gameCursorOrPausedWaiting = false;
    bool keyboardEnabled = true;
    bool cursorEmbedded = false;
    bool relativeMouse = false;
    bool remoteCursorMoved = false;
};
PointerShape pointerShapeFor(const PointerShapeFacts &facts);

// The scale of the local pointer image made from the peer's cursor.
struct CursorScaleFacts {
    bool zoomCursor = false;
    QString platform;
    QString viewStyle;
    bool allDisplays = false;
    bool noDisplayShown = false;
    double scale = 1;
    double trackedDisplayScale = 1;
    double devicePixelRatio = 1;
    double firstShownDisplayScale = 1;
};
double displayCursorScale(double v, const CursorScaleFacts &facts);
double desktopCursorScale(const CursorScaleFacts &facts);

// The paint surface of the picture, as the image view shows it.
struct TexturePlacement {
    QPointer<TextureControl> control;
    QRectF rect;
    double displayScale = 1;
    bool operator==(const TexturePlacement &) const = default;
};

// What the view shows: a remote desktop, with the local pointer's shape
// over it and Linux's display scale applied; or a camera, whose picture is
// drawn as the canvas places it and has no pointer of its own.
enum class ImagePaintLook { desktop, camera };

// The stateful view of the remote image.
class ImagePaint : public QWidget {
    Q_OBJECT
public:
    // region: the page's pointer region, which takes the picture; gestures:
    // the touch region around it (or none), the outermost of the two being
    // placed here or in the scroll frame; cursorOverImage: the page's flag.
    ImagePaint(FFI &ffi, QString peerId, RawPointerMouseRegion *region, RawTouchGestureDetectorRegion *gestures,
               std::function<bool()> cursorOverImage, QWidget *parent = nullptr,
               ImagePaintLook look = ImagePaintLook::desktop);
    ImagePaintLook look() const { return look_; }
    ~ImagePaint() override;

    SessionImageView *picture() const { return picture_; }
    ScrollFrame *scrollFrame() const { return scrollFrame_; }
    bool textureRendering() const;
    const std::vector<TexturePlacement> &texturePlacements() const { return placements_; }
    double trackedDisplayScale() const { return trackedDisplayScale_; }
    PointerShape pointerShape() const { return shape_; }
    double cursorScale() const;

    // Builds the picture again from the models.
    void rebuild();
    // The page's pointer-over-image flag changed.
    void cursorOverImageChanged();
    // The pointer shape over the image, from the flags it depends on.
    void updatePointerShape();

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<TexturePlacement> placeTextures(QPointF offset, double scale);
    double firstShownDisplayScale() const;
    void trackPointer(QPointF regionPos);

    FFI &ffi_;
    QString peerId_;
    ImagePaintLook look_;
    QPointer<RawPointerMouseRegion> region_;
    // What is placed: the gesture region around the pointer region, or the latter.
    QPointer<QWidget> frame_;
    std::function<bool()> cursorOverImage_;
    SessionImageView *picture_;
    ScrollFrame *scrollFrame_;
    std::vector<TexturePlacement> placements_;
    std::vector<QMetaObject::Connection> controlConnections_;
    // The scale of the display under the pointer (Linux peers showing every
    // display at once).
    double trackedDisplayScale_ = 1;
    PointerShape shape_ = PointerShape::inherit;
    bool scrolled_ = false;
    bool builtForTextures_ = false;
};

} // namespace velmora
