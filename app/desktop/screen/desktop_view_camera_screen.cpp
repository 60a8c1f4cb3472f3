/*
 * Builds the root view of a camera window: the session base takes the arguments, the input source
 * is readied, then the tab page fills the screen.
 */
#include "desktop/screen/desktop_view_camera_screen.h"

#include "desktop/remote/view_camera_tab_page.h"

namespace velmora {

DesktopViewCameraScreen::DesktopViewCameraScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("View Camera"), WindowType::ViewCamera, std::move(params)) {
    setObjectName(QStringLiteral("desktopViewCameraScreen"));
    initInputSource();
    tabPage_ = new ViewCameraTabPage(instance, request(), this);
    fillWith(tabPage_);
}

} // namespace velmora
