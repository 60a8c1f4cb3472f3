// The tab-bar services of a session window: the core's, plus saving the
// window's frame and telling the main window when the window hid itself.
#pragma once

#include "desktop/tabs/tabbar_widget.h"

class QWidget;

namespace velmora {

class AppInstance;

// Without a bound core, the defaults; without the window set, no frame
// saving and no message to the main window.
DesktopTabServices subWindowTabServices(AppInstance &app);

// The tab bar's "New Connection" button: brings the main window to the front.
QWidget *newConnectionButton(AppInstance &app);

} // namespace velmora
