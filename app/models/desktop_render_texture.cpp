/*
 * Gives displays of a session their pixel-buffer and GPU textures and decides which texture id the
 * view shows. TextureModel creates and removes them as the current display changes; a new texture
 * gets an id from its plugin, passes it to the display's TextureControl and registers its pointer
 * or output with the bundle. Frames for pixel buffers enter onFrame on the core's drawing thread,
 * are copied there, and reach frameReady through a queued call on the GUI thread. When a texture
 * is withdrawn, its registration is cleared first, a pause follows, and then it is closed.
 */
#include "models/desktop_render_texture.h"

#include "models/frame_buffers.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace velmora {

namespace {

// Larger than any display a peer may report.
constexpr size_t kMaxTextureSide = 1 << 16;

// The core gets a full 100 ms to stop drawing into a withdrawn texture.
QCoro::Task<void> graceBeforeRelease() {
    QTimer timer;
    // A coarse timer, Qt's default, may be off by 5 percent and fire at 95 ms, short of the full
    // pause.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(100);
    co_await timer;
}

} // namespace

// ---- pixel-buffer textures as frame sinks ----------------------------------

struct PixelbufferTextureHub::Entry {
    // The address of this member is what nativePointer() hands out. The entry is allocated on its
    // own, so the address stays the same when the map changes.
    VelmoraPixelbufferSink sink{};
    PixelbufferTextureHub *hub = nullptr;
    int64_t textureId = -1;
    // A frame is on its way to the GUI thread.
    std::atomic<bool> undrained{false};
    // What the frames are copied into; only the core's drawing thread takes
    // from it, one frame at a time.
    DisplayFrameBuffers buffers;
};

PixelbufferTextureHub::PixelbufferTextureHub(QObject *parent) : QObject(parent) {}
// Defined here because destroying the map's entries needs the complete Entry type.
PixelbufferTextureHub::~PixelbufferTextureHub() = default;

// Returns -1 for a negative key or one in use. The texture id is drawn from a counter rather than
// from the key, so a late frame of a closed texture does not land in a new one with the same key.
QCoro::Task<int64_t> PixelbufferTextureHub::create(int32_t key) {
    if (key < 0 || byKey_.count(key)) co_return -1;
    auto e = std::make_unique<Entry>();
    e->hub = this;
    e->textureId = nextId_++;
    e->sink.context = e.get();
    e->sink.on_frame = &PixelbufferTextureHub::onFrame;
    const int64_t id = e->textureId;
    byKey_[key] = std::move(e);
    co_return id;
}

// The pointer is valid until close() is called for the key. An unknown key gives 0.
QCoro::Task<uintptr_t> PixelbufferTextureHub::nativePointer(int32_t key) {
    auto it = byKey_.find(key);
    co_return it == byKey_.end() ? 0 : reinterpret_cast<uintptr_t>(&it->second->sink);
}

QCoro::Task<void> PixelbufferTextureHub::close(int32_t key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) co_return;
    // The id is read from the entry, so the last frame has to go before the entry does.
    frames_.remove(it->second->textureId);
    byKey_.erase(it);
}

QImage PixelbufferTextureHub::frame(int64_t textureId) const { return frames_.value(textureId); }

bool PixelbufferTextureHub::onFrame(void *context, const uint8_t *bgra, size_t width, size_t height, size_t stride) {
    auto *e = static_cast<Entry *>(context);
    // A stride above width * 4 is accepted as row padding. A smaller one is refused, since copying
    // a row would run into the next.
    if (!e || !bgra || width == 0 || height == 0 || stride < width * 4) return false;
    // The bound of 65536 also keeps the casts to int below in range.
    if (width > size_t(kMaxTextureSide) || height > size_t(kMaxTextureSide)) return false;
    // One frame in flight per sink: a GUI thread that falls behind sees a
    // lower rate, never a queue.
    if (e->undrained.exchange(true)) return false;
    // Copied while the core holds the bytes, into a buffer the view has let
    // go of; handed to the GUI thread. A sink is not told what changed, so
    // the whole frame is copied.
    FrameTarget target = e->buffers.next(QSize(int(width), int(height)), std::nullopt);
    if (target.image.isNull()) {
        // No queued call will lower the flag for this frame, so it is lowered here; left raised,
        // it would make the sink refuse all later frames.
        e->undrained = false;
        return false;
    }
    const size_t bytesPerLine = size_t(target.image.bytesPerLine());
    // Copied row by row because the two images may pad differently. At width 100, 400 bytes are
    // copied per row, whatever the strides.
    for (size_t row = 0; row < height; ++row)
        std::memcpy(target.bits + row * bytesPerLine, bgra + row * stride, width * 4);
    QImage img = std::move(target.image);
    // The queued call carries the texture id and not the entry, which close() may have destroyed
    // by then. The hub is guarded for the same reason.
    QPointer<PixelbufferTextureHub> hub(e->hub);
    const int64_t id = e->textureId;
    QMetaObject::invokeMethod(
        e->hub,
        [hub, id, img = std::move(img)]() mutable {
            if (!hub) return;
            Entry *live = nullptr;
            for (const auto &[k, entry] : hub->byKey_)
                if (entry->textureId == id) live = entry.get();
            // The texture was closed while the frame was on its way, so the frame is dropped.
            if (!live) return;
            hub->frames_.insert(id, std::move(img));
            // Lowered once the frame is stored and before the signal, so the core can deliver the
            // next frame while the listeners run.
            live->undrained = false;
            emit hub->frameReady(id);
        },
        Qt::QueuedConnection);
    return true;
}

// ---- controls --------------------------------------------------------------

void TextureControl::setTextureId(int64_t id) {
    // Repeating the same id emits nothing, so the setters below can call this freely.
    if (id == textureId_) return;
    textureId_ = id;
    emit textureIdChanged(id);
}

// Both ids are kept, so switching the type needs no new texture. With rgba id 5 and GPU id 9, true
// selects 9 and a later false goes back to 5.
void TextureControl::setTextureType(bool isGpu) {
    isGpuTexture_ = isGpu;
    setTextureId(isGpu ? gpuTextureId_ : rgbaTextureId_);
}

// While the GPU type is active, the new id is only stored and shows up when the type changes back.
// setGpuTextureId mirrors this.
void TextureControl::setRgbaTextureId(int64_t id) {
    rgbaTextureId_ = id;
    setTextureId(isGpuTexture_ ? gpuTextureId_ : id);
}

void TextureControl::setGpuTextureId(int64_t id) {
    gpuTextureId_ = id;
    setTextureId(isGpuTexture_ ? id : rgbaTextureId_);
}

// ---- textures --------------------------------------------------------------

QCoro::Task<void> PixelbufferTexture::create(int d, QUuid sid, PictureBundleRef bundle, QPointer<TextureModel> model) {
    auto *b = bundle.get();
    if (!b) co_return;
    display = d;
    textureKey = b->nextTextureKey();
    sessionId = sid;
    // Copied because destroy() may reset the member to -1 while the calls below are awaited.
    const int32_t key = textureKey;
    const int64_t id = co_await renderer_.create(key);
    textureId = id;
    if (id == -1) co_return;
    if (model) model->setRgbaTextureId(d, id);
    const uintptr_t ptr = co_await renderer_.nativePointer(key);
    // The bundle may have gone away during the waits, so it is looked up again instead of reusing
    // the earlier pointer.
    auto *bb = bundle.get();
    if (!bb) co_return;
    bb->registerPixelbufferTexture(d, ptr);
    qDebug().noquote() << "create pixelbuffer texture: peerId: " + bb->peerId() + " display:" + QString::number(d) +
                              ", textureId:" + QString::number(id) + ", texturePtr:" + QString::number(ptr);
}

QCoro::Task<void> PixelbufferTexture::destroy(bool unregister, PictureBundleRef bundle) {
    // Does nothing for a texture that was not created, is already closed, or is being closed. The
    // destroying flag covers a second call during the waits below.
    if (textureKey == -1 || !sessionId || destroying) co_return;
    destroying = true;
    if (unregister) {
        // A pointer of 0 withdraws the texture from the core. It must precede the pause, which
        // otherwise would not keep the core from drawing into a closed sink.
        if (auto *b = bundle.get()) b->registerPixelbufferTexture(display, 0);
        // Gives the core time to stop drawing into the texture before it goes.
        co_await graceBeforeRelease();
    }
    co_await renderer_.close(textureKey);
    textureKey = -1;
    destroying = false;
    const QString peer = bundle ? bundle->peerId() : QString();
    qDebug().noquote() << "destroy pixelbuffer texture: peerId: " + peer + " display:" + QString::number(display) +
                              ", textureId:" + QString::number(textureId.value_or(-1));
}

QCoro::Task<void> GpuTexture::create(int d, QUuid sid, PictureBundleRef bundle, QPointer<TextureModel> model) {
    // The unsupported object still stays in the model's map, so tryCreateTexture does not make
    // another for the same display.
    if (!supported) co_return;
    sessionId = sid;
    display = d;
    std::optional<int64_t> id;
    try {
        id = co_await renderer_.registerTexture();
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to register gpu texture:" + QString::fromUtf8(e.what());
        // A failed registration ends here: no id is published and the display can still use its
        // pixel-buffer texture.
        co_return;
    }
    if (!id) co_return;
    textureId = *id;
    if (model) model->setGpuTextureId(d, *id);
    // The output is optional. Without one the id has already been given to the view, but nothing
    // is registered with the bundle.
    output = co_await renderer_.output(*id);
    auto *b = bundle.get();
    if (!b) co_return;
    if (output) b->registerGpuTexture(d, *output);
    qDebug().noquote() << "create gpu texture: peerId: " + b->peerId() + " display:" + QString::number(d) +
                              ", textureId:" + QString::number(*id) +
                              ", output:" + (output ? QString::number(*output) : QStringLiteral("null"));
}

QCoro::Task<void> GpuTexture::destroy(bool unregister, PictureBundleRef bundle) {
    // Here the texture id marks the state, as the key does for the pixel-buffer texture: -1 means
    // there is nothing to release.
    if (!supported || !sessionId || textureId == -1 || destroying) co_return;
    destroying = true;
    if (unregister) {
        if (auto *b = bundle.get()) b->registerGpuTexture(display, 0);
        co_await graceBeforeRelease();
    }
    // Kept for the log message, since the member is reset before it is written.
    const int64_t id = textureId;
    co_await renderer_.unregisterTexture(id);
    textureId = -1;
    destroying = false;
    const QString peer = bundle ? bundle->peerId() : QString();
    qDebug().noquote() << "destroy gpu texture: peerId: " + peer + " display:" + QString::number(display) +
                              ", textureId:" + QString::number(id) +
                              ", output:" + (output ? QString::number(*output) : QStringLiteral("null"));
}

// ---- model -----------------------------------------------------------------

TextureModel::TextureModel(PictureBundleRef parent, PixelbufferTexturePlugin &pixelbuffer, GpuTexturePlugin &gpu,
                           QObject *owner)
    : QObject(owner), parent_(parent), pixelbuffer_(pixelbuffer), gpu_(gpu) {}

TextureModel::~TextureModel() = default;

// Controls are made on demand, so the texture type and the ids may arrive in either order and end
// in the same state.
TextureControl &TextureModel::ensureControl(int display) {
    auto &c = controls_[display];
    if (!c) c = std::make_unique<TextureControl>();
    return *c;
}

TextureControl *TextureModel::control(int display) const {
    auto it = controls_.find(display);
    return it == controls_.end() ? nullptr : it->second.get();
}

void TextureModel::setTextureType(int display, bool isGpu) {
    qDebug().noquote() << "setTextureType: display=" + QString::number(display) +
                              ", isGpuTexture=" + (isGpu ? QStringLiteral("true") : QStringLiteral("false"));
    ensureControl(display).setTextureType(isGpu);
    auto *b = parent_.get();
    // Without support for several UI sessions, the current display takes the type as well: a
    // message for display 1 while display 0 is current sets both.
    if (!b || b->isSupportMultiUiSession()) return;
    const int current = b->currentDisplay();
    if (current != display) {
        qDebug().noquote() << "setTextureType: currentDisplay=" + QString::number(current) +
                                  ", isGpuTexture=" + (isGpu ? QStringLiteral("true") : QStringLiteral("false"));
        ensureControl(current).setTextureType(isGpu);
    }
}

void TextureModel::setRgbaTextureId(int display, int64_t id) { ensureControl(display).setRgbaTextureId(id); }
void TextureModel::setGpuTextureId(int display, int64_t id) { ensureControl(display).setGpuTextureId(id); }

bool TextureModel::handleTextureItem(int display, bool isGpu, bool gpuAvailable) {
    qDebug().noquote() << "EventToUI_Texture display:" + QString::number(display) +
                              ", gpuTexture:" + (isGpu ? QStringLiteral("true") : QStringLiteral("false"));
    // A refused item leaves the display's control as it was.
    if (isGpu && !gpuAvailable) {
        qDebug().noquote() << "the gpuTexture is not supported.";
        return false;
    }
    setTextureType(display, isGpu);
    return true;
}

void TextureModel::updateCurrentDisplay(int d) {
    auto *b = parent_.get();
    if (!b) return;
    // For -1, textures are made for all current displays and none are removed.
    if (d == -1) {
        const int n = b->curDisplayCount();
        for (int i = 0; i < n; ++i) tryCreateTexture(i);
        return;
    }
    // The chosen display gets its textures before the others lose theirs. With d = 1 of 3
    // displays, 1 is created, then 0 and 2 are removed. Existing textures are left as they are.
    tryCreateTexture(d);
    const int n = int(b->displays().size());
    for (int i = 0; i < n; ++i)
        if (i != d) tryRemoveTexture(i);
}

void TextureModel::tryCreateTexture(int i) {
    auto *b = parent_.get();
    if (!b) return;
    const QUuid sid = b->sessionId();
    QPointer<TextureModel> self(this);
    if (!pixelbufferTextures_.count(i)) {
        auto t = std::make_shared<PixelbufferTexture>(pixelbuffer_);
        // Stored before creation starts, so another call during the waits finds the entry and does
        // not create a second texture.
        pixelbufferTextures_[i] = t;
        // The shared pointer is a parameter and keeps the texture alive until creation ends, even
        // if the map entry is removed meanwhile.
        [](std::shared_ptr<PixelbufferTexture> t, int i, QUuid sid, PictureBundleRef ref,
           QPointer<TextureModel> m) -> QCoro::Task<void> { co_await t->create(i, sid, ref, m); }(t, i, sid, parent_,
                                                                                                  self);
    }
    if (!gpuTextures_.count(i)) {
        auto t = std::make_shared<GpuTexture>(gpu_, b->hasGpuTextureRender());
        gpuTextures_[i] = t;
        [](std::shared_ptr<GpuTexture> t, int i, QUuid sid, PictureBundleRef ref,
           QPointer<TextureModel> m) -> QCoro::Task<void> { co_await t->create(i, sid, ref, m); }(t, i, sid, parent_,
                                                                                                  self);
    }
}

void TextureModel::tryRemoveTexture(int i) {
    controls_.erase(i);
    if (auto it = pixelbufferTextures_.find(i); it != pixelbufferTextures_.end()) {
        auto t = it->second;
        // Taken out of the map before the release starts, so the display can get a new texture
        // while the old one is still in its pause. The coroutine's own reference keeps the old one
        // alive.
        pixelbufferTextures_.erase(it);
        runDetached([](std::shared_ptr<PixelbufferTexture> t,
                       PictureBundleRef ref) -> QCoro::Task<void> { co_await t->destroy(true, ref); }(t, parent_),
                    QStringLiteral("Failed to release a texture: "));
    }
    if (auto it = gpuTextures_.find(i); it != gpuTextures_.end()) {
        auto t = it->second;
        gpuTextures_.erase(it);
        runDetached([](std::shared_ptr<GpuTexture> t,
                       PictureBundleRef ref) -> QCoro::Task<void> { co_await t->destroy(true, ref); }(t, parent_),
                    QStringLiteral("Failed to release a texture: "));
    }
}

// The flag is passed on as unregister: when false, the textures are closed without withdrawing
// them or pausing.
QCoro::Task<void> TextureModel::disposeAll(bool closeSession) {
    if (!parent_) co_return;
    // Copies: the textures stay alive for the whole release even if the maps change.
    std::vector<std::shared_ptr<PixelbufferTexture>> pixel;
    for (auto &[i, t] : pixelbufferTextures_) pixel.push_back(t);
    std::vector<std::shared_ptr<GpuTexture>> gpu;
    for (auto &[i, t] : gpuTextures_) gpu.push_back(t);
    PictureBundleRef ref = parent_;
    // Released one after another, so the pauses add up: two displays with both kinds of texture
    // take at least 400 ms when closeSession is true.
    for (auto &t : pixel) co_await t->destroy(closeSession, ref);
    for (auto &t : gpu) co_await t->destroy(closeSession, ref);
}

QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession) { return disposeAll(closeSession); }
QCoro::Task<void> TextureModel::onViewCameraPageDispose(bool closeSession) { return disposeAll(closeSession); }

} // namespace velmora
