#include "models/image_model.h"

#include "models/canvas_model.h"
#include "models/cursor_model.h"

#include <QDebug>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace velmora {

namespace {

// About this many bytes of a copy go to one pool thread. A copy of less than
// two such stripes is done where it is asked for: waking the pool costs more
// than it saves.
constexpr size_t kStripeBytes = size_t(2) << 20;

// Checks the frame against the display and readies the buffer that receives
// it: the target when it fits, else a new one that takes the whole frame.
bool prepareTarget(size_t size, int width, int height, FrameTarget &target) {
    if (width <= 0 || height <= 0) {
        qDebug().noquote() << "ImageDescriptor.raw failed: " +
                                  QStringLiteral("no display geometry (%1x%2)").arg(width).arg(height);
        return false;
    }
    const size_t needed = size_t(width) * 4 * size_t(height);
    if (size != needed) {
        qDebug().noquote() << "ImageDescriptor.raw failed: " +
                                  QStringLiteral("%1 bytes for %2x%3").arg(size).arg(width).arg(height);
        return false;
    }
    // The frame is opaque: BGRA bytes on little-endian are the RGB32 layout,
    // which the painter draws without a per-paint conversion.
    if (target.image.isNull() || !target.bits || target.image.size() != QSize(width, height) ||
        target.image.format() != QImage::Format_RGB32) {
        target.image = newFrameImage(width, height);
        if (target.image.isNull()) {
            qDebug().noquote() << "instantiateCodec failed: " +
                                      QStringLiteral("out of memory for %1x%2").arg(width).arg(height);
            return false;
        }
        target.bits = target.image.bits(); // nobody else holds it: no copy
        target.copy = QRegion(0, 0, width, height);
    }
    return true;
}

// Copies the rectangles of the frame into the image's pixels.
void copyRects(const uint8_t *src, int width, uchar *dst, qsizetype dstStride, const std::vector<QRect> &rects) {
    const size_t srcStride = size_t(width) * 4;
    for (const QRect &r : rects) {
        const size_t rowBytes = size_t(r.width()) * 4;
        const uint8_t *from = src + size_t(r.y()) * srcStride + size_t(r.x()) * 4;
        uchar *to = dst + size_t(r.y()) * size_t(dstStride) + size_t(r.x()) * 4;
        if (rowBytes == srcStride && size_t(dstStride) == srcStride) {
            std::memcpy(to, from, rowBytes * size_t(r.height()));
            continue;
        }
        for (int row = 0; row < r.height(); ++row, from += srcStride, to += dstStride) std::memcpy(to, from, rowBytes);
    }
}

size_t bytesOf(const QRegion &region) {
    size_t n = 0;
    for (const QRect &r : region) n += size_t(r.width()) * size_t(r.height()) * 4;
    return n;
}

// The region's rectangles (which do not overlap) cut by rows into shares of
// about equal bytes, one share per stripe.
std::vector<std::vector<QRect>> sharesOf(const QRegion &region, int stripes) {
    std::vector<std::vector<QRect>> shares(static_cast<size_t>(stripes));
    const size_t quota = (bytesOf(region) + size_t(stripes) - 1) / size_t(stripes);
    size_t share = 0, filled = 0;
    for (const QRect &r : region) {
        const size_t rowBytes = size_t(r.width()) * 4;
        int top = r.y();
        while (top <= r.bottom()) {
            if (filled >= quota && share + 1 < shares.size()) {
                ++share;
                filled = 0;
            }
            const size_t room = quota > filled ? quota - filled : rowBytes;
            const int rows = std::clamp(int(room / rowBytes), 1, r.bottom() - top + 1);
            shares[share].push_back(QRect(r.x(), top, r.width(), rows));
            filled += rowBytes * size_t(rows);
            top += rows;
        }
    }
    return shares;
}

// Pool stripes copy their shares; the last one to finish hands the image back.
struct StripedCopy {
    QImage image;
    std::vector<std::vector<QRect>> shares;
    std::atomic<int> remaining{0};
    QPromise<QImage> promise;
};

} // namespace

QCoro::Task<QImage> decodeImageFromPixels(const uint8_t *bytes, size_t size, int width, int height, PixelFormat format,
                                          FrameTarget target) {
    Q_UNUSED(format); // BGRA 8888 is the only format the core sends
    if (!bytes || !prepareTarget(size, width, height, target)) co_return QImage();
    uchar *dst = target.bits;
    const qsizetype stride = target.image.bytesPerLine();
    const size_t copyBytes = bytesOf(target.copy);
    const int stripes = int(std::min<size_t>(size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount())),
                                             (copyBytes + kStripeBytes - 1) / kStripeBytes));
    if (stripes <= 1) {
        copyRects(bytes, width, dst, stride, std::vector<QRect>(target.copy.begin(), target.copy.end()));
        co_return std::move(target.image);
    }

    auto copy = std::make_shared<StripedCopy>();
    copy->image = std::move(target.image);
    copy->shares = sharesOf(target.copy, stripes);
    copy->remaining = stripes;
    QFuture<QImage> future = copy->promise.future();
    copy->promise.start();
    auto stripe = [copy, bytes, dst, stride, width](int i) {
        copyRects(bytes, width, dst, stride, copy->shares[size_t(i)]);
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

QCoro::Task<void> ImageModel::handleRgbaItem(int display, FrameChanges changed) {
    QPointer<ImageModel> self(this);
    const PictureBundleRef parent = parent_;
    auto *b = parent.get();
    if (!b) co_return;
    auto skip = [this, display] {
        if (auto it = buffers_.find(display); it != buffers_.end()) it->second.skipped();
    };
    const size_t size = b->rgbaSize(display);
    if (size == 0) {
        skip();
        b->nextRgba(display);
        co_return;
    }
    const uint8_t *bytes = b->rgba(display, size);
    if (!bytes) {
        skip();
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
    co_await onRgba(display, bytes, size, std::move(changed));
}

QCoro::Task<void> ImageModel::onRgba(int display, const uint8_t *bytes, size_t size, FrameChanges changed) {
    QPointer<ImageModel> self(this);
    PictureBundleRef parent = parent_;
    try {
        co_await decodeAndUpdate(display, bytes, size, std::move(changed));
    } catch (const std::exception &e) {
        qDebug().noquote() << "onRgba error: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "onRgba error: unknown";
    }
    // Acknowledged only now, so the core's buffer stayed valid for the decode.
    if (auto *b = parent.get()) b->nextRgba(display);
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, const uint8_t *bytes, size_t size, FrameChanges changed) {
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
    // A frame that fits its display goes into one of the display's buffers,
    // and only what changed since the frame that buffer holds is copied.
    FrameTarget target;
    Shown frame;
    std::optional<QRegion> frameChanges;
    if (bytes && width > 0 && height > 0 && size == size_t(width) * 4 * size_t(height)) {
        DisplayFrameBuffers &buffers = buffers_[display];
        target = buffers.next(QSize(width, height), clippedFrameChanges(changed, QSize(width, height)));
        frame = {display, buffers.frames()};
        frameChanges = buffers.lastChanges();
    } else if (auto it = buffers_.find(display); it != buffers_.end()) {
        it->second.skipped();
    }
    QImage img = co_await decodeImageFromPixels(bytes, size, width, height, PixelFormat::bgra8888, std::move(target));
    if (!self) co_return;
    std::optional<QString> nowPeerId;
    if (auto *b = parent_.get()) nowPeerId = b->peerId();
    if (img.isNull()) {
        // A failed decode keeps the last good image: the views go on painting
        // it and nothing they hold is released under them.
        co_return;
    }
    if (nowPeerId != peerId) co_return; // decoded during close: dropped
    co_await publish(std::move(img), std::move(frameChanges), frame);
    if (self) dropBuffersOfHiddenDisplays(display);
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
    return publish(std::move(image), std::nullopt, {});
}

QCoro::Task<void> ImageModel::publish(std::optional<QImage> image, std::optional<QRegion> changes, Shown frame) {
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
        // The changes hold only against the frame just before this one of the
        // same display, and only if that is what is shown now.
        const bool follows = frame.frame != 0 && shown_.display == frame.display && shown_.frame + 1 == frame.frame &&
                             !image_.isNull() && image_.size() == image->size();
        lastChanges_ = follows ? std::move(changes) : std::nullopt;
        shown_ = frame;
        // The replaced image's buffer goes back to its display's buffers as
        // soon as no view holds it.
        image_ = std::move(*image);
        emit changed();
    } else {
        // No picture any more (the session closes): give the memory back.
        disposeImage();
    }
}

void ImageModel::disposeImage() {
    image_ = QImage();
    lastChanges_.reset();
    shown_ = {};
    buffers_.clear();
}

int ImageModel::frameBuffers(int display) const {
    auto it = buffers_.find(display);
    return it == buffers_.end() ? 0 : it->second.buffers();
}

void ImageModel::dropBuffersOfHiddenDisplays(int decoded) {
    auto *b = parent_.get();
    const int current = b ? b->currentDisplay() : -1;
    if (current < 0) return; // every display is shown
    for (auto it = buffers_.begin(); it != buffers_.end();)
        it = it->first == current || it->first == decoded ? std::next(it) : buffers_.erase(it);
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
