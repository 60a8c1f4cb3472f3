// The session's current decoded frame: frames announced by the core are
// pulled from the core's buffer, decoded into an image and acknowledged
// exactly once.
#pragma once

#include "models/frame_buffers.h"
#include "models/picture_bundle.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRegion>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace velmora {

enum class PixelFormat { bgra8888 };

// Decodes raw pixels (rows of 4 × width bytes, no padding) into an image.
// The only copy of the bytes is the one into the image, and only the part
// target.copy names when target has a buffer of the frame's size (without
// one, a new buffer takes the whole frame). A large copy runs in stripes on
// the thread pool; a small one, where waking the pool would cost more than
// it saves, right here. A null image means decoding failed.
QCoro::Task<QImage> decodeImageFromPixels(const uint8_t *bytes, size_t size, int width, int height, PixelFormat format,
                                          FrameTarget target = {});

class ImageModel : public QObject {
    Q_OBJECT
public:
    explicit ImageModel(PictureBundleRef parent, QObject *owner = nullptr);

    // The last published frame; null when there is none.
    const QImage &image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }
    QUuid sessionId() const { return sessionId_; }

    bool useTextureRender() const { return useTextureRender_; }
    void setUseTextureRender(bool on);
    void updateUserTextureRender();

    using FirstImageCallback = std::function<void(const QString &peerId)>;
    void addCallbackOnFirstImage(FirstImageCallback cb) { callbacksOnFirstImage_.push_back(std::move(cb)); }
    void clearCallbacksOnFirstImage() { callbacksOnFirstImage_.clear(); }

    // What of a frame changed since the display's previous frame, as the
    // core named it; none: anything may have.
    using FrameChanges = std::optional<std::vector<FrameRectItem>>;

    // A "frame ready for display N" item of the session stream: asks the size,
    // pulls the bytes, starts the per-frame hook and decodes; the frame is
    // acknowledged exactly once whatever happens.
    QCoro::Task<void> handleRgbaItem(int display, FrameChanges changed = std::nullopt);
    // Decodes and publishes the frame, then acknowledges it (always).
    QCoro::Task<void> onRgba(int display, const uint8_t *bytes, size_t size, FrameChanges changed = std::nullopt);
    QCoro::Task<void> decodeAndUpdate(int display, const uint8_t *bytes, size_t size,
                                      FrameChanges changed = std::nullopt);
    // Publishes an image; with none, releases the current image.
    QCoro::Task<void> update(std::optional<QImage> image);
    // Releases the current image without a notification.
    void disposeImage();

    // Where the current image differs from the one published before it, in
    // its pixels; none when that is not known (then all of it counts).
    const std::optional<QRegion> &lastChanges() const { return lastChanges_; }
    // The buffers kept for a display's frames.
    int frameBuffers(int display) const;

    // The per-frame hook of the bundle: reconnect bookkeeping, the waiting
    // box and the first frame after a wait. The bundle's onEvent2UIRgba runs it.
    QCoro::Task<void> onEvent2UIRgba();

signals:
    void changed();

private:
    // Which frame of which display the current image is.
    struct Shown {
        int display = -1;
        uint64_t frame = 0;
    };
    // Publishes a frame's image with where it differs from its display's
    // previous frame.
    QCoro::Task<void> publish(std::optional<QImage> image, std::optional<QRegion> changes, Shown frame);
    // A display no longer shown keeps no buffers.
    void dropBuffersOfHiddenDisplays(int decoded);

    PictureBundleRef parent_;
    QUuid sessionId_;
    QImage image_;
    std::optional<QRegion> lastChanges_;
    Shown shown_;
    // Per display, the buffers its frames are copied into.
    std::map<int, DisplayFrameBuffers> buffers_;
    bool useTextureRender_ = false;
    std::vector<FirstImageCallback> callbacksOnFirstImage_;
};

} // namespace velmora
