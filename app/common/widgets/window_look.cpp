#include "common/widgets/window_look.h"

#include "common/theme.h"

#include <QApplication>
#include <QWidget>

namespace velmora {

void applyTheme(const MyTheme &theme, QWidget *window) {
    if (!window) return;
    const ThemeLook &look = theme.currentLook();
    // Palette only: a style sheet would stop the palette reaching the children.
    window->setPalette(look.palette);
    window->setProperty("velmoraDark", look.dark);
    // A widget's own style sheet draws what it does not name, and resolves
    // palette(...), from the application's palette: every window shows one
    // look, so the application carries it too.
    if (QApplication::palette() == look.palette) return;
    QApplication::setPalette(look.palette);
    // Those sheets were read against the old look; read again.
    for (QWidget *w : QApplication::allWidgets())
        if (!w->styleSheet().isEmpty()) w->setStyleSheet(w->styleSheet());
}

} // namespace velmora
