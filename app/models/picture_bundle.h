// What the picture models (image, texture, canvas, cursor, quality monitor,
// recording) need from the session bundle that owns them. The bundle
// implements this interface; the models reach it only through a weak
// reference (PictureBundleRef) and do nothing once it is gone.
#pragma once

#include "generated_bridge/event_to_ui.h"
#include "models/remote_window_coords.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

class CanvasModel;
class CursorModel;
class ImageModel;
class PictureWindowContext;
class TextureModel;

// Geometry of one remote display, in remote pixels.
struct PictureDisplay {
    double x = 0, y = 0;
    int width = 0, height = 0;
};

class PictureBundle {
public:
    virtual ~PictureBundle() = default;

    // ---- identity ----
    virtual QUuid sessionId() const = 0;
    // The peer id of the session: "" before start and again after close.
    virtual QString peerId() const = 0;

    // ---- sibling models (owned by the bundle) ----
    virtual ImageModel *imageModel() { return nullptr; }
    virtual CanvasModel *canvasModel() { return nullptr; }
    virtual CursorModel *cursorModel() { return nullptr; }
    virtual TextureModel *textureModel() { return nullptr; }
    // Window-wide picture state (cursor counter, built-in cursors, native cursors).
    virtual PictureWindowContext *windowContext() { return nullptr; }

    // ---- peer information ----
    virtual std::vector<PictureDisplay> displays() const = 0;
    // Index of the display shown; -1 when all displays are shown.
    virtual int currentDisplay() const = 0;
    // Number of displays shown now (all of them when currentDisplay is -1).
    virtual int curDisplayCount() const { return currentDisplay() == -1 ? int(displays().size()) : 1; }
    // Rectangle of the display(s) shown now, in remote coordinates; none before peer info.
    virtual std::optional<QRectF> displayRect() const = 0;
    virtual bool cursorEmbedded() const { return false; }
    virtual bool isSupportMultiUiSession() const { return false; }
    virtual QString peerPlatform() const { return {}; }
    virtual bool touchMode() const { return false; }
    virtual bool viewOnly() const { return false; }
    // The peer lets this side use keyboard and mouse.
    virtual bool keyboardAllowed() const { return true; }
    virtual std::optional<bool> direct() const { return std::nullopt; }
    virtual QString streamType() const { return {}; }
    // The user's language for an English text key.
    virtual QString translate(const QString &key) const { return key; }

    // ---- frames (the core's buffer of one display) ----
    virtual size_t rgbaSize(int display) = 0;
    // A read-only view of exactly size bytes over the core's buffer, valid
    // until nextRgba for that display; nullptr when the core has none.
    virtual const uint8_t *rgba(int display, size_t size) = 0;
    virtual void nextRgba(int display) = 0;
    virtual bool useTextureRenderOption() { return false; }

    // ---- textures ----
    virtual int32_t nextTextureKey() = 0;
    virtual bool hasGpuTextureRender() { return false; }
    virtual void registerPixelbufferTexture(int display, uintptr_t ptr) = 0;
    virtual void registerGpuTexture(int display, uintptr_t handle) = 0;

    // ---- bundle steps of the per-frame hook ----
    virtual void reconnectFrameReady() {}
    virtual bool waitingForImageDialogShown() const { return false; }
    virtual void setWaitingForImageDialogShown(bool) {}
    virtual void cancelWaitingForImageTimer() {}
    virtual void clearWaitingForImage() {}
    virtual bool waitingForImage() const { return false; }
    virtual void setWaitingForImage(bool) {}
    virtual void cancelPendingMonitorRestoreTimer() {}
    virtual void resetRestartReconnectState() {}
    virtual void dismissAllDialogs() {}
    virtual void applyPendingMonitorRestore() {}

    // ---- view settings kept by the core ----
    virtual QCoro::Task<std::optional<QString>> viewStyle() = 0;
    virtual QCoro::Task<std::optional<QString>> scrollStyle() = 0;
    virtual QCoro::Task<std::optional<int>> edgeScrollEdgeThickness() = 0;
    // The session's custom scale (percent / 100); throws when it cannot be read.
    virtual QCoro::Task<double> sessionCustomScale() = 0;
    virtual QCoro::Task<void> setUiOption(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<std::optional<bool>> toggleOption(const QString &name) = 0;
    virtual QCoro::Task<void> refreshVideo() = 0;
    virtual QCoro::Task<void> recordScreen(bool start) = 0;
    virtual QCoro::Task<std::optional<CursorShape>> cursorShape(const QString &id) = 0;

    // ---- window of the session view ----
    // The window's view size in logical pixels (before border and tab bar).
    virtual QSizeF windowViewSize() const = 0;
    virtual double devicePixelRatio() const { return 1.0; }
    virtual double windowBorderWidth() const { return 0.0; }
    virtual double tabBarHeight() const { return 0.0; }
    // The window shows remote screens (a remote-desktop or camera window).
    virtual bool showsRemoteScreen() const { return false; }
    // Asks the main window to move the system pointer; the reply (true: moved).
    virtual QCoro::Task<std::optional<bool>> bumpMouse(int dx, int dy) = 0;

    // ---- input model and shared per-peer states ----
    virtual QCoro::Task<void> moveMouse(double x, double y) = 0;
    virtual void refreshMousePos() {}
    // The per-peer "remote cursor moved" flag; a missing flag is ignored.
    virtual void setRemoteCursorMoved(bool) {}
    // The per-peer "show remote cursor" flag; none when not registered.
    virtual std::optional<bool> showRemoteCursor() const { return std::nullopt; }
    // The other remote window under a view position of this window, if any.
    virtual std::optional<RemoteWindowCoords> findRemoteCoords(QPointF, const std::vector<RemoteWindowCoords> &) {
        return std::nullopt;
    }
    // Fills the list with the other remote windows' coordinates (offsets
    // relative to this window) and answers this window's frame.
    virtual QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords> &) {
        co_return std::nullopt;
    }
};

// A weak reference to a bundle that is also a QObject.
class PictureBundleRef {
public:
    PictureBundleRef() = default;
    template <typename T> explicit PictureBundleRef(T *bundle) : guard_(bundle), bundle_(bundle) {}

    PictureBundle *get() const { return guard_ ? bundle_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    PictureBundle *operator->() const { return get(); }

private:
    QPointer<QObject> guard_;
    PictureBundle *bundle_ = nullptr;
};

} // namespace velmora
