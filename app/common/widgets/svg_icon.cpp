/*
 * Turns SVG text into pixmaps and icons in a chosen colour. The colour is written into the text
 * first and its alpha is kept apart as an opacity, then the result is either rasterised once or
 * handed to an icon engine. The engine draws on demand at the device's pixel size and caches each
 * picture by side and mode.
 */
#include "common/widgets/svg_icon.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

namespace velmora {

namespace {

QByteArray coloured(const QByteArray &svg, const QColor &color) {
    QByteArray text = svg;
    // HexRgb drops the alpha, so callers pass it to the renderer as opacity.
    text.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return text;
}

} // namespace

QPixmap renderSvg(const QByteArray &svg, qreal opacity, int side) {
    QSvgRenderer renderer(svg);
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity);
    renderer.render(&p);
    return pm;
}

SvgIconEngine::SvgIconEngine(QByteArray svg, qreal opacity) : svg_(std::move(svg)), opacity_(opacity) {}

QSize SvgIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State) {
    // The drawings are square.
    const int side = qMin(size.width(), size.height());
    return {side, side};
}

QPixmap SvgIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    const int side = actualSize(size, mode, state).width();
    if (side <= 0) return {};
    // The mode sits in the low 8 bits, below the side. The state is left out because it does not
    // change the drawing.
    const quint64 key = (quint64(side) << 8) | quint64(mode);
    if (auto it = drawn_.constFind(key); it != drawn_.constEnd()) return *it;
    QPixmap pm = renderSvg(svg_, opacity_, side);
    if (mode == QIcon::Disabled || mode == QIcon::Selected) {
        // Greyed or highlighted as the style does for any icon without
        // pictures of its own for the mode.
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
            // Styles need a QApplication; without one the normal picture serves these modes too.
            QStyleOption option;
            option.palette = QApplication::palette();
            const QPixmap generated = app->style()->generatedIconPixmap(mode, pm, &option);
            if (!generated.isNull()) pm = generated;
        }
    }
    drawn_.insert(key, pm);
    return pm;
}

void SvgIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // A 16 × 16 rect at ratio 2 asks for 32 device pixels, which are shown 16 units wide and
    // centred in the rect.
    QPixmap pm = pixmap(rect.size() * dpr, mode, state);
    if (pm.isNull()) return;
    // Setting the ratio detaches this copy, so the cached pixmap keeps ratio 1.
    pm.setDevicePixelRatio(dpr);
    const QSizeF shown = QSizeF(pm.size()) / dpr;
    painter->drawPixmap(
        QRectF(QPointF(rect.x() + (rect.width() - shown.width()) / 2, rect.y() + (rect.height() - shown.height()) / 2),
               shown),
        pm, QRectF(pm.rect()));
}

QIconEngine *SvgIconEngine::clone() const { return new SvgIconEngine(svg_, opacity_); }

QString SvgIconEngine::key() const { return QStringLiteral("velmora-svg"); }

QPixmap svgPixmap(const QByteArray &svg, const QColor &color, int size, qreal dpr) {
    QPixmap pm = renderSvg(coloured(svg, color), color.alphaF(), qRound(size * dpr));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QIcon svgIcon(const QByteArray &svg, const QColor &color) {
    return QIcon(new SvgIconEngine(coloured(svg, color), color.alphaF()));
}

} // namespace velmora
