/*
 * Renders two small inline SVG glyphs as icons, tinted with the Text colour of the widget passed
 * in. The colour is read at the moment of the call, so after a palette change the caller has to
 * ask for the icon again.
 */
#include "desktop/session/transfer_icons.h"

#include "common/widgets/svg_icon.h"

#include <QWidget>

namespace velmora {

namespace {

const QByteArray kMinus = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M5 11h14v2H5z"/></svg>)");
const QByteArray kUnfold = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" )"
    R"(d="M12 5.83 15.17 9l1.41-1.41L12 3 7.41 7.59 8.83 9zm0 12.34L8.83 15l-1.41 1.41L12 21l4.59-4.59L15.17 15z"/></svg>)");

QColor ink(const QWidget &on) { return on.palette().color(QPalette::Text); }

} // namespace

QIcon collapseIcon(const QWidget &on) { return svgIcon(kMinus, ink(on)); }
QIcon expandIcon(const QWidget &on) { return svgIcon(kUnfold, ink(on)); }

} // namespace velmora
