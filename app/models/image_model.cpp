#include "models/image_model.h"

#include "models/canvas_model.h"
#include "models/cursor_model.h"

#include <QDebug>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora {

namespace {

struct DecodeJob {
    const uint8_t *bytes;
    size_t size;
    int width, height;
    QImage target;
};

// A frame image whose pixels start half a page into a page. Large buffers
// from the allocator start a few bytes into a page, as do the window's
// backing store and the core's frame buffer; copies between buffers whose
// addresses differ by a few bytes modulo the page size stall on address
// aliasing (several times slower), so the frame keeps well clear of that.
QImage newFrameImage(int width, int height) {
    constexpr size_t kPage = 4096, kOffset = 2048;
    const size_t bytes = size_t(width) * 4 * size_t(height);
    const size_t total = (bytes + kOffset + kPage - 1) / kPage * kPage;
    auto *raw = static_cast<uchar *>(std::aligned_alloc(kPage, total));
    if (!raw) return {};
    QImage img(
        raw + kOffset, width, height, qsizetype(width) * 4, QImage::Format_RGB32, [](void *p) { std::free(p); }, raw);
    if (img.isNull()) std::free(raw);
    return img;
}

// Checks the frame against the display and readies the image that receives
// it (the reused buffer when it fits and nobody else holds it).
QImage prepareTarget(DecodeJob &job) {
    if (job.width <= 0 || job.height <= 0) {
        qDebug().noquote() << "ImageDescriptor.raw failed: " +
                                  QStringLiteral("no display geometry (%1x%2)").arg(job.width).arg(job.height);
        return {};
    }
    const size_t needed = size_t(job.width) * 4 * size_t(job.height);
    if (job.size != needed) {
        qDebug().noquote() << "ImageDescriptor.raw failed: " +
                                  QStringLiteral("%1 bytes for %2x%3").arg(job.size).arg(job.width).arg(job.height);
        return {};
    }
    QImage img = std::move(job.target);
    // The frame is opaque: BGRA bytes on little-endian are the RGB32 layout,
    // which the painter draws without a per-paint conversion.
    if (img.isNull() || img.width() != job.width || img.height() != job.height ||
        img.format() != QImage::Format_RGB32 || !img.isDetached())
        img = newFrameImage(job.width, job.height);
    if (img.isNull()) {
        qDebug().noquote() << "instantiateCodec failed: " +
                                  QStringLiteral("out of memory for %1x%2").arg(job.width).arg(job.height);
        return {};
    }
    img.bits(); // detach here, on the GUI thread, before the stripes write
    return img;
}

// Copies rows [first, last) of the frame into the image.
void copyRows(const uint8_t *src, uchar *dst, qsizetype dstStride, int width, int first, int last) {
    const size_t rowBytes = size_t(width) * 4;
    if (size_t(dstStride) == rowBytes) {
        std::memcpy(dst + size_t(first) * rowBytes, src + size_t(first) * rowBytes, rowBytes * size_t(last - first));
        return;
    }
    for (int row = first; row < last; ++row)
        std::memcpy(dst + size_t(row) * size_t(dstStride), src + size_t(row) * rowBytes, rowBytes);
}

// Pool stripes of about 2 MiB each copy their rows; the last one to finish
// hands the image back.
struct StripedCopy {
    QImage image;
    std::atomic<int> remaining{0};
    QPromise<QImage> promise;
};

} // namespace

QCoro::Task<QImage> decodeImageFromPixels(const uint8_t *bytes, size_t size, int width, int height, PixelFormat format,
                                          QImage reuse) {
    Q_UNUSED(format); // BGRA 8888 is the only format the core sends
    if (!bytes) co_return QImage();
    DecodeJob job{bytes, size, width, height, std::move(reuse)};
    QImage target = prepareTarget(job);
    if (target.isNull()) co_return QImage();

    auto copy = std::make_shared<StripedCopy>();
    const size_t rowBytes = size_t(width) * 4;
    const int rowsPerStripe = std::max(1, int((size_t(2) << 20) / rowBytes));
    const int stripes = std::min(std::max(1, QThreadPool::globalInstance()->maxThreadCount()),
                                 (height + rowsPerStripe - 1) / rowsPerStripe);
    const int rows = (height + stripes - 1) / stripes;
    uchar *dst = target.bits();
    const qsizetype stride = target.bytesPerLine();
    copy->image = std::move(target);
    copy->remaining = stripes;
    QFuture<QImage> future = copy->promise.future();
    copy->promise.start();
    auto stripe = [copy, bytes, dst, stride, width, rows, height](int i) {
        const int first = i * rows, last = std::min(height, first + rows);
        if (first < last) copyRows(bytes, dst, stride, width, first, last);
        if (copy->remaining.fetch_sub(1) == 1) {
            copy->promise.addResult(std::move(copy->image));
            copy->promise.finish();
        }
    };
    for (int i = 1; i < stripes; ++i) QThreadPool::globalInstance()->start([stripe, i] { stripe(i); });
    // The first stripe is copied here while the pool threads wake up; the
    // rest of a large frame never holds up the GUI thread.
    stripe(0);
    co_return co_await future;
}

ImageModel::ImageModel(PictureBundleRef parent, QObject *owner) : QObject(owner), parent_(parent) {
    if (auto *b = parent_.get()) sessionId_ = b->sessionId();
}

void ImageModel::setUseTextureRender(bool on) {
    useTextureRender_ = on;
    emit changed();
}

void ImageModel::updateUserTextureRender() {
    auto *b = parent_.get();
    if (!b) return;
    const bool v = b->useTextureRenderOption();
    if (v == useTextureRender_) return;
    useTextureRender_ = v;
    emit changed();
}

QCoro::Task<void> ImageModel::handleRgbaItem(int display) {
    QPointer<ImageModel> self(this);
    const PictureBundleRef parent = parent_;
    auto *b = parent.get();
    if (!b) co_return;
    const size_t size = b->rgbaSize(display);
    if (size == 0) {
        b->nextRgba(display);
        co_return;
    }
    const uint8_t *bytes = b->rgba(display, size);
    if (!bytes) {
        b->nextRgba(display);
        co_return;
    }
    [](QPointer<ImageModel> m) -> QCoro::Task<void> {
        if (m) co_await m->onEvent2UIRgba();
    }(self);
    if (!self) {
        // The model went away while the hook ran; the frame still has to go back.
        if (auto *bb = parent.get()) bb->nextRgba(display);
        co_return;
    }
    co_await onRgba(display, bytes, size);
}

QCoro::Task<void> ImageModel::onRgba(int display, const uint8_t *bytes, size_t size) {
    QPointer<ImageModel> self(this);
    PictureBundleRef parent = parent_;
    try {
        co_await decodeAndUpdate(display, bytes, size);
    } catch (const std::exception &e) {
        qDebug().noquote() << "onRgba error: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "onRgba error: unknown";
    }
    // Acknowledged only now, so the core's buffer stayed valid for the decode.
    if (auto *b = parent.get()) b->nextRgba(display);
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, const uint8_t *bytes, size_t size) {
    QPointer<ImageModel> self(this);
    std::optional<QString> peerId;
    int width = 0, height = 0;
    if (auto *b = parent_.get()) {
        peerId = b->peerId();
        const auto displays = b->displays();
        if (!displays.empty() && display != -1 && display >= 0 && display < int(displays.size())) {
            width = displays[size_t(display)].width;
            height = displays[size_t(display)].height;
        }
    }
    QImage reuse = std::move(spare_);
    spare_ = QImage();
    QImage img = co_await decodeImageFromPixels(bytes, size, width, height, PixelFormat::bgra8888, std::move(reuse));
    if (!self) co_return;
    std::optional<QString> nowPeerId;
    if (auto *b = parent_.get()) nowPeerId = b->peerId();
    if (img.isNull()) {
        // A failed decode keeps the last good image: the views go on painting
        // it and nothing they hold is released under them.
        co_return;
    }
    if (nowPeerId != peerId) {
        // Decoded during close: dropped.
        release(img);
        co_return;
    }
    co_await update(std::move(img));
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
    QPointer<ImageModel> self(this);
    if (image_.isNull() && image && !image->isNull()) {
        // The first picture: place the canvas and the cursor before it shows.
        // A failing step (say an unreadable stored scroll style) must not
        // keep every later frame from showing, so it is logged and skipped.
        auto step = [&](auto run) -> QCoro::Task<bool> {
            try {
                co_await run();
            } catch (const std::exception &e) {
                qDebug().noquote() << "update error: " + QString::fromUtf8(e.what());
            }
            co_return bool(self);
        };
        if (!co_await step([&]() -> QCoro::Task<void> {
                if (auto *c = parent_ ? parent_->canvasModel() : nullptr) co_await c->updateViewStyle();
            }))
            co_return;
        if (!co_await step([&]() -> QCoro::Task<void> {
                if (auto *c = parent_ ? parent_->canvasModel() : nullptr) co_await c->updateScrollStyle();
            }))
            co_return;
        if (!co_await step([&]() -> QCoro::Task<void> {
                if (auto *c = parent_ ? parent_->canvasModel() : nullptr)
                    co_await c->initializeEdgeScrollEdgeThickness();
            }))
            co_return;
        if (!co_await step([&]() -> QCoro::Task<void> {
                if (auto *b = parent_.get()) co_await initializeCursorAndCanvas(*b);
            }))
            co_return;
    }
    if (image && !image->isNull()) {
        if (!image_.isNull()) release(image_);
        image_ = std::move(*image);
        emit changed();
    } else {
        // No picture any more (the session closes): give the memory back.
        image_ = QImage();
        spare_ = QImage();
    }
}

void ImageModel::disposeImage() {
    image_ = QImage();
    spare_ = QImage();
}

void ImageModel::release(QImage &img) {
    // Keep the buffer for the next frame when nobody else holds it.
    if (img.isDetached()) spare_ = std::move(img);
    img = QImage();
}

QCoro::Task<void> ImageModel::onEvent2UIRgba() {
    QPointer<ImageModel> self(this);
    auto *b = parent_.get();
    if (!b) co_return;
    b->reconnectFrameReady();
    if (b->waitingForImageDialogShown()) {
        b->setWaitingForImageDialogShown(false);
        b->cancelWaitingForImageTimer();
        b->clearWaitingForImage();
    }
    if (!b->waitingForImage()) co_return;
    b->setWaitingForImage(false);
    try {
        b->cancelPendingMonitorRestoreTimer();
        b->resetRestartReconnectState();
        b->dismissAllDialogs();
        if (auto *canvas = b->canvasModel()) {
            co_await canvas->updateViewStyle();
            if (!self || !parent_) co_return;
        }
        if (auto *canvas = parent_->canvasModel()) {
            co_await canvas->updateScrollStyle();
            if (!self || !parent_) co_return;
        }
        if (auto *canvas = parent_->canvasModel()) {
            co_await canvas->initializeEdgeScrollEdgeThickness();
            if (!self || !parent_) co_return;
        }
        const QString peerId = parent_->peerId();
        const auto callbacks = callbacksOnFirstImage_;
        for (const auto &cb : callbacks)
            if (cb) cb(peerId);
    } catch (const std::exception &e) {
        qDebug().noquote() << "onEvent2UIRgba error: " + QString::fromUtf8(e.what());
    }
    if (auto *bb = parent_.get()) bb->applyPendingMonitorRestore();
}

} // namespace velmora
