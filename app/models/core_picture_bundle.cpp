/*
 * Forwards the picture models' calls to the core, adding the session's id to those that concern
 * one session. Frame pixels take a way of their own: rgba calls a C function directly, given to
 * the constructor or else looked up by name. Settings and cursor shapes come back as tasks to be
 * awaited.
 */
#include "models/core_picture_bundle.h"

#include "utils/scale.h"

#include <QDebug>

#include <dlfcn.h>

namespace velmora {

namespace {

CorePictureBundle::FrameEntry lookupFrameEntry() {
    // dlsym gives null when the process exports no such name; rgba then answers null.
    return reinterpret_cast<CorePictureBundle::FrameEntry>(dlsym(RTLD_DEFAULT, "session_get_rgba"));
}

} // namespace

CorePictureBundle::CorePictureBundle(VelmoraImpl &impl, FrameEntry frameEntry)
    : impl_(impl), frameEntry_(frameEntry ? frameEntry : lookupFrameEntry()) {}

size_t CorePictureBundle::rgbaSize(int display) {
    // A negative number would turn into a huge index in the cast to size_t.
    if (display < 0) return 0;
    return impl_.sessionGetRgbaSize(sessionId(), size_t(display));
}

const uint8_t *CorePictureBundle::rgba(int display, size_t size) {
    // The entry takes no size; a size of 0 just ends the call here.
    if (!frameEntry_ || display < 0 || size == 0) return nullptr;
    // Without braces the id has the 36 characters that the entry's parameter name calls for; the
    // local keeps the text alive during the call.
    const QByteArray id = sessionId().toString(QUuid::WithoutBraces).toUtf8();
    return frameEntry_(id.constData(), size_t(display));
}

void CorePictureBundle::nextRgba(int display) {
    if (display < 0) return;
    impl_.sessionNextRgba(sessionId(), size_t(display));
}

bool CorePictureBundle::useTextureRenderOption() { return impl_.mainGetUseTextureRender(); }

int32_t CorePictureBundle::nextTextureKey() { return impl_.getNextTextureKey(); }

bool CorePictureBundle::hasGpuTextureRender() { return impl_.mainHasGpuTextureRender(); }

void CorePictureBundle::registerPixelbufferTexture(int display, uintptr_t ptr) {
    impl_.sessionRegisterPixelbufferTexture(sessionId(), size_t(display), size_t(ptr));
}

void CorePictureBundle::registerGpuTexture(int display, uintptr_t handle) {
    impl_.sessionRegisterGpuTexture(sessionId(), size_t(display), size_t(handle));
}

QCoro::Task<std::optional<QString>> CorePictureBundle::viewStyle() { return impl_.sessionGetViewStyle(sessionId()); }

QCoro::Task<std::optional<QString>> CorePictureBundle::scrollStyle() {
    return impl_.sessionGetScrollStyle(sessionId());
}

QCoro::Task<std::optional<int>> CorePictureBundle::edgeScrollEdgeThickness() {
    const auto v = co_await impl_.sessionGetEdgeScrollEdgeThickness(sessionId());
    // An absent value stays absent and isn't turned into 0.
    if (!v) co_return std::nullopt;
    co_return int(*v);
}

QCoro::Task<double> CorePictureBundle::sessionCustomScale() { return getSessionCustomScale(impl_, sessionId()); }

QCoro::Task<void> CorePictureBundle::setUiOption(const QString &key, const QString &value) {
    return impl_.sessionSetUiOption(sessionId(), key, value);
}

QCoro::Task<std::optional<bool>> CorePictureBundle::toggleOption(const QString &name) {
    return impl_.sessionGetToggleOption(sessionId(), name);
}

QCoro::Task<void> CorePictureBundle::recordScreen(bool start) { return impl_.sessionRecordScreen(sessionId(), start); }

QCoro::Task<std::optional<CursorShape>> CorePictureBundle::cursorShape(const QString &id) {
    return impl_.sessionGetCursorShape(sessionId(), id);
}

} // namespace velmora
