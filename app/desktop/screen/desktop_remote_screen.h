// The root of a remote-desktop window: readies the keyboard input source
// and shows the window's tab host.
#pragma once

#include "desktop/screen/role_screens.h"

namespace velmora {

class AppInstance;
class ConnectionTabPage;

class DesktopRemoteScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    // params: the window's arguments (they may carry a password: never
    // shown or logged).
    DesktopRemoteScreen(AppInstance &instance, WindowArgs params);
    ConnectionTabPage *tabPage() const { return tabPage_; }

private:
    ConnectionTabPage *tabPage_ = nullptr;
};

} // namespace velmora
