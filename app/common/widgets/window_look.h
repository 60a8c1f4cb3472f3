// Puts a window's theme on its widgets.
#pragma once

class QWidget;

namespace velmora {

class MyTheme;

// Puts the theme's current look on a top-level widget.
void applyTheme(const MyTheme &theme, QWidget *window);

} // namespace velmora
