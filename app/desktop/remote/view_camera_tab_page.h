// The tab host of a camera window: the remote window's tab host over camera
// pages (ViewCameraPage), opened by "new_view_camera", with a tab menu that
// leaves out whatever acts on the peer's desktop.
#pragma once

#include "desktop/remote/remote_tab_page.h"

namespace velmora {

class ViewCameraPage;

class ViewCameraTabPage : public ConnectionTabPage {
    Q_OBJECT
public:
    ViewCameraTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent = nullptr);
    ViewCameraPage *cameraPageOf(const QString &key) const;
};

} // namespace velmora
