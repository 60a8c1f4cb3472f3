// Icons and pictures drawn from SVG texts whose "currentColor" is replaced
// by a colour. The icon engine draws the SVG at the size asked for, when it
// is first asked for, and keeps what it drew: icons are made by the dozen
// while a window is built (and again when the palette turns dark or light),
// long before any of them is painted.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QPixmap>

namespace velmora {

// An icon drawn from an SVG text, with "currentColor" replaced by the colour.
QIcon svgIcon(const QByteArray &svg, const QColor &color);
QPixmap svgPixmap(const QByteArray &svg, const QColor &color, int size, qreal dpr = 1.0);

class SvgIconEngine : public QIconEngine {
public:
    // svg with its colours already in place; opacity applies to the whole.
    SvgIconEngine(QByteArray svg, qreal opacity);

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override;

private:
    QByteArray svg_;
    qreal opacity_;
    QHash<quint64, QPixmap> drawn_;
};

// The SVG drawn into a square pixmap of side device pixels.
QPixmap renderSvg(const QByteArray &svg, qreal opacity, int side);

} // namespace velmora
