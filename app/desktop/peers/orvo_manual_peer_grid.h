// The portal's compact peer tile and the grid that lays those tiles out
// inside its manual-connection area: a bordered, rounded card with a small
// coloured platform block, the id and name lines beside the online dot, an
// optional note and a control on the right; equal columns that follow the
// area, rows of one height.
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

// How the grid lays out its tiles for an available width and height and a
// text scale (1 for unscaled text): low or narrow areas take smaller tiles
// closer together; there is always at least one column.
struct OrvoManualPeerGridMetrics {
    bool compact;
    int gap; // between columns and between rows
    int columns;
    int tileHeight;
};

class OrvoManualPeerGrid {
public:
    static constexpr double kCornerRadius = 11;

    static OrvoManualPeerGridMetrics metrics(double width, double height, double textScale = 1);
    // The cell of every item over a width that holds the row and one gap
    // past its right edge (the list's margin): the tiles, one gap apart,
    // span the row. The cell is a tile and one gap in both directions.
    static OrvoManualPeerGridMetrics cellMetrics(int width, int height, double textScale = 1);
    static QSize cellSize(int width, int height, double textScale = 1);
};

} // namespace velmora
