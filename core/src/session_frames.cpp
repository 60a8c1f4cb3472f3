/*
 * Draws test pictures into a BGRA buffer and packs such pixels as PNG. resize() has to come first:
 * it makes the buffer, without which both render methods return at once, and paints the
 * background. A frame then starts by painting background over the rectangles in dirty_, where the
 * frame before drew, and stores its own rectangles there for the next one; with wholeMoves the
 * full background is painted instead. Repaired and newly drawn areas also go through changed()
 * into changes_, which grows until clearChanges() is called. The desktop and camera pictures share
 * dirty_ and the text lines, while encodePng() depends on no canvas.
 */
#include "session_frames.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace velmora::core {
namespace {

constexpr uint32_t bgra(uint8_t r, uint8_t g, uint8_t b) {
    // Alpha is always opaque. Stored as a 32-bit value on a little-endian machine, the bytes lie
    // in the order B, G, R, A, which is the order encodePng() reads.
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

constexpr std::array<uint32_t, 8> kBars{bgra(235, 235, 235), bgra(235, 235, 16), bgra(16, 235, 235), bgra(16, 235, 16),
                                        bgra(235, 16, 235),  bgra(235, 16, 16),  bgra(16, 16, 235),  bgra(16, 16, 16)};

// A 3x5 pixel font: five rows of three bits, the high bit on the left.
struct Glyph {
    char c;
    // For example, 'L' is 4, 4, 4, 4, 7: the left column four times, then a full bottom row.
    uint8_t rows[5];
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},  {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},  {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}},  {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},  {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},  {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},  {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},  {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},  {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},  {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {' ', {0, 0, 0, 0, 0}}, {'-', {0, 0, 7, 0, 0}},  {'_', {0, 0, 0, 0, 7}}, {'.', {0, 0, 0, 0, 2}},
    {',', {0, 0, 0, 2, 4}}, {':', {0, 2, 0, 2, 0}},  {'/', {1, 1, 2, 4, 4}}, {'+', {0, 2, 7, 2, 0}},
    {'=', {0, 7, 0, 7, 0}}, {'?', {7, 1, 2, 0, 2}},  {'!', {2, 2, 2, 0, 2}}, {'(', {1, 2, 2, 2, 1}},
    {')', {4, 2, 2, 2, 4}}, {'[', {3, 2, 2, 2, 3}},  {']', {6, 2, 2, 2, 6}}, {'*', {5, 2, 5, 0, 0}},
    {'#', {5, 7, 5, 7, 5}}, {'<', {1, 2, 4, 2, 1}},  {'>', {4, 2, 1, 2, 4}}, {'\'', {2, 2, 0, 0, 0}},
    {'"', {5, 5, 0, 0, 0}}, {';', {0, 2, 0, 2, 4}},  {'@', {7, 5, 7, 4, 7}}, {'%', {5, 1, 2, 4, 5}},
    {'&', {2, 5, 2, 5, 3}}, {'$', {3, 6, 2, 3, 6}},  {'^', {2, 5, 0, 0, 0}}, {'~', {0, 3, 6, 0, 0}},
    {'|', {2, 2, 2, 2, 2}}, {'\\', {4, 4, 2, 1, 1}}, {'{', {3, 2, 6, 2, 3}}, {'}', {6, 2, 3, 2, 6}},
    {'`', {4, 2, 0, 0, 0}},
};

// Lower-case letters share the capitals' glyphs. A character without a glyph, or a byte of 128 and
// above, draws as '?', so the returned reference is valid for every input.
const Glyph &glyphFor(char c) {
    static const std::array<const Glyph *, 128> table = [] {
        std::array<const Glyph *, 128> t{};
        const Glyph *unknown = nullptr;
        for (const auto &g : kFont) {
            t[size_t(g.c)] = &g;
            if (g.c == '?') unknown = &g;
        }
        // This needs a second pass, since the '?' glyph stands in the middle of the font and is
        // not known until the first pass has reached it.
        for (auto &p : t)
            if (!p) p = unknown;
        return t;
    }();
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
    if (u >= 128) u = '?';
    return *table[u];
}

constexpr int kPanelChars = 44;
constexpr int kPanelLines = 3;

// The held buttons as text; the 32 combinations are made once.
const std::string &buttonsText(uint32_t b) {
    // The index is the button mask itself: 5 has bits 0 and 2 set and gives "LEFT+WHEEL", and 0
    // gives "NONE".
    static const std::array<std::string, 32> texts = [] {
        static const char *names[] = {"LEFT", "RIGHT", "WHEEL", "BACK", "FORWARD"};
        std::array<std::string, 32> t;
        for (uint32_t m = 0; m < 32; ++m) {
            for (int i = 0; i < 5; ++i) {
                if (m & (1u << i)) {
                    if (!t[m].empty()) t[m] += "+";
                    t[m] += names[i];
                }
            }
            if (t[m].empty()) t[m] = "NONE";
        }
        return t;
    }();
    // Bits above the five known buttons are masked off, which keeps the index inside the table.
    return texts[b & 31];
}

} // namespace

// Cuts a rectangle to the picture. With x -5 and width 20 the result has x 0 and width 15. When
// nothing is left, all four fields are 0, so callers can test w alone.
FrameCanvas::Rect FrameCanvas::clip(Rect r) const {
    int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    int x1 = std::min(width_, r.x + r.w), y1 = std::min(height_, r.y + r.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void FrameCanvas::resize(int width, int height, FrameLook look) {
    // A size of at least one pixel keeps the divisions and remainders by width_ and height_ in the
    // painting code away from zero.
    width = std::max(1, width);
    height = std::max(1, height);
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        buffer_.assign(size_t(width) * size_t(height) * 4, 0);
    }
    look_ = look;
    // The clock text lives in lines_[1], which render() also writes for the pointer. Forgetting
    // the second makes the next camera frame build the clock text afresh.
    clockSecond_ = -1;
    // The old rectangles belong to the former picture, and the full background painted next leaves
    // nothing of them to repair.
    dirty_.clear();
    paintBackground({0, 0, width_, height_});
    changes_.whole = true;
}

void FrameCanvas::clearChanges() {
    changes_.whole = false;
    changes_.rects.clear();
}

// A listing longer than this says little more than "everything" and costs the
// reader more than it saves.
constexpr size_t kMaxChangedRects = 64;

// Takes rectangles that may reach outside the picture. While the whole picture counts as changed,
// nothing more is listed.
void FrameCanvas::changed(Rect r) {
    r = clip(r);
    if (changes_.whole || r.w == 0) return;
    auto &rects = changes_.rects;
    // Only an exact repeat is dropped, such as the text panel that is reported both as repaired
    // and as drawn. Overlapping rectangles stay separate entries.
    if (std::find(rects.begin(), rects.end(), r) != rects.end()) return;
    // The 65th different rectangle turns the list into "whole" and empties it, so the list stays
    // bounded even if nobody calls clearChanges() for a long time.
    if (rects.size() == kMaxChangedRects) {
        changes_.whole = true;
        rects.clear();
        return;
    }
    rects.push_back(r);
}

// The pattern moved shift pixels to the left: every row of a band is the
// same, so one row of each is made and copied down the band.
void FrameCanvas::paintMovingBackground(int shift) {
    const int barsBottom = height_ * 3 / 4;
    barsRow_.resize(size_t(width_));
    rampRow_.resize(size_t(width_));
    for (int x = 0; x < width_; ++x) {
        // Columns pushed out on the left come back on the right. With width 100 and shift 30,
        // column 80 shows pattern column 10.
        const int sx = (x + shift) % width_;
        barsRow_[size_t(x)] = kBars[size_t(int64_t(sx) * 8 / width_)];
        const auto g = uint8_t(width_ > 1 ? int64_t(sx) * 255 / (width_ - 1) : 0);
        rampRow_[size_t(x)] = bgra(g, g, g);
    }
    const size_t rowBytes = size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        std::memcpy(buffer_.data() + size_t(y) * rowBytes, (y < barsBottom ? barsRow_ : rampRow_).data(), rowBytes);
    // Set directly rather than through changed(), so that the bar, panel and pointer drawn
    // afterwards add no rectangles of their own.
    changes_.whole = true;
}

// Colour bars over the upper three quarters, a grey ramp below; a camera's
// backdrop for a camera.
void FrameCanvas::paintBackground(Rect r) {
    // The repair in render() comes through here too, so the look set by resize() decides which
    // background is restored.
    if (look_ == FrameLook::camera) {
        paintCameraBackground(r);
        return;
    }
    r = clip(r);
    if (r.w == 0) return;
    const int barsBottom = height_ * 3 / 4;
    auto *px = reinterpret_cast<uint32_t *>(buffer_.data());
    for (int y = r.y; y < r.y + r.h; ++y) {
        uint32_t *row = px + size_t(y) * size_t(width_);
        if (y < barsBottom) {
            // Bar b covers the x with x * 8 / width == b.
            for (int bar = 0; bar < 8; ++bar) {
                // Adding 7 before dividing by 8 rounds up. At width 100 bar 1 starts at 107 / 8 =
                // 13, and 13 * 8 / 100 is 1 while 12 * 8 / 100 is still 0. The same rule picks
                // colours in paintMovingBackground(), so both paint equal bars.
                int start = int((int64_t(bar) * width_ + 7) / 8);
                int end = int((int64_t(bar + 1) * width_ + 7) / 8);
                start = std::max(start, r.x);
                end = std::min(end, r.x + r.w);
                if (start < end) std::fill(row + start, row + end, kBars[size_t(bar)]);
            }
        } else {
            for (int x = r.x; x < r.x + r.w; ++x) {
                // The grey runs from 0 in the first column to 255 in the last. The column is taken
                // from the picture, not from r, so a repaired piece matches its surroundings. A
                // width of 1 would divide by zero and gets 0.
                auto g = uint8_t(width_ > 1 ? int64_t(x) * 255 / (width_ - 1) : 0);
                row[x] = bgra(g, g, g);
            }
        }
    }
}

// A dark room: rows from deep blue at the top to dark green at the bottom.
void FrameCanvas::paintCameraBackground(Rect r) {
    r = clip(r);
    if (r.w == 0) return;
    auto *px = reinterpret_cast<uint32_t *>(buffer_.data());
    for (int y = r.y; y < r.y + r.h; ++y) {
        // t goes from 0 in the top row to 255 in the bottom one, moving green from 30 up to 90 and
        // blue from 90 down to 30. It depends on the picture's height, so a partial repaint has no
        // seams.
        const int t = height_ > 1 ? int(int64_t(y) * 255 / (height_ - 1)) : 0;
        const uint32_t colour = bgra(uint8_t(20), uint8_t(30 + t * 60 / 255), uint8_t(90 - t * 60 / 255));
        uint32_t *row = px + size_t(y) * size_t(width_);
        std::fill(row + r.x, row + r.x + r.w, colour);
    }
}

void FrameCanvas::fillDisc(int cx, int cy, int radius, uint32_t colour) {
    auto *px = reinterpret_cast<uint32_t *>(buffer_.data());
    for (int dy = -radius; dy <= radius; ++dy) {
        const int y = cy + dy;
        if (y < 0 || y >= height_) continue;
        // Half the width of the disc in this row, by Pythagoras: with radius 60 and dy 36 it is
        // 48, so the row is 97 pixels wide with its centre. It never exceeds the radius, which is
        // why a square of 2 * radius + 1 covers the disc for the later repair.
        const int half = int(std::sqrt(double(radius) * radius - double(dy) * dy));
        const int x0 = std::max(0, cx - half), x1 = std::min(width_, cx + half + 1);
        if (x0 < x1) std::fill(px + size_t(y) * size_t(width_) + x0, px + size_t(y) * size_t(width_) + x1, colour);
    }
}

void FrameCanvas::renderCamera(uint64_t frameNumber, int cameraIndex) {
    if (buffer_.empty()) return;
    // The repair comes before all drawing, because an old rectangle can overlap the new disc and
    // would otherwise wipe part of it.
    for (const auto &r : dirty_) {
        paintCameraBackground(r);
        changed(r);
    }
    dirty_.clear();

    // The disc runs round an ellipse about the middle.
    constexpr uint64_t kStepsPerTurn = 180;
    // The remainder is taken before the conversion to double, so the angle stays exact enough
    // however large the frame number grows.
    const double angle = 2 * 3.14159265358979 * double(frameNumber % kStepsPerTurn) / double(kStepsPerTurn);
    const int radius = std::max(4, std::min(width_, height_) / 8);
    // The path's half axis leaves room for the disc. At 640x480 the radius is 60 and frame 0 puts
    // the centre at 320 + int(259 * 0.8) = 527, well inside the right edge.
    const int cx = width_ / 2 + int(std::cos(angle) * (width_ / 2 - radius - 1) * 0.8);
    const int cy = height_ / 2 + int(std::sin(angle) * (height_ / 2 - radius - 1) * 0.8);
    fillDisc(cx, cy, radius, bgra(250, 200, 40));
    const Rect disc{cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1};
    dirty_.push_back(disc);
    changed(disc);

    // The label and the clock, bottom left, painted over in full every frame.
    const int scale = std::max(2, std::min(width_, height_ * 16 / 9) / 320);
    const int pad = 2 * scale;
    constexpr int kChars = 16;
    // Two text lines of 7 * scale each, with padding around them. At 640x480 scale is 2 and pad 4,
    // so the panel starts at y 440, is 36 high and ends 4 pixels above the bottom edge.
    Rect panel{pad, height_ - 2 * 7 * scale - 3 * pad, kChars * 4 * scale + 2 * pad, 2 * 7 * scale + 2 * pad};
    fill(panel, bgra(0, 0, 0));
    dirty_.push_back(panel);
    changed(panel);
    // The local time is looked up once a second, not once a frame.
    const std::time_t now = std::time(nullptr);
    // lines_ outlives the call, so the clock text made for this second is still there for the
    // following frames.
    auto &l = lines_;
    if (now != clockSecond_) {
        clockSecond_ = now;
        std::tm local{};
        localtime_r(&now, &local);
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        l[1].assign(clock);
    }
    l[0].assign("CAMERA ").append(std::to_string(cameraIndex + 1));
    for (int i = 0; i < 2; ++i)
        drawText(panel.x + pad, panel.y + pad + i * 7 * scale, scale, l[i], bgra(255, 255, 255));
}

// Clipping happens here, so callers may pass shapes that reach over the edge. An empty result has
// height 0 and paints nothing.
void FrameCanvas::fill(Rect r, uint32_t colour) {
    r = clip(r);
    auto *px = reinterpret_cast<uint32_t *>(buffer_.data());
    for (int y = r.y; y < r.y + r.h; ++y) {
        uint32_t *row = px + size_t(y) * size_t(width_);
        std::fill(row + r.x, row + r.x + r.w, colour);
    }
}

void FrameCanvas::drawText(int x, int y, int scale, const std::string &text, uint32_t colour) {
    for (char c : text) {
        const Glyph &g = glyphFor(c);
        for (int gy = 0; gy < 5; ++gy) {
            for (int gx = 0; gx < 3; ++gx) {
                // 4 >> gx gives 4, 2, 1, testing the bits from the left column to the right one.
                // Each set bit becomes a square of scale by scale pixels.
                if (g.rows[gy] & (4 >> gx)) fill({x + gx * scale, y + gy * scale, scale, scale}, colour);
            }
        }
        // Three columns of the glyph and one empty column between characters.
        x += 4 * scale;
    }
}

void FrameCanvas::render(uint64_t frameNumber, const FrameOverlay &ov, bool wholeMoves) {
    if (buffer_.empty()) return;
    // The moving bar crosses the picture about every eight seconds at 30 fps.
    const int barW = std::max(8, width_ / 80);
    // At width 1920 the bar moves 8 pixels a frame and is 24 wide, so it starts over after 1896 /
    // 8 = 237 frames.
    const int speed = std::max(2, width_ / 240);
    if (wholeMoves) {
        paintMovingBackground(int((frameNumber * uint64_t(speed)) % uint64_t(width_)));
    } else {
        // Like in renderCamera(), the old rectangles are restored before anything new is drawn
        // over them.
        for (const auto &r : dirty_) {
            paintBackground(r);
            changed(r);
        }
    }
    dirty_.clear();

    // The bar's left edge stays below width_ - barW, so the bar remains fully inside a picture
    // wider than itself. The lower bound of 1 guards the remainder below against zero.
    const int span = std::max(1, width_ - barW);
    Rect bar{int((frameNumber * uint64_t(speed)) % uint64_t(span)), 0, barW, height_};
    fill(bar, bgra(255, 128, 0));
    dirty_.push_back(bar);
    changed(bar);

    // The text panel is painted over in full every frame, so it needs no repair.
    const int scale = std::max(2, std::min(width_, height_ * 16 / 9) / 480);
    const int pad = 2 * scale;
    // At 1920x1080 scale is 4 and pad 8, which makes the panel 720 wide and 100 high. Small
    // pictures keep a scale of 2, and there the panel is cut off at the edge.
    Rect panel{pad, pad, kPanelChars * 4 * scale + 2 * pad, kPanelLines * 7 * scale + 2 * pad};
    fill(panel, bgra(24, 24, 24));
    dirty_.push_back(panel);
    changed(panel);
    // The panel's texts reuse their storage from frame to frame.
    auto &l = lines_;
    l[0].assign("FRAME ")
        .append(std::to_string(frameNumber))
        .append(" DISPLAY ")
        .append(std::to_string(ov.displayIndex));
    l[0].append(" ").append(std::to_string(width_)).append("X").append(std::to_string(height_));
    l[1].assign("POINTER ").append(std::to_string(ov.pointerX)).append(",").append(std::to_string(ov.pointerY));
    l[1].append(" BUTTONS ").append(buttonsText(ov.buttons));
    // The 5 is the length of "KEYS ", which leaves 39 characters. The start is cut, not the end:
    // of 50 characters the first 11 are skipped and the newest 39 stay visible.
    const size_t keysRoom = kPanelChars - 5;
    l[2].assign("KEYS ").append(ov.keys, ov.keys.size() > keysRoom ? ov.keys.size() - keysRoom : 0, std::string::npos);
    for (int i = 0; i < kPanelLines; ++i) {
        // The panel's width is made for kPanelChars characters. A longer line would draw outside
        // the rectangle recorded for repair and leave traces in later frames.
        if (l[i].size() > size_t(kPanelChars)) l[i].resize(kPanelChars);
        drawText(panel.x + pad, panel.y + pad + i * 7 * scale, scale, l[i], bgra(255, 255, 255));
    }

    // The pointer as the peer last saw it: a cross, red while a button is held.
    if (ov.pointerX >= 0 && ov.pointerY >= 0 && ov.pointerX < width_ && ov.pointerY < height_) {
        // The cross is drawn last, so it lies over the bar and the panel. At scale 4 each beam is
        // 49 pixels long and 5 thick, with the pointer's pixel in the middle.
        const int arm = 6 * scale, thick = std::max(1, scale / 2);
        const uint32_t colour = ov.buttons ? bgra(255, 0, 0) : bgra(0, 0, 0);
        Rect h{ov.pointerX - arm, ov.pointerY - thick, 2 * arm + 1, 2 * thick + 1};
        Rect v{ov.pointerX - thick, ov.pointerY - arm, 2 * thick + 1, 2 * arm + 1};
        fill(h, colour);
        fill(v, colour);
        dirty_.push_back(h);
        dirty_.push_back(v);
        changed(h);
        changed(v);
    }
}

// ---- PNG ---------------------------------------------------------------------

namespace {

// The table-driven CRC-32 that PNG uses, hiding zlib's function of the same name inside this
// namespace. The inversions at both ends cancel out between calls, so passing an earlier result as
// crc continues it over further data.
uint32_t crc32(const uint8_t *data, size_t n, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG demands: 640 becomes 0, 0, 2, 128.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The type must have at least four characters, as exactly four are copied.
void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &payload) {
    put32(out, uint32_t(payload.size()));
    // Taken after the length is written, since a PNG chunk's checksum covers the type and the
    // payload but not the length.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

std::vector<uint8_t> encodePng(const uint8_t *bgraPixels, int width, int height) {
    if (!bgraPixels || width <= 0 || height <= 0) return {};
    // Each row is filtered "Up" (its difference to the row above), which
    // turns the flat areas of a desktop into zeros that deflate folds away:
    // a 1080p picture is kilobytes, not the 8 MB of its raw pixels.
    const size_t stride = size_t(width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (stride + 1));
    // The row above the first one counts as all zeros, so the first row is stored as it is.
    std::vector<uint8_t> above(stride, 0), row(stride);
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = bgraPixels + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            // PNG wants R, G, B, A, so red and blue change places.
            row[size_t(x) * 4 + 0] = src[x * 4 + 2];
            row[size_t(x) * 4 + 1] = src[x * 4 + 1];
            row[size_t(x) * 4 + 2] = src[x * 4 + 0];
            row[size_t(x) * 4 + 3] = src[x * 4 + 3];
        }
        // Each row is led by its filter number, 2 for "Up"; this is the extra byte per row in the
        // reservation above.
        raw.push_back(2);
        // The difference wraps at 256: 10 below 250 is stored as 16, and a reader gets 250 + 16 =
        // 266, which wraps back to 10.
        for (size_t i = 0; i < stride; ++i) raw.push_back(uint8_t(row[i] - above[i]));
        // The finished row becomes the one above without a copy. The old storage left in row is
        // fully overwritten in the next round.
        above.swap(row);
    }
    // packed goes into compress2() as the room available and comes out as the bytes really used,
    // hence the resize afterwards. A failed compression gives an empty result, just like a bad
    // size.
    uLongf packed = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(packed);
    if (compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
    z.resize(packed);

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, uint32_t(width));
    put32(ihdr, uint32_t(height));
    // 8 bits per channel, colour type 6 for RGB with alpha, then the standard compression and
    // filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

} // namespace velmora::core
