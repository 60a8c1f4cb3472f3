// The local screens: frame, visible frame (without panels and docks) and
// scale, in logical pixels of the global desktop space.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

// Screen coordinates beyond this are no screen's: rectangles from messages
// and stored frames are refused past it, before anything rounds them to int.
inline constexpr double kMaxScreenCoordinate = 1 << 24;

struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1.0;
};

class ScreenList {
public:
    virtual ~ScreenList() = default;
    virtual QList<ScreenInfo> screens() const = 0;
};

// The screens Qt knows.
class QtScreenList : public ScreenList {
public:
    QList<ScreenInfo> screens() const override;
};

// {"l", "t", "r", "b"} of a rectangle, floating-point numbers.
QVariantMap screenRectToMap(const QRectF &rect);
// The rectangle under "screen_rect" of a decoded map; none when absent or
// malformed.
std::optional<QRectF> parseParamScreenRect(const QVariantMap &map);

// The main window's answer to "get_screen_list": a JSON list of
// {"frame", "visibleFrame", "scaleFactor"}.
QString screenListJson(const ScreenList &screens);

// The rectangles of the core's display list (JSON list of {"x","y","w","h"});
// what could be read when the text is broken.
QList<QRectF> parseDisplayList(const QString &json);
// The frames of a "get_screen_list" answer; what could be read when broken.
QList<QRectF> parseScreenListFrames(const QString &json);

} // namespace velmora
