/*
 * Turns a platform name into a short key, picks the inline SVG drawing for that key and has it
 * rendered as a square pixmap in the wanted colour.
 */
#include "common/widgets/platform_image.h"
#include "common/widgets/svg_icon.h"

namespace velmora {

namespace {

// Each drawing shares the 24 by 24 view box and fills with currentColor, so no shape fixes a
// colour of its own. A key that matches none of the three tests gets the last drawing, the one for
// "win".
QByteArray svgFor(const QString &key) {
    const QByteArray head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)";
    QByteArray body;
    if (key == QLatin1String("mac"))
        body =
            R"(<path d="M16.4 12.6c0-2.3 1.9-3.4 2-3.5-1.1-1.6-2.8-1.8-3.4-1.8-1.4-.1-2.8.9-3.5.9s-1.8-.9-3-.8C7 7.4 5.6 8.3 4.8 9.7c-1.6 2.8-.4 6.9 1.2 9.1.8 1.1 1.7 2.3 2.8 2.3 1.1 0 1.6-.7 2.9-.7s1.7.7 2.9.7 2-1.1 2.7-2.2c.9-1.3 1.2-2.5 1.2-2.6 0 0-2.2-.9-2.1-3.7zM14.2 5.7c.6-.7 1-1.7.9-2.7-.9 0-1.9.6-2.6 1.3-.6.6-1.1 1.6-.9 2.6 1 .1 2-.5 2.6-1.2z" fill="currentColor"/>)";
    else if (key == QLatin1String("linux"))
        body =
            R"(<path d="M12 2c-2.2 0-3.5 1.8-3.5 4.3 0 1.6-.4 2.6-1.4 4S5 13.6 5 15.5c0 1.2.5 2.1 1.2 2.7L5 20.5c-.2.5.2 1 .7 1h12.6c.5 0 .9-.5.7-1l-1.2-2.3c.7-.6 1.2-1.5 1.2-2.7 0-1.9-1.1-3.8-2.1-5.2s-1.4-2.4-1.4-4C15.5 3.8 14.2 2 12 2zm-1.5 4a.8.8 0 1 1 0 1.6.8.8 0 0 1 0-1.6zm3 0a.8.8 0 1 1 0 1.6.8.8 0 0 1 0-1.6zM12 8.5l1.5 1-1.5 1-1.5-1z" fill="currentColor"/>)";
    else if (key == QLatin1String("android"))
        body =
            R"(<path d="M6 18a1 1 0 0 0 1 1h1v3h2v-3h4v3h2v-3h1a1 1 0 0 0 1-1V8H6zM3.5 8A1.5 1.5 0 0 0 2 9.5v7a1.5 1.5 0 0 0 3 0v-7A1.5 1.5 0 0 0 3.5 8zm17 0A1.5 1.5 0 0 0 19 9.5v7a1.5 1.5 0 0 0 3 0v-7A1.5 1.5 0 0 0 20.5 8zM15.5 2.2l1.3-1.3-.7-.7-1.5 1.5A6 6 0 0 0 12 1a6 6 0 0 0-2.6.7L7.9.2l-.7.7 1.3 1.3A5.9 5.9 0 0 0 6 7h12a5.9 5.9 0 0 0-2.5-4.8zM10 5H9V4h1zm5 0h-1V4h1z" fill="currentColor"/>)";
    else
        body =
            R"(<path d="M3 5.5l7.5-1v7H3zM11.5 4.3L21 3v8.5h-9.5zM3 12.5h7.5v7L3 18.5zM11.5 12.5H21V21l-9.5-1.3z" fill="currentColor"/>)";
    return head + body + "</svg>";
}

} // namespace

// The match is exact and case-sensitive: "Linux" gives "linux", but "linux" itself falls through
// to "win", as does any unknown name. An empty name would too, which is why getPlatformImage()
// handles it first.
QString platformImageKey(const QString &platform) {
    if (platform == QLatin1String("Mac OS")) return QStringLiteral("mac");
    if (platform == QLatin1String("Linux")) return QStringLiteral("linux");
    if (platform == QLatin1String("Android")) return QStringLiteral("android");
    return QStringLiteral("win");
}

QPixmap getPlatformImage(const QString &platform, int size, const QColor &color) {
    if (platform.isEmpty()) {
        QPixmap empty(size, size);
        // A new QPixmap holds undefined pixels until filled. The blank keeps the requested size,
        // so a caller gets the same extent whether or not the platform is known.
        empty.fill(Qt::transparent);
        return empty;
    }
    return svgPixmap(svgFor(platformImageKey(platform)), color, size);
}

} // namespace velmora
