// The session's current decoded frame: frames announced by the core are
// pulled from the core's buffer, decoded into an image and acknowledged
// exactly once.
#pragma once

#include "models/picture_bundle.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

enum class PixelFormat { bgra8888 };

// Decodes raw pixels (rows of 4 × width bytes, no padding) into an image,
// off the GUI thread. The only copy of the bytes is the one into the image.
// reuse, when it has the right size and is not shared, receives the pixels
// instead of a new allocation. A null image means decoding failed.
QCoro::Task<QImage> decodeImageFromPixels(const uint8_t *bytes, size_t size, int width, int height, PixelFormat format,
                                          QImage reuse = QImage());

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

    // A "frame ready for display N" item of the session stream: asks the size,
    // pulls the bytes, starts the per-frame hook and decodes; the frame is
    // acknowledged exactly once whatever happens.
    QCoro::Task<void> handleRgbaItem(int display);
    // Decodes and publishes the frame, then acknowledges it (always).
    QCoro::Task<void> onRgba(int display, const uint8_t *bytes, size_t size);
    QCoro::Task<void> decodeAndUpdate(int display, const uint8_t *bytes, size_t size);
    // Publishes an image; with none, releases the current image.
    QCoro::Task<void> update(std::optional<QImage> image);
    // Releases the current image without a notification.
    void disposeImage();

    // The per-frame hook of the bundle: reconnect bookkeeping, the waiting
    // box and the first frame after a wait. The bundle's onEvent2UIRgba runs it.
    QCoro::Task<void> onEvent2UIRgba();

signals:
    void changed();

private:
    void release(QImage &img);

    PictureBundleRef parent_;
    QUuid sessionId_;
    QImage image_;
    // The buffer of the last released frame, kept to receive the next one.
    QImage spare_;
    bool useTextureRender_ = false;
    std::vector<FirstImageCallback> callbacksOnFirstImage_;
};

} // namespace velmora
