// Display textures: one pixel-buffer texture and one GPU texture per shown
// display, created here, registered with the core and withdrawn again.
#pragma once

#include "models/picture_bundle.h"
#include "velmora_core.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace velmora {

// The pixel-buffer texture facility of one window.
class PixelbufferTexturePlugin {
public:
    virtual ~PixelbufferTexturePlugin() = default;
    // A texture for the key → its texture id, -1 on failure.
    virtual QCoro::Task<int64_t> create(int32_t key) = 0;
    virtual QCoro::Task<uintptr_t> nativePointer(int32_t key) = 0;
    virtual QCoro::Task<void> close(int32_t key) = 0;
};

// The GPU texture facility.
class GpuTexturePlugin {
public:
    virtual ~GpuTexturePlugin() = default;
    virtual QCoro::Task<std::optional<int64_t>> registerTexture() = 0;
    virtual QCoro::Task<std::optional<uintptr_t>> output(int64_t textureId) = 0;
    virtual QCoro::Task<void> unregisterTexture(int64_t textureId) = 0;
};

// Pixel-buffer textures as frame sinks: the core draws a display into the
// sink, the latest frame lands on the GUI thread as an image by texture id.
// A sink holds one frame on its way to the GUI thread at most; the core
// offers the next one only after that.
class PixelbufferTextureHub : public QObject, public PixelbufferTexturePlugin {
    Q_OBJECT
public:
    explicit PixelbufferTextureHub(QObject *parent = nullptr);
    ~PixelbufferTextureHub() override;

    QCoro::Task<int64_t> create(int32_t key) override;
    QCoro::Task<uintptr_t> nativePointer(int32_t key) override;
    QCoro::Task<void> close(int32_t key) override;

    // The last frame drawn into the texture; null when none.
    QImage frame(int64_t textureId) const;

signals:
    void frameReady(int64_t textureId);

private:
    struct Entry;
    static bool onFrame(void *context, const uint8_t *bgra, size_t width, size_t height, size_t stride);
    std::map<int32_t, std::unique_ptr<Entry>> byKey_;
    QHash<int64_t, QImage> frames_;
    int64_t nextId_ = 1;
};

// GPU textures are not available on this platform: every registration fails.
class UnsupportedGpuTexturePlugin : public GpuTexturePlugin {
public:
    QCoro::Task<std::optional<int64_t>> registerTexture() override { co_return std::nullopt; }
    QCoro::Task<std::optional<uintptr_t>> output(int64_t) override { co_return std::nullopt; }
    QCoro::Task<void> unregisterTexture(int64_t) override { co_return; }
};

class TextureModel;

// What the view paints for one display.
class TextureControl : public QObject {
    Q_OBJECT
public:
    int64_t textureId() const { return textureId_; }
    int64_t rgbaTextureId() const { return rgbaTextureId_; }
    int64_t gpuTextureId() const { return gpuTextureId_; }
    bool isGpuTexture() const { return isGpuTexture_; }
    void setTextureType(bool isGpu);
    void setRgbaTextureId(int64_t id);
    void setGpuTextureId(int64_t id);

signals:
    void textureIdChanged(int64_t id);

private:
    void setTextureId(int64_t id);
    int64_t textureId_ = -1, rgbaTextureId_ = -1, gpuTextureId_ = -1;
    bool isGpuTexture_ = false;
};

class PixelbufferTexture {
public:
    explicit PixelbufferTexture(PixelbufferTexturePlugin &renderer) : renderer_(renderer) {}
    int32_t textureKey = -1;
    int display = 0;
    std::optional<QUuid> sessionId;
    bool destroying = false;
    std::optional<int64_t> textureId;

    QCoro::Task<void> create(int display, QUuid sessionId, PictureBundleRef bundle, QPointer<TextureModel> model);
    QCoro::Task<void> destroy(bool unregister, PictureBundleRef bundle);

private:
    PixelbufferTexturePlugin &renderer_;
};

class GpuTexture {
public:
    GpuTexture(GpuTexturePlugin &renderer, bool supported) : supported(supported), renderer_(renderer) {}
    int64_t textureId = -1;
    std::optional<QUuid> sessionId;
    bool supported;
    bool destroying = false;
    int display = 0;
    std::optional<uintptr_t> output;

    QCoro::Task<void> create(int display, QUuid sessionId, PictureBundleRef bundle, QPointer<TextureModel> model);
    QCoro::Task<void> destroy(bool unregister, PictureBundleRef bundle);

private:
    GpuTexturePlugin &renderer_;
};

class TextureModel : public QObject {
    Q_OBJECT
public:
    TextureModel(PictureBundleRef parent, PixelbufferTexturePlugin &pixelbuffer, GpuTexturePlugin &gpu,
                 QObject *owner = nullptr);
    ~TextureModel() override;

    TextureControl &ensureControl(int display);
    TextureControl *control(int display) const;
    void setTextureType(int display, bool isGpu);
    void setRgbaTextureId(int display, int64_t id);
    void setGpuTextureId(int display, int64_t id);
    void updateCurrentDisplay(int display);
    QCoro::Task<void> onRemotePageDispose(bool closeSession);
    QCoro::Task<void> onViewCameraPageDispose(bool closeSession);

    const std::map<int, std::shared_ptr<PixelbufferTexture>> &pixelbufferTextures() const {
        return pixelbufferTextures_;
    }
    const std::map<int, std::shared_ptr<GpuTexture>> &gpuTextures() const { return gpuTextures_; }
    const std::map<int, std::unique_ptr<TextureControl>> &controls() const { return controls_; }

    // A texture item of the session stream: applies it unless it asks for a
    // GPU texture this platform cannot give; answers whether it was taken
    // (then the bundle runs its per-frame hook).
    bool handleTextureItem(int display, bool isGpu, bool gpuAvailable);

private:
    void tryCreateTexture(int i);
    void tryRemoveTexture(int i);
    QCoro::Task<void> disposeAll(bool closeSession);

    PictureBundleRef parent_;
    PixelbufferTexturePlugin &pixelbuffer_;
    GpuTexturePlugin &gpu_;
    std::map<int, std::unique_ptr<TextureControl>> controls_;
    std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures_;
    std::map<int, std::shared_ptr<GpuTexture>> gpuTextures_;
};

} // namespace velmora
