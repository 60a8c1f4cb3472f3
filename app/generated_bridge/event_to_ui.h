// Items of a session stream and cached cursor images.
#pragma once

#include "velmora_wire_value.hpp"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace velmora {

// A rectangle of a frame as the core names it, unchecked: it may reach
// outside the frame or have a negative size.
struct FrameRectItem {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FrameRectItem &) const = default;
};

// More rectangles than this are read as "the whole frame": listing them
// would cost more than copying.
inline constexpr size_t kMaxFrameRectItems = 256;

struct EventToUI {
    struct Event {
        QString field0; // a JSON object text, or "close"
        bool operator==(const Event &) const = default;
    };
    struct Rgba {
        int64_t field0; // display index
        // Where the frame differs from the display's previous frame, when the
        // core says so (a third element of typed int32 data, x, y, width and
        // height per rectangle); none: anything may have changed.
        std::optional<std::vector<FrameRectItem>> changed;
        bool operator==(const Rgba &) const = default;
    };
    struct Texture {
        int64_t field0; // display index
        bool field1;    // true: GPU texture, false: pixel buffer
        bool operator==(const Texture &) const = default;
    };
    struct Cursor {
        QString id;
        int64_t hotx = 0, hoty = 0, width = 0, height = 0;
        QByteArray colors; // RGBA, width * height * 4
        bool operator==(const Cursor &) const = default;
    };
    std::variant<Event, Rgba, Texture, Cursor> value;

    bool operator==(const EventToUI &) const = default;
    QString toString() const;
};

size_t qHash(const EventToUI &item, size_t seed = 0);

struct CursorShape {
    int64_t hotx = 0, hoty = 0, width = 0, height = 0;
    QByteArray colors;
    bool operator==(const CursorShape &) const = default;
};

EventToUI wire2api_event_to_ui(const WireValue &raw);
CursorShape wire2api_cursor_shape(const WireValue &raw);
std::optional<CursorShape> wire2api_opt_box_autoadd_cursor_shape(const WireValue &raw);

} // namespace velmora
