/*
 * Opens the shared tab host with the camera page kind; a key lookup gives null when its page is no
 * camera page.
 */
#include "desktop/remote/view_camera_tab_page.h"

#include "desktop/remote/view_camera_page.h"

namespace velmora {

ViewCameraTabPage::ViewCameraTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent)
    : ConnectionTabPage(instance, first, parent, PageKind::viewCamera) {}

ViewCameraPage *ViewCameraTabPage::cameraPageOf(const QString &key) const {
    return qobject_cast<ViewCameraPage *>(sessionPageOf(key));
}

} // namespace velmora
