/*
 * Turns a PaneIcon into a QIcon of a given colour. bodyOf picks the SVG shapes, svgOf wraps them
 * in a document with a 24 by 24 view box, and svgIcon renders that with the colour. The shapes
 * paint with currentColor instead of a fixed colour, so one drawing serves light and dark looks.
 */
#include "desktop/file_transfer/file_pane_icons.h"

#include "common/widgets/svg_icon.h"

namespace velmora {

namespace {

// The body is inserted unescaped, so it has to be well-formed SVG drawn in 0 to 24 coordinates.
QByteArray svgOf(const char *body) {
    return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)") + body + "</svg>";
}

const char *bodyOf(PaneIcon icon) {
    switch (icon) {
    case PaneIcon::back:
        return R"(<path d="M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z" fill="currentColor"/>)";
    case PaneIcon::parent:
        return R"(<path d="M12 4l-8 8 1.4 1.4L11 7.8V20h2V7.8l5.6 5.6L20 12z" fill="currentColor"/>)";
    case PaneIcon::refresh:
        return R"(<path d="M17.6 6.4A8 8 0 1 0 19.7 14h-2.1a6 6 0 1 1-1.4-6.2L13 11h7V4z" fill="currentColor"/>)";
    case PaneIcon::home:
        return R"(<path d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z" fill="currentColor"/>)";
    case PaneIcon::newFolder:
        // The plus runs in the opposite direction to the folder outline, so under SVG's default
        // nonzero fill rule it stays open as a hole. The arrow on the moveFile page is cut out the
        // same way; reversing either path would fill it in.
        return R"(<path d="M20 6h-8l-2-2H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2zm-1 8h-3v3h-2v-3h-3v-2h3V9h2v3h3z" fill="currentColor"/>)";
    case PaneIcon::remove:
        return R"(<path d="M6 19a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2V7H6zM19 4h-3.5l-1-1h-5l-1 1H5v2h14z" fill="currentColor"/>)";
    case PaneIcon::more:
        return R"(<circle cx="5" cy="12" r="2" fill="currentColor"/><circle cx="12" cy="12" r="2" fill="currentColor"/><circle cx="19" cy="12" r="2" fill="currentColor"/>)";
    case PaneIcon::search:
        // SVG fills shapes by default, so the lens needs fill="none" to stay a ring.
        return R"(<circle cx="10" cy="10" r="6" fill="none" stroke="currentColor" stroke-width="2"/><path d="M14.5 14.5L20 20" stroke="currentColor" stroke-width="2.4" stroke-linecap="round"/>)";
    case PaneIcon::close:
        return R"(<path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/>)";
    case PaneIcon::folder:
        return R"(<path d="M10 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8z" fill="currentColor"/>)";
    case PaneIcon::dropDown:
        // Traced: from (7,10) to (12,15) to (17,10) and back, a triangle pointing down.
        return R"(<path d="M7 10l5 5 5-5z" fill="currentColor"/>)";
    case PaneIcon::chevronRight:
        return R"(<path d="M10 6L8.6 7.4 13.2 12l-4.6 4.6L10 18l6-6z" fill="currentColor"/>)";
    case PaneIcon::arrowLeft:
        return R"(<path d="M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z" fill="currentColor"/>)";
    case PaneIcon::arrowRight:
        return R"(<path d="M4 11h12.2l-5.6-5.6L12 4l8 8-8 8-1.4-1.4 5.6-5.6H4z" fill="currentColor"/>)";
    case PaneIcon::done:
        return R"(<path d="M9 16.2L4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z" fill="currentColor"/>)";
    case PaneIcon::transfer:
        // Up and down arrows side by side: files going both ways.
        return R"(<path d="M16 17.01V10h-2v7.01h-3L15 21l4-3.99zM9 3L5 6.99h3V14h2V6.99h3z" fill="currentColor"/>)";
    case PaneIcon::moveFile:
        // A page with an arrow across it: a file that changed its name or place.
        return R"(<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zm-1 14v-3H8v-2h5V8l4 4z" fill="currentColor"/>)";
    }
    // Reached only by a number outside the enum, for example from a cast int; the result is an SVG
    // without shapes.
    return "";
}

} // namespace

QIcon paneIcon(PaneIcon icon, const QColor &color) { return svgIcon(svgOf(bodyOf(icon)), color); }

} // namespace velmora
