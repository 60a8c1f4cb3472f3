// The portal's compact peer tile and the grid that lays those tiles out
// inside its manual-connection area: a bordered, rounded card with a small
// coloured platform block, the id and name lines beside the online dot, an
// optional note and a control on the right; equal columns that follow the
// width, a fixed row height.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;
class QPalette;

namespace velmora {

struct OrvoManualPeerFace {
    QColor color; // of the platform block
    QPixmap icon; // the platform icon, 21 square
    QString idLine, nameLine, note;
    bool online = false;
    QFont idFont, nameFont, noteFont;
    // Paints the right-hand control into the place given.
    std::function<void(QPainter &, const QRectF &)> control;
};

// Where the parts of a face lie inside its card.
struct OrvoManualPeerFaceGeometry {
    QRectF card, block, icon, onlineDot, idLine, nameLine, note, control;
};
OrvoManualPeerFaceGeometry orvoManualPeerFaceGeometry(const QRectF &card, bool noteShown);
void paintOrvoManualPeerFace(QPainter &painter, const QRectF &card, const OrvoManualPeerFace &face,
                             const QPalette &palette, QColor dotOnline, QColor dotOffline);

class OrvoManualPeerGrid {
public:
    static constexpr int kCardHeight = 56;
    static constexpr int kGap = 8; // between columns and between rows
    static constexpr int kMinColumnWidth = 220;
    static constexpr double kCornerRadius = 10;

    // The columns for a width: as many as fit, at least 2.
    static int columns(int width);
    // The cell of every item over a width that holds the row and one gap
    // past its right edge: the cards, one gap apart, span the row.
    static QSize cellSize(int width);
};

} // namespace velmora
