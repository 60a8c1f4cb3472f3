// The light or dark look of a window's native frame. Under X11 the frame
// follows the window's theme-variant hint, which is set again whenever the
// native window is made anew.
#pragma once

#include <QString>

class QWidget;

namespace velmora::host {

enum class WindowAppearance { light, dark };

void setWindowAppearance(QWidget &window, WindowAppearance appearance);
// What was last set on the window; light when nothing was.
WindowAppearance windowAppearance(const QWidget &window);

} // namespace velmora::host
