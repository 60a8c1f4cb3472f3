// The frame path: from the frame announcement to the image ready for
// painting, against a plain copy of the frame; and one full repaint of the
// session view at 1:1, against a bare draw of the same image.
#include "desktop/session/session_image_view.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include <QApplication>
#include <QBackingStore>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QWindow>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace velmora;

// A BGRA test pattern like the stand-in core's frames.
QByteArray testPattern(int w, int h) {
    // The buffer can start uninitialized because the loops below write all four bytes of every
    // pixel. Widening w to qsizetype before the multiplication keeps the product out of int
    // arithmetic.
    QByteArray out(qsizetype(w) * h * 4, Qt::Uninitialized);
    auto *p = reinterpret_cast<uint8_t *>(out.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            // The first two bytes wrap at 256. The pixel at x = 300, y = 5 gets 300 mod 256 = 44,
            // then 5, then (300 ^ 5) >> 2 = 297 >> 2 = 74, and an opaque alpha.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x ^ y) >> 2);
            p[3] = 0xff;
        }
    return out;
}

// The session bundle as the frame path sees it: one display, one frame
// buffer that stays put until it is released.
class BenchBundle : public QObject, public PictureBundle {
public:
    // The models are built in the body, once frame_ is filled, because each gets a reference to
    // this bundle and may ask it for sizes or pixels. By then virtual calls already reach the
    // overrides below.
    BenchBundle(int w, int h) : w_(w), h_(h), frame_(testPattern(w, h)) {
        image = std::make_unique<ImageModel>(PictureBundleRef(this));
        canvas = std::make_unique<CanvasModel>(PictureBundleRef(this));
        cursor = std::make_unique<CursorModel>(PictureBundleRef(this), &window);
    }
    // Declared ahead of the models, so it is destroyed after the cursor model, which was given its
    // address.
    PictureWindowContext window;
    std::unique_ptr<ImageModel> image;
    std::unique_ptr<CanvasModel> canvas;
    std::unique_ptr<CursorModel> cursor;
    // Running total of acknowledged frames. It is never reset, so callers of pump() pass a total
    // as well, not a number of new frames.
    int acks = 0;
    const QByteArray &frame() const { return frame_; }

    QUuid sessionId() const override { return id_; }
    QString peerId() const override { return QStringLiteral("bench"); }
    ImageModel *imageModel() override { return image.get(); }
    CanvasModel *canvasModel() override { return canvas.get(); }
    CursorModel *cursorModel() override { return cursor.get(); }
    // The single display sits at the origin with index 0 and the frame's own size.
    // currentDisplay(), displayRect() and windowViewSize() must agree with it for the picture to
    // be shown at 1:1.
    std::vector<PictureDisplay> displays() const override { return {{0, 0, w_, h_}}; }
    int currentDisplay() const override { return 0; }
    std::optional<QRectF> displayRect() const override { return QRectF(0, 0, w_, h_); }
    size_t rgbaSize(int) override { return size_t(frame_.size()); }
    // Hands out the bundle's own buffer without a copy. The pointer stays good between frames
    // because nothing changes frame_ after construction.
    const uint8_t *rgba(int, size_t) override { return reinterpret_cast<const uint8_t *>(frame_.constData()); }
    // The acknowledgement that ends a frame. Counting it here is what lets pump() return.
    void nextRgba(int) override { ++acks; }
    int32_t nextTextureKey() override { return 0; }
    void registerPixelbufferTexture(int, uintptr_t) override {}
    void registerGpuTexture(int, uintptr_t) override {}
    // This answer and the other coroutine answers below return without awaiting anything, so no
    // option lookup adds a wait to the measured path.
    QCoro::Task<std::optional<QString>> viewStyle() override { co_return QStringLiteral("original"); }
    QCoro::Task<std::optional<QString>> scrollStyle() override { co_return std::nullopt; }
    QCoro::Task<std::optional<int>> edgeScrollEdgeThickness() override { co_return std::nullopt; }
    QCoro::Task<double> sessionCustomScale() override { co_return 1.0; }
    QCoro::Task<void> setUiOption(const QString &, const QString &) override { co_return; }
    QCoro::Task<std::optional<bool>> toggleOption(const QString &) override { co_return std::nullopt; }
    QCoro::Task<void> refreshVideo() override { co_return; }
    QCoro::Task<void> recordScreen(bool) override { co_return; }
    QCoro::Task<std::optional<CursorShape>> cursorShape(const QString &) override { co_return std::nullopt; }
    QSizeF windowViewSize() const override { return QSizeF(w_, h_); }
    QCoro::Task<std::optional<bool>> bumpMouse(int, int) override { co_return std::nullopt; }
    QCoro::Task<void> moveMouse(double, double) override { co_return; }

private:
    QUuid id_ = QUuid::createUuid();
    int w_, h_;
    QByteArray frame_;
};

// Shows the widget and spins until its native window is exposed. The handle is tested first
// because it can still be null, and a repaint before exposure might not reach the screen buffer.
void waitExposed(QWidget &w) {
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // One more round handles events that are still queued after the exposure, so that they do not
    // land in the timed loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Counts the paints, to be sure every repaint really painted.
class CountingView : public SessionImageView {
public:
    using SessionImageView::SessionImageView;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *e) override {
        // Counted before the timer starts, so the counter stays outside paintNs. Both totals also
        // take in the paints caused by showing the window and warming up.
        ++paints;
        QElapsedTimer t;
        t.start();
        SessionImageView::paintEvent(e);
        paintNs += t.nsecsElapsed();
    }

public:
    qint64 paintNs = 0;
};

// Processes events until the total number of acknowledgements reaches acks. After three warm-up
// frames the first timed frame therefore waits for 4, not for 1. The call does not block when the
// queue is empty, so the loop polls and adds no sleep to the latency.
void pump(BenchBundle &b, int acks) {
    while (b.acks < acks) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Announcement → pulled, decoded, published and acknowledged.
void BM_DecodeAndAck(benchmark::State &state) {
    BenchBundle b(int(state.range(0)), int(state.range(1)));
    int expected = 0;
    for (int i = 0; i < 3; ++i) { // first image and warm buffers
        auto t = b.image->handleRgbaItem(0);
        pump(b, ++expected);
    }
    for (auto _ : state) {
        // The next announcement is made only after the previous frame was acknowledged, so a
        // single frame is in flight and the time per iteration is the latency of one frame.
        auto t = b.image->handleRgbaItem(0);
        pump(b, ++expected);
        benchmark::DoNotOptimize(b.image->image().constBits());
    }
    // One 1920 x 1080 frame counts as 1920 * 1080 * 4 = 8,294,400 bytes, the same figure BM_Memcpy
    // reports, which makes the two throughputs comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * b.frame().size());
}

void BM_Memcpy(benchmark::State &state) {
    const QByteArray frame = testPattern(int(state.range(0)), int(state.range(1)));
    // The vector zero-fills its memory here, so the first touch of its pages is not charged to the
    // timed copies.
    std::vector<uint8_t> dst(size_t(frame.size()));
    for (auto _ : state) {
        std::memcpy(dst.data(), frame.constData(), size_t(frame.size()));
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as read, so that it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
}

// One full repaint of the session view at 1:1.
void BM_SessionViewRepaint(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    BenchBundle b(w, h);
    auto t = b.image->handleRgbaItem(0);
    // The image has to be published before the view is shown, or the first paints would have no
    // picture to draw. The bundle is new, so the total to wait for is 1.
    pump(b, 1);
    CountingView view(*b.image, *b.canvas);
    view.resize(w, h);
    waitExposed(view);
    view.repaint();
    // Taken after the exposure and one warm-up repaint, so the difference below covers the timed
    // loop alone.
    const int before = view.paints;
    // repaint() paints before it returns, whereas update() would let several requests merge into
    // one paint. That is why the paint count must equal the iteration count.
    for (auto _ : state) view.repaint();
    if (view.paints - before != int(state.iterations())) state.SkipWithError("a repaint did not paint");
    // Average time inside paintEvent over all paints, warm-up included. For example, 6,000,000 ns
    // over 4 paints gives 6000 / 4 = 1500 us. The max() keeps the division defined when nothing
    // was painted.
    state.SetLabel("in paint " + std::to_string(view.paintNs / 1000 / std::max<int64_t>(1, view.paints)) + " us");
}

void BM_BareDrawImage(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    BenchBundle b(w, h);
    auto t = b.image->handleRgbaItem(0);
    pump(b, 1);
    // The same kind of target the view's backing store paints into.
    QWidget probe;
    probe.resize(w, h);
    waitExposed(probe);
    // Used when the backing store does not paint into a QImage. Otherwise the probe's format
    // replaces it, so that the bare draw converts pixels the same way as the view's paint.
    QImage::Format format = QImage::Format_RGB32;
    if (auto *img = dynamic_cast<QImage *>(probe.backingStore()->paintDevice()); img && !img->isNull())
        format = img->format();
    state.SetLabel(QDebug::toString(format).toStdString());
    QImage target(w, h, format);
    // Fetched once before the loop, which leaves only the painter and the draw in the measurement.
    const QImage &image = b.image->image();
    for (auto _ : state) {
        // A new painter for each iteration, as a paint event would have. It ends the painting when
        // it goes out of scope.
        QPainter p(&target);
        p.drawImage(0, 0, image);
    }
}

// Starts with an arrow so that it can follow BENCHMARK(...) directly. The arguments become part of
// the name, as in BM_Memcpy/1920/1080, and main() builds its pairs from those names.
#define SIZES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_DecodeAndAck) SIZES->UseRealTime();
BENCHMARK(BM_Memcpy) SIZES;
BENCHMARK(BM_SessionViewRepaint) SIZES;
BENCHMARK(BM_BareDrawImage) SIZES;

} // namespace

int main(int argc, char **argv) {
    // Has to come before QApplication, which loads the platform plugin in its constructor.
    velmora::bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char *size : {"1920/1080", "3840/2160"}) {
        // The names must match the registered ones exactly. UseRealTime() appends /real_time, so
        // only the decode case carries that suffix. The two sizes yield four pairs.
        pairs.emplace_back(std::string("BM_DecodeAndAck/") + size + "/real_time", std::string("BM_Memcpy/") + size);
        pairs.emplace_back(std::string("BM_SessionViewRepaint/") + size, std::string("BM_BareDrawImage/") + size);
    }
    velmora::bench::RatioReporter reporter(pairs);
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
