// The root of a camera window: readies the keyboard input source and shows
// the window's tab host, one camera tab per peer.
#pragma once

#include "desktop/screen/role_screens.h"

namespace velmora {

class AppInstance;
class ViewCameraTabPage;

class DesktopViewCameraScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    // params: the window's arguments (they may carry a password: never
    // shown or logged).
    DesktopViewCameraScreen(AppInstance &instance, WindowArgs params);
    ViewCameraTabPage *tabPage() const { return tabPage_; }

private:
    ViewCameraTabPage *tabPage_ = nullptr;
};

} // namespace velmora
