/*
 * Computes and paints a compact peer tile, and works out how many such tiles fit in a given area.
 * The face geometry is a pure function of the card rectangle and of whether a note is shown, so
 * painting and hit testing can call it separately and agree. The grid functions first choose
 * between a compact and a wide rule, then derive columns, tile height and cell size from it.
 * Nothing is cached; each call depends on its arguments alone.
 */
#include "desktop/peers/orvo_manual_peer_grid.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kBlockWidth = 32, kBlockHeight = 36, kIconSize = 21, kControlSize = 28;

void drawLine(QPainter &p, const QRectF &r, const QString &text, const QFont &font, QColor color, bool shrink) {
    QFont f = font;
    if (shrink) {
        // The id is never cut: it gets smaller until it fits.
        const int width = QFontMetrics(f).horizontalAdvance(text);
        // A text 200 wide in a line of 100 drops from 16 pixels to 8. The size stops at 6, so a
        // very long id may still run past the line. A font set in points reports a pixel size of
        // -1 and is left alone.
        if (width > r.width() && width > 0 && f.pixelSize() > 0)
            f.setPixelSize(std::max(6, int(f.pixelSize() * r.width() / width)));
    }
    p.setFont(f);
    p.setPen(color);
    const QString shown = shrink ? text : QFontMetrics(f).elidedText(text, Qt::ElideRight, int(r.width()));
    p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

} // namespace

OrvoManualPeerFaceGeometry orvoManualPeerFaceGeometry(const QRectF &card, bool noteShown) {
    OrvoManualPeerFaceGeometry g;
    g.card = card;
    // Inner margins: 9 on the left, 4 elsewhere; the badge and the text
    // column 9 apart.
    const double padLeft = 9, pad = 4;
    g.block = QRectF(card.left() + padLeft, card.center().y() - kBlockHeight / 2, kBlockWidth, kBlockHeight);
    g.icon = QRectF(g.block.center().x() - kIconSize / 2, g.block.center().y() - kIconSize / 2, kIconSize, kIconSize);
    g.control =
        QRectF(card.right() - pad - kControlSize, card.center().y() - kControlSize / 2, kControlSize, kControlSize);
    const double left = g.block.right() + 9;
    const double right = g.control.left() - 4;
    // The block of lines is centred on the card, so the pitch tightens when a note joins: two
    // lines of 19 take 38, three of 16 take 48, and both fit the 80 of a compact tile.
    const double lines = noteShown ? 3 : 2;
    const double lineHeight = noteShown ? 16 : 19;
    const double top = card.center().y() - lines * lineHeight / 2;
    g.onlineDot = QRectF(left, top + lineHeight / 2 - 5, 10, 10);
    g.idLine = QRectF(g.onlineDot.right() + 4, top, right - g.onlineDot.right() - 4, lineHeight);
    g.nameLine = QRectF(left, top + lineHeight, right - left, lineHeight);
    // Without a note the rectangle stays empty, so it contains no point in a hit test.
    if (noteShown) g.note = QRectF(left, top + 2 * lineHeight, right - left, lineHeight);
    return g;
}

void paintOrvoManualPeerFace(QPainter &p, const QRectF &card, const OrvoManualPeerFace &face, const QPalette &palette,
                             QColor dotOnline, QColor dotOffline) {
    const OrvoManualPeerFaceGeometry g = orvoManualPeerFaceGeometry(card, !face.note.isEmpty());
    const QColor text = palette.color(QPalette::WindowText);
    QColor border = palette.color(QPalette::Mid);
    border.setAlphaF(0.6);
    // The control callback and the line drawing change pen, brush and font; save and restore keep
    // those changes from the caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(palette.color(QPalette::Base));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), OrvoManualPeerGrid::kCornerRadius,
                      OrvoManualPeerGrid::kCornerRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(face.color);
    p.drawRoundedRect(g.block, 8, 8);
    if (!face.icon.isNull()) p.drawPixmap(g.icon.topLeft(), face.icon);
    p.setBrush(face.online ? dotOnline : dotOffline);
    p.drawEllipse(g.onlineDot.center(), 3, 3);
    drawLine(p, g.idLine, face.idLine, face.idFont, text, true);
    drawLine(p, g.nameLine, face.nameLine, face.nameFont, text, false);
    if (!face.note.isEmpty()) {
        QColor small = text;
        small.setAlphaF(0.6);
        drawLine(p, g.note, face.note, face.noteFont, small, false);
    }
    if (face.control) face.control(p, g.control);
    p.restore();
}

namespace {

OrvoManualPeerGridMetrics metricsOf(bool compact, double width, double s) {
    OrvoManualPeerGridMetrics m;
    m.compact = compact;
    m.gap = compact ? 8 : 12;
    const double base = (compact ? 216 : 244) * std::max(1.0, s);
    // A row of n tiles has n - 1 gaps, so one gap is added to the width before dividing. In the
    // wide rule at scale 1, a width of 1000 gives 1012 / 256, hence 3 columns.
    m.columns = std::max(1, int((width + m.gap) / (base + m.gap)));
    // Only scales above 1 add height: a compact tile at 1.5 is 80 + 31 = 111 high, while at 0.8 it
    // stays 80.
    m.tileHeight = int(std::lround((compact ? 80 : 92) + (s > 1 ? 62 * (s - 1) : 0)));
    return m;
}

} // namespace

OrvoManualPeerGridMetrics OrvoManualPeerGrid::metrics(double width, double height, double s) {
    return metricsOf(height < 500 || width < 960, width, s);
}

OrvoManualPeerGridMetrics OrvoManualPeerGrid::cellMetrics(int width, int height, double s) {
    // The row is the width less one gap; which gap depends on the row. The
    // wide gap decides, so a row between the two rules stays compact.
    const bool compact = height < 500 || width - 12 < 960;
    return metricsOf(compact, width - (compact ? 8 : 12), s);
}

QSize OrvoManualPeerGrid::cellSize(int width, int height, double s) {
    const OrvoManualPeerGridMetrics m = cellMetrics(width, height, s);
    // Rounding down keeps the columns within the width, so the last one does not wrap. A 1012 by
    // 600 area at scale 1 has 3 columns and cells of 337 by 104.
    return {std::max(1, width / m.columns), m.tileHeight + m.gap};
}

} // namespace velmora
