// The portal's palette: five status tones that lighten in the dark look,
// and the portal's button colours laid over the application's look.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace velmora {

// The base tones of status colours.
namespace orvo_tone {
inline const QColor green{0xFF16856B};
inline const QColor blue{0xFF3875DC};
inline const QColor amber{0xFFB35C00};
inline const QColor red{0xFFC62828};
// The toolkit's standard grey.
inline const QColor grey{0xFF9E9E9E};
} // namespace orvo_tone

// The colour of a base tone for the look; any other colour passes unchanged.
QColor orvoTone(bool dark, const QColor &base);
// The same for the look a widget is shown with.
QColor orvoTone(const QWidget *context, const QColor &base);

struct OrvoTheme {
    bool dark = false;
    QColor primary;    // text buttons, links, focus
    QColor onPrimary;  // on the primary colour
    QColor raisedBack; // raised buttons
    QColor raisedText;
    QColor error;
};

OrvoTheme orvoTheme(const QPalette &applicationPalette);

// The portal's font: its texts are Traditional Chinese, so the system's face
// for that language comes first (with its own Latin letters) and `base`'s
// families after it.
QFont orvoFont(const QFont &base);

// The portal's button kinds. Each button carries its own style (a style
// sheet on a whole subtree would stop the look's palette reaching it).
enum class OrvoButtonRole { text, raised, outlined };
// Styles the button now and whenever the look turns light or dark: these
// values win over the application's button styles, whose others stay.
void styleOrvoButton(QPushButton *button, OrvoButtonRole role);
// A portal button of the role, named for tests and the tour, that runs
// onPressed when clicked.
QPushButton *makeOrvoButton(const QString &text, const char *objectName, OrvoButtonRole role,
                            std::function<void()> onPressed);

} // namespace velmora
