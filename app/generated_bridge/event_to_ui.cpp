/*
 * Decodes session stream items and cursor images from wire lists, and gives the items a debug text
 * and a hash. An item is a list whose first element is an integer tag that selects the variant's
 * alternative; the elements after it are its fields, read by position through the bounds-checked
 * element() and the shared decoders. A cursor image has no tag, just five elements. Failed checks
 * throw BridgeError, except in the changed rectangles of a frame, where unusable data falls back
 * to nullopt.
 */
#include "generated_bridge/event_to_ui.h"

#include "generated_bridge/decoders.h"

#include <QHash>

namespace velmora {
namespace {

// Turns a list that is too short into a BridgeError instead of an out-of-bounds read. The result
// refers into the list, so it must not outlive it.
const WireValue &element(const WireList &list, size_t i) {
    if (i >= list.size())
        throw BridgeError(QStringLiteral("RangeError: index %1 out of range for a list of %2").arg(i).arg(list.size()));
    return list[i];
}

// Makes a deep copy, so the result stays valid after the wire value is gone.
QByteArray typedBytes(const WireValue &v) {
    auto *b = v.get<WireBytes>();
    if (!b) throw BridgeError(QStringLiteral("type error: expected typed byte data"));
    return QByteArray(reinterpret_cast<const char *>(b->data.data()), qsizetype(b->data.size()));
}

// The changed rectangles of a frame item. Anything but a whole number of
// rectangles within the limit says nothing, so the whole frame counts.
std::optional<std::vector<FrameRectItem>> frameRects(const WireList &list) {
    // The third element is optional: [1, 0] is a complete frame item for display 0 without
    // rectangles.
    if (list.size() < 3) return std::nullopt;
    const auto *d = list[2].get<WireI32Data>();
    // Eight integers give two rectangles; six are no whole number of them and 1028 would make 257,
    // so both give nullopt. Empty data passes and gives an empty vector, which unlike nullopt says
    // that nothing changed.
    if (!d || d->data.size() % 4 != 0 || d->data.size() / 4 > kMaxFrameRectItems) return std::nullopt;
    std::vector<FrameRectItem> out;
    out.reserve(d->data.size() / 4);
    for (size_t i = 0; i < d->data.size(); i += 4)
        out.push_back({d->data[i], d->data[i + 1], d->data[i + 2], d->data[i + 3]});
    return out;
}

} // namespace

EventToUI wire2api_event_to_ui(const WireValue &raw) {
    const auto *list = raw.get<WireList>();
    // The tag is checked here because front() on an empty list is undefined.
    if (!list || list->empty() || !list->front().isInteger()) throw BridgeError(QStringLiteral("unreachable"));
    switch (list->front().asInteger()) {
    case 0:
        return {EventToUI::Event{wire2api_String(element(*list, 1))}};
    case 1:
        // Decoding as an unsigned integer refuses a negative display index, although the field
        // itself is signed.
        return {EventToUI::Rgba{int64_t(wire2api_usize(element(*list, 1))), frameRects(*list)}};
    case 2:
        return {EventToUI::Texture{int64_t(wire2api_usize(element(*list, 1))), wire2api_bool(element(*list, 2))}};
    case 3: {
        EventToUI::Cursor c;
        c.id = wire2api_String(element(*list, 1));
        c.hotx = wire2api_i64(element(*list, 2));
        c.hoty = wire2api_i64(element(*list, 3));
        c.width = wire2api_i64(element(*list, 4));
        c.height = wire2api_i64(element(*list, 5));
        c.colors = typedBytes(element(*list, 6));
        return {c};
    }
    default:
        throw BridgeError(QStringLiteral("unreachable"));
    }
}

CursorShape wire2api_cursor_shape(const WireValue &raw) {
    const auto *list = raw.get<WireList>();
    if (!list) throw BridgeError(QStringLiteral("type error: expected a list"));
    // With the exact length settled, the indexes 0 to 4 below need no further bounds check.
    if (list->size() != 5)
        throw BridgeError(QStringLiteral("unexpected arr length: expect 5 but see %1").arg(list->size()));
    CursorShape s;
    s.hotx = wire2api_i64((*list)[0]);
    s.hoty = wire2api_i64((*list)[1]);
    s.width = wire2api_i64((*list)[2]);
    s.height = wire2api_i64((*list)[3]);
    s.colors = typedBytes((*list)[4]);
    return s;
}

std::optional<CursorShape> wire2api_opt_box_autoadd_cursor_shape(const WireValue &raw) {
    if (raw.isNull()) return std::nullopt;
    return wire2api_cursor_shape(raw);
}

QString EventToUI::toString() const {
    return std::visit(
        [](const auto &x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Event>) return QStringLiteral("EventToUI.event(field0: %1)").arg(x.field0);
            else if constexpr (std::is_same_v<T, Rgba>)
                return x.changed ? QStringLiteral("EventToUI.rgba(field0: %1, changed: %2 rectangles)")
                                       .arg(x.field0)
                                       .arg(x.changed->size())
                                 : QStringLiteral("EventToUI.rgba(field0: %1)").arg(x.field0);
            else if constexpr (std::is_same_v<T, Texture>)
                return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
                    .arg(x.field0)
                    .arg(x.field1 ? QStringLiteral("true") : QStringLiteral("false"));
            else
                return QStringLiteral(
                           "EventToUI.cursor(id: %1, hotx: %2, hoty: %3, width: %4, height: %5, colors: %6 bytes)")
                    .arg(x.id)
                    .arg(x.hotx)
                    .arg(x.hoty)
                    .arg(x.width)
                    .arg(x.height)
                    .arg(x.colors.size());
        },
        value);
}

size_t qHash(const EventToUI &item, size_t seed) {
    // Starting from the alternative's index lets items of different kinds with equal fields hash
    // apart. Each result is the seed of the next step, so the order of the fields counts too.
    size_t h = ::qHash(item.value.index(), seed);
    std::visit(
        [&h](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, EventToUI::Event>) h = ::qHash(x.field0, h);
            else if constexpr (std::is_same_v<T, EventToUI::Rgba>) {
                h = ::qHash(x.field0, h);
                // Nullopt and an empty vector add nothing and hash alike, though they compare
                // unequal. That is allowed: equal items must share a hash, but unequal ones may
                // collide.
                if (x.changed)
                    for (const auto &r : *x.changed)
                        for (auto v : {r.x, r.y, r.w, r.h}) h = ::qHash(v, h);
            } else if constexpr (std::is_same_v<T, EventToUI::Texture>) h = ::qHash(x.field1, ::qHash(x.field0, h));
            else {
                h = ::qHash(x.id, h);
                for (auto v : {x.hotx, x.hoty, x.width, x.height}) h = ::qHash(v, h);
                h = ::qHash(x.colors, h);
            }
        },
        item.value);
    return h;
}

} // namespace velmora
