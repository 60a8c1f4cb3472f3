// The buffers that a display's frames are copied into: allocated once per
// display size and handed out again as soon as nobody holds them (the view
// let go of the picture), so a live session neither maps nor faults in new
// memory per frame. A reused buffer still holds an older frame of the
// display, so only what changed since that frame has to be copied into it.
#pragma once

#include "generated_bridge/event_to_ui.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora {

// A frame image whose pixels nobody has written yet: no zero-fill, since a
// frame overwrites every pixel before it is shown.
QImage newFrameImage(int width, int height);

// The rectangles the core named, clipped to a frame of the size: those with
// no area, or wholly outside, are dropped. None when the core named none.
// Many small pieces become their bounding rectangle, which copies little
// more and lists much less.
std::optional<QRegion> clippedFrameChanges(const std::optional<std::vector<FrameRectItem>> &rects, QSize frame);

// Where a frame goes: a buffer of the frame's size whose pixels nobody else
// reads, where to write them, and the part of it that must be copied from
// the frame (the rest already holds the frame's pixels).
struct FrameTarget {
    QImage image;
    uchar *bits = nullptr;
    QRegion copy;
};

class DisplayFrameBuffers {
public:
    // The core holds at most one frame of a display out until it is
    // acknowledged, so the picture being shown and the one the next frame is
    // copied into are all a display ever needs.
    static constexpr int kBuffers = 2;

    // The buffer for the display's next frame of the size. changed: where
    // that frame differs from the display's previous one; none when unknown.
    // A buffer is allocated only while fewer than kBuffers exist, for a new
    // size, or when something still holds every one of them (that holder
    // keeps its own and lets go of it later).
    FrameTarget next(QSize size, std::optional<QRegion> changed);
    // A frame of the display went by without being copied: whatever it
    // changed is unknown to every buffer.
    void skipped();
    // Where the frame last given to next() differs from the one before it;
    // none when unknown.
    std::optional<QRegion> lastChanges() const;
    // The number of the display's frames so far, copied or not.
    uint64_t frames() const { return frame_; }
    // The buffers kept for reuse.
    int buffers() const { return int(slots_.size()); }

private:
    struct Slot {
        QImage image;
        uint64_t holds = 0; // the frame it holds; 0: none
    };
    struct Change {
        uint64_t frame;
        std::optional<QRegion> region;
    };
    QRegion toCopy(const Slot &slot) const;

    QSize size_;
    uint64_t frame_ = 0;
    std::vector<Slot> slots_;
    // What each of the last frames changed against the one before it.
    std::deque<Change> history_;
};

} // namespace velmora
