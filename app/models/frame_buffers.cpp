#include "models/frame_buffers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace velmora {

namespace {

// Changes older than this are not kept: a buffer that missed more frames
// than that takes the whole frame.
constexpr size_t kHistory = 4;
// More rectangles than this in a frame's changes are copied as one.
constexpr int kMaxChangedRects = 32;

} // namespace

// The pixels start half a page into a page. Large buffers from the allocator
// start a few bytes into a page, as do the window's backing store and the
// core's frame buffer; copies between buffers whose addresses differ by a few
// bytes modulo the page size stall on address aliasing (several times
// slower), so the frame keeps well clear of that.
QImage newFrameImage(int width, int height) {
    constexpr size_t kPage = 4096, kOffset = 2048;
    if (width <= 0 || height <= 0) return {};
    const size_t bytes = size_t(width) * 4 * size_t(height);
    const size_t total = (bytes + kOffset + kPage - 1) / kPage * kPage;
    auto *raw = static_cast<uchar *>(std::aligned_alloc(kPage, total));
    if (!raw) return {};
    QImage img(
        raw + kOffset, width, height, qsizetype(width) * 4, QImage::Format_RGB32, [](void *p) { std::free(p); }, raw);
    if (img.isNull()) std::free(raw);
    return img;
}

std::optional<QRegion> clippedFrameChanges(const std::optional<std::vector<FrameRectItem>> &rects, QSize frame) {
    if (!rects) return std::nullopt;
    QRegion out;
    for (const auto &r : *rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        // In 64 bits: a rectangle far outside must not wrap into the frame.
        const int64_t x0 = std::max<int64_t>(0, r.x), y0 = std::max<int64_t>(0, r.y);
        const int64_t x1 = std::min<int64_t>(frame.width(), int64_t(r.x) + r.w);
        const int64_t y1 = std::min<int64_t>(frame.height(), int64_t(r.y) + r.h);
        if (x1 <= x0 || y1 <= y0) continue;
        out += QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    }
    if (out.rectCount() > kMaxChangedRects) out = out.boundingRect();
    return out;
}

FrameTarget DisplayFrameBuffers::next(QSize size, std::optional<QRegion> changed) {
    if (size != size_) {
        // Buffers of another size are of no use any more; those still held
        // go when their holders let go.
        size_ = size;
        slots_.clear();
        history_.clear();
        changed.reset();
    }
    ++frame_;
    history_.push_back({frame_, std::move(changed)});
    if (history_.size() > kHistory) history_.pop_front();

    // A buffer only this list holds is free. Of the free ones, the newest
    // frame leaves the least to copy.
    Slot *slot = nullptr;
    for (auto &s : slots_)
        if (s.image.isDetached() && (!slot || s.holds > slot->holds)) slot = &s;
    if (slot) {
        // The holder that let go of it (perhaps on another thread) has
        // finished with its pixels before they are written again.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        if (slots_.size() < size_t(kBuffers)) {
            slots_.push_back({});
            slot = &slots_.back();
        } else {
            // Every buffer is held: the oldest is left to its holder.
            slot = &*std::min_element(slots_.begin(), slots_.end(),
                                      [](const Slot &a, const Slot &b) { return a.holds < b.holds; });
        }
        *slot = {newFrameImage(size.width(), size.height()), 0};
        if (slot->image.isNull()) {
            // Out of memory: nothing is kept that could not be made.
            slots_.erase(slots_.begin() + (slot - slots_.data()));
            return {};
        }
    }
    FrameTarget target;
    target.copy = toCopy(*slot);
    slot->holds = frame_;
    // Only this list holds it, so this does not copy it.
    target.bits = slot->image.bits();
    target.image = slot->image;
    return target;
}

QRegion DisplayFrameBuffers::toCopy(const Slot &slot) const {
    const QRegion whole(0, 0, size_.width(), size_.height());
    if (slot.holds == 0 || history_.empty() || history_.front().frame > slot.holds + 1) return whole;
    QRegion out;
    for (const auto &c : history_) {
        if (c.frame <= slot.holds) continue;
        if (!c.region) return whole;
        out += *c.region;
    }
    if (out.rectCount() > kMaxChangedRects) out = out.boundingRect();
    return out;
}

void DisplayFrameBuffers::skipped() {
    ++frame_;
    history_.push_back({frame_, std::nullopt});
    if (history_.size() > kHistory) history_.pop_front();
}

std::optional<QRegion> DisplayFrameBuffers::lastChanges() const {
    return history_.empty() ? std::nullopt : history_.back().region;
}

} // namespace velmora
