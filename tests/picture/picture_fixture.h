// A session bundle stand-in for the picture models: a frame source whose
// buffers the test controls, a log of what the models asked of the bundle,
// and the models themselves.
#pragma once

#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/image_model.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmora::testing {

// Stands in for the session on both sides: the models' questions are answered from plain fields
// the test sets, and most of their requests are written to calls, which the pixel plugin also
// writes to, so one list shows the order across both. The models are declared after the window,
// the plugins and the logs, so they are destroyed before what they were given.
class FakeBundle : public QObject, public PictureBundle {
public:
    FakeBundle() {
        // Set before any model exists, because create and close of the plugin use log without a
        // null check.
        pixelPlugin.log = &calls;
        // The models are built in the body, when every field already has its default, so a model
        // that reads the bundle while being constructed gets real values. The accessors return
        // null for a model until its own assignment is done.
        image = std::make_unique<ImageModel>(PictureBundleRef(this));
        canvas = std::make_unique<CanvasModel>(PictureBundleRef(this));
        cursor = std::make_unique<CursorModel>(PictureBundleRef(this), &window, nullptr, clock);
        texture = std::make_unique<TextureModel>(PictureBundleRef(this), pixelPlugin, gpuPlugin);
    }

    // ---- what the test sets ----
    QUuid sid = QUuid::createUuid();
    QString peer = QStringLiteral("123456789");
    // The same four numbers as rect, so the one default display fills the whole display rectangle.
    std::vector<PictureDisplay> displayList{{0, 0, 4, 2}};
    // The tests use -1 for all displays shown together.
    int current = 0;
    std::optional<QRectF> rect = QRectF(0, 0, 4, 2);
    std::map<int, QByteArray> frames; // the core's buffer per display
    // Wins over the real length in rgbaSize only. rgba still hands out the buffer in frames, so a
    // test can make size and bytes disagree, for example report 0 for a 4 × 2 frame that holds 32
    // bytes.
    std::map<int, size_t> sizeOverride;
    std::optional<QString> viewStyleValue = QStringLiteral("original");
    std::optional<QString> scrollStyleValue = QStringLiteral("scrollauto");
    std::optional<int> thickness;
    std::optional<double> customScale = 1.0; // none: reading it fails
    QSizeF viewSize{960, 600};
    double dpr = 1.0;
    bool waitingImage = true, waitingDialog = true, multiUi = false, gpuRender = false, viewOnlyFlag = false;
    std::optional<bool> showRemote;
    // An empty value makes bumpMouse answer with nothing, which differs from an answer of false.
    std::optional<bool> bumpReply = true;
    std::map<QString, CursorShape> coreShapes;
    QString platform = QStringLiteral("Mac OS");
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    // ---- what the models did ----
    std::map<int, int> acks;
    QStringList calls;
    // Every registration in order, with pointer 0 standing for a withdrawal.
    std::vector<std::pair<int, uintptr_t>> pixelRegistrations;
    std::vector<std::pair<double, double>> mouseMoves;
    std::vector<std::pair<int, int>> bumps;
    std::vector<std::pair<QString, QString>> uiOptions;
    std::vector<QString> shapeFetches;
    // Empty until a model first reports, so a test can tell "never set" from "set to false".
    std::optional<bool> remoteCursorMoved;
    // Runs before the list is copied, so a hook that changes displayList already affects the read
    // that triggered it.
    std::function<void()> onDisplaysRead;
    // Whether the image model had an image at the latest nextRgba; each new ack overwrites it.
    bool imageAtAck = false;

    // ---- models ----
    PictureWindowContext window;
    struct PixelPlugin : PixelbufferTexturePlugin {
        QStringList *log = nullptr;
        // Texture ids start at 10 while keys start at 1, so a test that mixes up the two numbers
        // fails.
        int64_t next = 10;
        int closes = 0;
        QCoro::Task<int64_t> create(int32_t key) override {
            log->append(QStringLiteral("plugin.create %1").arg(key));
            co_return next++;
        }
        // Only a number to compare, never an address to follow: key 1 gives 0x1001, or 4097. It is
        // never 0 for the keys handed out here, because 0 means withdrawal.
        QCoro::Task<uintptr_t> nativePointer(int32_t key) override { co_return uintptr_t(0x1000 + key); }
        QCoro::Task<void> close(int32_t key) override {
            ++closes;
            log->append(QStringLiteral("plugin.close %1").arg(key));
            co_return;
        }
    } pixelPlugin;
    UnsupportedGpuTexturePlugin gpuPlugin;
    std::unique_ptr<ImageModel> image;
    std::unique_ptr<CanvasModel> canvas;
    std::unique_ptr<CursorModel> cursor;
    std::unique_ptr<TextureModel> texture;

    // ---- PictureBundle ----
    QUuid sessionId() const override { return sid; }
    QString peerId() const override { return peer; }
    ImageModel *imageModel() override { return image.get(); }
    CanvasModel *canvasModel() override { return canvas.get(); }
    CursorModel *cursorModel() override { return cursor.get(); }
    TextureModel *textureModel() override { return texture.get(); }
    PictureWindowContext *windowContext() override { return &window; }
    std::vector<PictureDisplay> displays() const override {
        if (onDisplaysRead) onDisplaysRead();
        return displayList;
    }
    int currentDisplay() const override { return current; }
    std::optional<QRectF> displayRect() const override { return rect; }
    bool isSupportMultiUiSession() const override { return multiUi; }
    QString peerPlatform() const override { return platform; }
    bool viewOnly() const override { return viewOnlyFlag; }

    size_t rgbaSize(int d) override {
        if (auto it = sizeOverride.find(d); it != sizeOverride.end()) return it->second;
        auto it = frames.find(d);
        return it == frames.end() ? 0 : size_t(it->second.size());
    }
    // Points into the byte array held in frames, so the entry must not be replaced or erased while
    // a model still reads from it. The size argument is ignored.
    const uint8_t *rgba(int d, size_t) override {
        auto it = frames.find(d);
        return it == frames.end() ? nullptr : reinterpret_cast<const uint8_t *>(it->second.constData());
    }
    void nextRgba(int d) override {
        ++acks[d];
        // Sampled at the moment of the ack, which shows whether the model acknowledged the frame
        // before or after it had an image. The null check covers calls made before the image model
        // is assigned.
        imageAtAck = image && image->hasImage();
        calls << QStringLiteral("nextRgba %1").arg(d);
    }
    int32_t nextTextureKey() override { return textureKey++; }
    bool hasGpuTextureRender() override { return gpuRender; }
    void registerPixelbufferTexture(int d, uintptr_t p) override {
        pixelRegistrations.emplace_back(d, p);
        // The pointer is printed in decimal: key 1 on display 0 gives "register 0 4097", and its
        // withdrawal gives "register 0 0".
        calls << QStringLiteral("register %1 %2").arg(d).arg(p);
    }
    void registerGpuTexture(int, uintptr_t) override { calls << QStringLiteral("registerGpu"); }

    void reconnectFrameReady() override { calls << "frameReady"; }
    bool waitingForImageDialogShown() const override { return waitingDialog; }
    void setWaitingForImageDialogShown(bool v) override {
        waitingDialog = v;
        // The flag prints as 1 or 0, so expected entries read "waitingForImageDialogShown=0", not
        // "=false".
        calls << QStringLiteral("waitingForImageDialogShown=%1").arg(v);
    }
    void cancelWaitingForImageTimer() override { calls << "cancelWaitingForImageTimer"; }
    void clearWaitingForImage() override { calls << "clearWaitingForImage"; }
    bool waitingForImage() const override { return waitingImage; }
    void setWaitingForImage(bool v) override {
        waitingImage = v;
        calls << QStringLiteral("waitingForImage=%1").arg(v);
    }
    void cancelPendingMonitorRestoreTimer() override { calls << "cancelPendingMonitorRestoreTimer"; }
    void resetRestartReconnectState() override { calls << "resetRestartReconnectState"; }
    void dismissAllDialogs() override { calls << "dismissAll"; }
    void applyPendingMonitorRestore() override { calls << "applyPendingMonitorRestore"; }

    QCoro::Task<std::optional<QString>> viewStyle() override {
        calls << "viewStyle";
        co_return std::optional<QString>(viewStyleValue); // a copy: QCoro moves from lvalues
    }
    QCoro::Task<std::optional<QString>> scrollStyle() override {
        calls << "scrollStyle";
        co_return std::optional<QString>(scrollStyleValue);
    }
    QCoro::Task<std::optional<int>> edgeScrollEdgeThickness() override {
        calls << "edgeThickness";
        co_return std::optional<int>(thickness);
    }
    QCoro::Task<double> sessionCustomScale() override {
        // Thrown inside the coroutine, so it reaches the model where it awaits the task, as a
        // failed read would.
        if (!customScale) throw std::runtime_error("no custom scale");
        co_return *customScale;
    }
    QCoro::Task<void> setUiOption(const QString &k, const QString &v) override {
        uiOptions.emplace_back(k, v);
        co_return;
    }
    QCoro::Task<std::optional<bool>> toggleOption(const QString &) override { co_return std::nullopt; }
    QCoro::Task<void> refreshVideo() override {
        calls << "refreshVideo";
        co_return;
    }
    QCoro::Task<void> recordScreen(bool start) override {
        calls << QStringLiteral("recordScreen %1").arg(start);
        co_return;
    }
    QCoro::Task<std::optional<CursorShape>> cursorShape(const QString &id) override {
        // Noted before the lookup, so fetches of unknown ids are counted too, and a test can see
        // whether a shape was asked for again.
        shapeFetches.push_back(id);
        auto it = coreShapes.find(id);
        if (it == coreShapes.end()) co_return std::nullopt;
        // Built as a copy so that the stored shape stays whole for the next fetch of the same id.
        co_return CursorShape(it->second);
    }
    QSizeF windowViewSize() const override { return viewSize; }
    double devicePixelRatio() const override { return dpr; }
    QCoro::Task<std::optional<bool>> bumpMouse(int dx, int dy) override {
        bumps.emplace_back(dx, dy);
        co_return std::optional<bool>(bumpReply);
    }
    QCoro::Task<void> moveMouse(double x, double y) override {
        mouseMoves.emplace_back(x, y);
        calls << "moveMouse";
        co_return;
    }
    void setRemoteCursorMoved(bool v) override { remoteCursorMoved = v; }
    std::optional<bool> showRemoteCursor() const override { return showRemote; }

    // Keys are handed out from 1 upwards and never reused within one bundle, so the first texture
    // of a test closes as "plugin.close 1".
    int32_t textureKey = 1;
};

// A BGRA frame of w × h filled with one colour.
inline QByteArray bgraFrame(int w, int h, QRgb rgb) {
    // May stay uninitialised because the loop writes all four bytes of every pixel.
    QByteArray out(w * h * 4, Qt::Uninitialized);
    for (int i = 0; i < w * h; ++i) {
        // Blue comes first: qRgb(12, 34, 56) is stored as 56, 34, 12, 255. The alpha of rgb is
        // ignored and the frame is always opaque.
        out[i * 4 + 0] = char(qBlue(rgb));
        out[i * 4 + 1] = char(qGreen(rgb));
        out[i * 4 + 2] = char(qRed(rgb));
        out[i * 4 + 3] = char(0xff);
    }
    return out;
}

// RGBA pixels of a w × h cursor shape of one colour.
inline QByteArray rgbaShape(int w, int h, QRgb rgb = qRgba(255, 0, 0, 255)) {
    QByteArray out(w * h * 4, Qt::Uninitialized);
    for (int i = 0; i < w * h; ++i) {
        out[i * 4 + 0] = char(qRed(rgb));
        out[i * 4 + 1] = char(qGreen(rgb));
        out[i * 4 + 2] = char(qBlue(rgb));
        // Unlike in bgraFrame, the alpha is taken from the colour, so transparent shapes can be
        // made. Pass qRgba for that, since qRgb always gives 255.
        out[i * 4 + 3] = char(qAlpha(rgb));
    }
    return out;
}

} // namespace velmora::testing
