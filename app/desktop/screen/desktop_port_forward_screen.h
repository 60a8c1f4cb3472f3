// The port-forward window's root view: the tab host of its peers' tunnels.
#pragma once

#include "desktop/screen/role_screens.h"

namespace velmora {

class FfiModel;
class PortForwardTabPage;

class DesktopPortForwardScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    // params: the window's start arguments (they may carry a password and
    // a connection token: never shown or logged).
    DesktopPortForwardScreen(AppInstance &instance, WindowArgs params);
    PortForwardTabPage *tabPage() const { return tabPage_; }
    // The session model of the window's permanent bundle, for the views below.
    FfiModel &ffiModel();

private:
    PortForwardTabPage *tabPage_ = nullptr;
};

} // namespace velmora
