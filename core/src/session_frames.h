// The picture of a simulated display: a BGRA buffer with a fixed test pattern,
// a moving bar, a frame counter and an overlay of the input the peer received;
// or, for a camera, a picture of its own: a moving disc, a clock and the
// camera's name, and no input (a camera session sends none).
// Only what changes is drawn again, and nothing is allocated per frame. The
// canvas keeps the rectangles it drew since the last frame went out, so the
// frame can say what of it changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

struct FrameOverlay {
    int displayIndex = 0;
    int pointerX = 0, pointerY = 0; // display-local; outside the display: not drawn
    uint32_t buttons = 0;           // bit 0 left, 1 right, 2 wheel, 3 back, 4 forward
    std::string keys;               // the last keys, newest last
};

// A rectangle of a picture, in its pixels.
struct FrameRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FrameRect &) const = default;
};

// What of a picture changed since a frame of it last went out: a few
// rectangles, or the whole picture (a new size, or too many pieces to list).
struct FrameChanges {
    bool whole = true;
    std::vector<FrameRect> rects;
};

// What a canvas shows: a desktop's test pattern or a camera's picture.
enum class FrameLook { desktop, camera };

class FrameCanvas {
public:
    // Allocates the buffer (only when the size changes) and paints the whole
    // background of the look.
    void resize(int width, int height, FrameLook look = FrameLook::desktop);
    FrameLook look() const { return look_; }
    int width() const { return width_; }
    int height() const { return height_; }
    size_t byteSize() const { return buffer_.size(); }
    const uint8_t *data() const { return buffer_.data(); }
    const std::vector<uint8_t> &bytes() const { return buffer_; }

    // wholeMoves: the whole pattern moves with the frame number, as a video
    // would, instead of only the bar and the panel.
    void render(uint64_t frameNumber, const FrameOverlay &overlay, bool wholeMoves = false);
    // A camera's frame: the disc goes round once in six seconds at 30 fps,
    // the clock shows this machine's time, the label "CAMERA <index + 1>".
    void renderCamera(uint64_t frameNumber, int cameraIndex);

    // What changed since the last clearChanges(); whole after a resize.
    const FrameChanges &changes() const { return changes_; }
    void clearChanges();
    // The next frame counts as changed everywhere (a fresh full frame).
    void markWhole() { changes_.whole = true; }

private:
    using Rect = FrameRect;
    Rect clip(Rect r) const;
    void changed(Rect r);
    void paintMovingBackground(int shift);
    void paintBackground(Rect r);
    void paintCameraBackground(Rect r);
    void fillDisc(int cx, int cy, int radius, uint32_t bgra);
    void fill(Rect r, uint32_t bgra);
    void drawText(int x, int y, int scale, const std::string &text, uint32_t bgra);

    int width_ = 0, height_ = 0;
    FrameLook look_ = FrameLook::desktop;
    std::vector<uint8_t> buffer_;
    std::vector<Rect> dirty_; // what the last frame drew over the pattern
    FrameChanges changes_;
    std::vector<uint32_t> barsRow_, rampRow_; // one row of each band of the moving pattern
    std::string lines_[3];
    long long clockSecond_ = -1; // the second the camera's clock text shows
};

// An uncompressed PNG of a BGRA picture; empty when the size is wrong.
std::vector<uint8_t> encodePng(const uint8_t *bgra, int width, int height);

} // namespace velmora::core
