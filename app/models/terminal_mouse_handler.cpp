/*
 * Encodes mouse events as the escape sequences a terminal program reads, in the report format that
 * program selected. Clicks pass through defaultTerminalMouseReport, while the wheel handler picks
 * its own code and cell; both end in encodeTerminalMouseReport. An empty optional means that the
 * current mouse mode wants no report.
 */
#include "models/terminal_mouse_handler.h"

#include "models/velmora_terminal.h"

namespace velmora {

namespace {

// A legacy coordinate character: the coordinate + 32, or NUL past what the
// encoding can carry.
QString legacyCoordinate(int value, int limit) {
    // With the limit of 223 the largest character is 223 + 32 = 255; with 2015 it is 2047, the
    // last one that takes two bytes in UTF-8.
    if (value > limit) return QString(QChar(0));
    const char32_t c = char32_t(value + 32);
    return QString::fromUcs4(&c, 1);
}

bool tracksClicks(TerminalMouseMode mode) { return mode != TerminalMouseMode::none; }

bool reportsWheel(TerminalMouseMode mode) {
    return mode != TerminalMouseMode::none && mode != TerminalMouseMode::clickOnly;
}

} // namespace

QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int buttonCode, QPoint cell, bool release) {
    const int x = cell.x() + 1, y = cell.y() + 1;
    // The older formats cannot name the released button: the mask 28 keeps the modifier bits (4,
    // 8, 16) and the low bits become 3. Releasing middle with shift is 5, which turns into 7 and
    // is sent as 39. The sgr format keeps the 5 and marks the release with a final m instead.
    const int legacy = (release ? ((buttonCode & 28) | 3) : buttonCode) + 32;
    const QString esc = QStringLiteral("\x1b[");
    switch (mode) {
    case TerminalMouseReportMode::normal:
    case TerminalMouseReportMode::utf: {
        const int limit = mode == TerminalMouseReportMode::normal ? 223 : 2015;
        const char32_t code = char32_t(legacy);
        return esc + QLatin1Char('M') + QString::fromUcs4(&code, 1) + legacyCoordinate(x, limit) +
               legacyCoordinate(y, limit);
    }
    case TerminalMouseReportMode::sgr:
        return esc + QLatin1Char('<') + QString::number(buttonCode) + QLatin1Char(';') + QString::number(x) +
               QLatin1Char(';') + QString::number(y) + (release ? QLatin1Char('m') : QLatin1Char('M'));
    case TerminalMouseReportMode::urxvt:
        return esc + QString::number(legacy) + QLatin1Char(';') + QString::number(x) + QLatin1Char(';') +
               QString::number(y) + QLatin1Char('M');
    }
    return {};
}

std::optional<QString> defaultTerminalMouseReport(const TerminalMouseEvent &event, const VelmoraTerminal &terminal) {
    const TerminalMouseMode mode = terminal.mouseMode();
    if (event.isWheel() || !tracksClicks(mode)) return std::nullopt;
    int code = TerminalMouseCode::primary;
    if (event.button == TerminalMouseButton::middle) code = TerminalMouseCode::middle;
    else if (event.button == TerminalMouseButton::secondary) code = TerminalMouseCode::secondary;
    return encodeTerminalMouseReport(terminal.mouseReportMode(), code | event.modifierCode, event.cell, !event.pressed);
}

std::optional<QString> WheelButtonFixMouseHandler::report(const TerminalMouseEvent &event,
                                                          const VelmoraTerminal &terminal) {
    if (!event.isWheel()) return defaultTerminalMouseReport(event, terminal);
    // A wheel step has no release, so just the pressed event is answered, and the clickOnly mode
    // gets no wheel reports.
    if (!reportsWheel(terminal.mouseMode()) || !event.pressed) return std::nullopt;
    const int code =
        event.button == TerminalMouseButton::wheelUp ? TerminalMouseCode::wheelUp : TerminalMouseCode::wheelDown;
    // Both a missing query and a query without an answer fall back to the cell in the event.
    std::optional<QPoint> cell = cellAtPointer_ ? cellAtPointer_() : std::nullopt;
    return encodeTerminalMouseReport(terminal.mouseReportMode(), code, cell.value_or(event.cell));
}

} // namespace velmora
