/*
 * Chooses the portal's colours for a light or dark look and styles its buttons with them. The tone
 * and theme functions keep no state between calls and work from the colour and palette they are
 * given. styleOrvoButton ties a button to its own palette: when that turns light or dark, the
 * theme is worked out again and a new style sheet replaces the old one.
 */
#include "desktop/widgets/orvo_theme.h"

#include "common/widgets/palette_look.h"
#include "platform/language_font.h"

#include <QPushButton>
#include <QWidget>

namespace velmora {

QColor orvoTone(bool dark, const QColor &base) {
    const QRgb rgb = base.rgba();
    struct Tone {
        QRgb base, light, dark;
    };
    // The lookup compares the whole value, alpha included, so a translucent variant of a base tone
    // passes unchanged, as does a tone that was already converted to its dark colour. Grey is the
    // one row whose light colour differs from its base: 0xFF9E9E9E becomes 0xFF627086.
    static const Tone tones[] = {
        {0xFF16856B, 0xFF16856B, 0xFF62D5B1}, {0xFF3875DC, 0xFF3875DC, 0xFF8FBAFF},
        {0xFFB35C00, 0xFFB35C00, 0xFFFFB26B}, {0xFFC62828, 0xFFC62828, 0xFFFF8A80},
        {0xFF9E9E9E, 0xFF627086, 0xFFB3BDCC},
    };
    for (const Tone &t : tones)
        if (t.base == rgb) return QColor::fromRgba(dark ? t.dark : t.light);
    return base;
}

QColor orvoTone(const QWidget *context, const QColor &base) {
    // Without a widget the look counts as light.
    return orvoTone(context && isDarkPalette(context->palette()), base);
}

OrvoTheme orvoTheme(const QPalette &applicationPalette) {
    OrvoTheme t;
    t.dark = isDarkPalette(applicationPalette);
    t.primary = t.dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC);
    t.onPrimary = t.dark ? QColor(0xFF0F2A55) : QColor(Qt::white);
    // Raised buttons keep the same two colours in both looks; the primary and error colours
    // change.
    t.raisedBack = QColor(0xFF3875DC);
    t.raisedText = QColor(Qt::white);
    t.error = t.dark ? QColor(0xFFFFB4AB) : QColor(0xFFBA1A1A);
    return t;
}

QFont orvoFont(const QFont &base) { return fontForLanguage(base, QStringLiteral("zh-tw")); }

void styleOrvoButton(QPushButton *button, OrvoButtonRole role) {
    followPaletteDarkness(button, [button, role](bool) {
        // The theme is read from the button's palette at each call, so the sheet matches the look
        // of that moment. The role is captured by value and stays as first given.
        const OrvoTheme t = orvoTheme(button->palette());
        const QString p = t.primary.name(QColor::HexRgb);
        switch (role) {
        case OrvoButtonRole::text:
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                                 "padding: 4px 8px; }"
                                                 "QPushButton:hover { background: rgba(56,117,220,30); "
                                                 "border-radius: 6px; }"
                                                 "QPushButton:disabled { color: rgba(128,128,128,160); }")
                                      .arg(p));
            break;
        case OrvoButtonRole::raised:
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; "
                                                 "border-radius: 8px; padding: 8px 16px; }"
                                                 "QPushButton:disabled { color: rgba(128,128,128,160); "
                                                 "background: rgba(128,128,128,40); }")
                                      .arg(t.raisedText.name(QColor::HexRgb), t.raisedBack.name(QColor::HexRgb)));
            break;
        case OrvoButtonRole::outlined:
            // %1 stands twice, so the single argument colours both the text and the border.
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; "
                                                 "border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }"
                                                 "QPushButton:disabled { color: rgba(128,128,128,160); "
                                                 "border-color: rgba(128,128,128,100); }")
                                      .arg(p));
            break;
        }
    });
}

QPushButton *makeOrvoButton(const QString &text, const char *objectName, OrvoButtonRole role,
                            std::function<void()> onPressed) {
    // The button has no parent yet; the caller must place it in a layout or parent, which then
    // owns it.
    auto *button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(objectName));
    styleOrvoButton(button, role);
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        // An empty function is allowed here; calling it unchecked would throw.
        if (onPressed) onPressed();
    });
    return button;
}

} // namespace velmora
