// The part of the picture models' bundle interface that goes straight to
// the core: frame pull and release, texture registration, view settings
// and cursor shapes. A session bundle derives from it and adds what it
// knows of the peer, the window and the input model.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "models/picture_bundle.h"

namespace velmora {

class CorePictureBundle : public PictureBundle {
public:
    // frameEntry: the core's direct frame export; none binds it by name in
    // the running process.
    using FrameEntry = const uint8_t *(*)(const char *sessionIdText36, size_t display);
    explicit CorePictureBundle(VelmoraImpl &impl, FrameEntry frameEntry = nullptr);

    VelmoraImpl &impl() { return impl_; }

    size_t rgbaSize(int display) override;
    const uint8_t *rgba(int display, size_t size) override;
    void nextRgba(int display) override;
    bool useTextureRenderOption() override;

    int32_t nextTextureKey() override;
    bool hasGpuTextureRender() override;
    void registerPixelbufferTexture(int display, uintptr_t ptr) override;
    void registerGpuTexture(int display, uintptr_t handle) override;

    QCoro::Task<std::optional<QString>> viewStyle() override;
    QCoro::Task<std::optional<QString>> scrollStyle() override;
    QCoro::Task<std::optional<int>> edgeScrollEdgeThickness() override;
    QCoro::Task<double> sessionCustomScale() override;
    QCoro::Task<void> setUiOption(const QString &key, const QString &value) override;
    QCoro::Task<std::optional<bool>> toggleOption(const QString &name) override;
    QCoro::Task<void> recordScreen(bool start) override;
    QCoro::Task<std::optional<CursorShape>> cursorShape(const QString &id) override;

private:
    VelmoraImpl &impl_;
    FrameEntry frameEntry_;
};

} // namespace velmora
